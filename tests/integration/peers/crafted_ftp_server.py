"""An FTP server whose listings hold the names given on the command line,
for the download refusals: a real server never lists "../x", a hostile one
may. Run by Debian's python3, which has pyftpdlib.

usage: crafted_ftp_server.py PORT ROOT NAME...
"""
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

port, root, names = int(sys.argv[1]), sys.argv[2], sys.argv[3:]


class CraftedFS(AbstractedFS):
    def format_list(self, basedir, listing, ignore_err=True):
        for name in names:
            yield f"-rw-r--r--   1 owner    group           2 Dec 16 00:57 {name}\r\n".encode()


authorizer = DummyAuthorizer()
authorizer.add_user("korvel", "korvel-pw", root, perm="elradfmw")
FTPHandler.authorizer = authorizer
FTPHandler.abstracted_fs = CraftedFS
FTPHandler.passive_ports = range(18170, 18180)
FTPServer(("127.0.0.1", port), FTPHandler).serve_forever()
