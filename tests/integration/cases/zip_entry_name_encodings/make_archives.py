import zipfile

# Without the UTF-8 flag a name is code page 437: byte 0x82 is "é".
with zipfile.ZipFile("legacy.zip", "w") as archive:
    archive.writestr("cafX.txt", "legacy\n")
with open("legacy.zip", "rb") as f:
    data = f.read()
with open("legacy.zip", "wb") as f:
    f.write(data.replace(b"cafX.txt", b"caf\x82.txt"))

# Flagged as UTF-8 but holding bytes that are no UTF-8.
with zipfile.ZipFile("flagged.zip", "w") as archive:
    archive.writestr("caf\u0100.txt", "flagged\n")
with open("flagged.zip", "rb") as f:
    data = f.read()
with open("flagged.zip", "wb") as f:
    f.write(data.replace("\u0100".encode(), b"\xff\xfe"))
