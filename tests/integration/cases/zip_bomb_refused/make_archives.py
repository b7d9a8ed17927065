import zipfile

# 1.1 GiB of zeros deflates to about 1 MiB.
with zipfile.ZipFile("bomb.zip", "w", zipfile.ZIP_DEFLATED) as archive:
    with archive.open("big.bin", "w", force_zip64=True) as entry:
        chunk = bytes(1 << 20)
        for _ in range(1100):
            entry.write(chunk)
