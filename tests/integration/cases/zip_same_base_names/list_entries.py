import sys
import zipfile

# Each entry's name and bytes, read by position since the names repeat.
with zipfile.ZipFile(sys.argv[1]) as archive:
    for info in archive.infolist():
        print(f"{info.filename}: {archive.read(info)!r}")
