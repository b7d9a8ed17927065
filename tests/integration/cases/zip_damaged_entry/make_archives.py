import zipfile

with zipfile.ZipFile("damaged.zip", "w") as archive:
    archive.writestr("a.txt", "first entry\n")
    archive.writestr("b.txt", "second entry\n")
# Stored entries hold their bytes as they are: change one, keep the CRC.
with open("damaged.zip", "rb") as f:
    data = f.read()
data = data.replace(b"second entry", b"Second entry")
with open("damaged.zip", "wb") as f:
    f.write(data)
