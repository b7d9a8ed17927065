import os
import zipfile

with zipfile.ZipFile("climbing.zip", "w") as archive:
    archive.writestr("ok.txt", "ok\n")
    archive.writestr("../evil.txt", "evil\n")
# Lands in the run folder itself if the absolute name were honoured.
with zipfile.ZipFile("absolute.zip", "w") as archive:
    archive.writestr(os.path.join(os.getcwd(), "evil_absolute.txt"), "evil\n")
