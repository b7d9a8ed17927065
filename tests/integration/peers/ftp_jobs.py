#!/usr/bin/env python3
"""FTP jobs against the peers of scripts/file-peers-up.sh: pyftpdlib on
127.0.0.1:18121 (root ftp/ of the peers' folder) and vsftpd with explicit
TLS required on 127.0.0.1:18122 (home ftps/).

usage: ftp_jobs.py KORVEL_BINARY   (KORVEL_TEST_FILE_PEERS=1; the size of
the large file in MiB is KORVEL_TEST_BIG_MB, default 1024)
"""
import os
import shutil
import socket
import subprocess
import time
import uuid

from peer_support import PEERS_DIR, PeerTest, main, sha256_of, tree, write, write_big_file

PASSWORD = "korvel-pw"
CONNECTION = dict(type="ftp", host="127.0.0.1", port=18121, username="korvel", password=PASSWORD,
                  connect_timeout=10)
FTPS = dict(type="ftp", host="127.0.0.1", port=18122, username="korvelftp", password=PASSWORD,
            connect_timeout=10, encryption_type="tls", skip_cert_verification=True)
HERE = os.path.dirname(os.path.abspath(__file__))


def ftp(job_id, operation, **keys):
    return dict(id=job_id, name=job_id, type="ftpoperation", operation=operation, **keys)


def server_root(*parts):
    return os.path.join(PEERS_DIR, "ftp", *parts)


class FtpJobs(PeerTest):
    connection = CONNECTION

    def setUp(self):
        super().setUp()
        self.top = "t-" + uuid.uuid4().hex[:8]

    def test_file_operations_and_their_reply_codes(self):
        write(self.path("a.csv"), "id\n1\n")
        write(self.path("old.csv"), "older and longer local content\n")
        run = self.korvel(ftp("mkd", "createdir", remote_directory=self.top),
                          ftp("up", "uploadfile", local_file_path="a.csv", remote_file_path=f"{self.top}/a.csv"),
                          ftp("ren", "renamefile", remote_file_path=f"{self.top}/a.csv", new_name=f"{self.top}/b.csv"),
                          ftp("down", "downloadfile", local_file_path="old.csv", remote_file_path=f"{self.top}/b.csv",
                              chunk_size_kb=64),
                          ftp("other", "nosuchoperation"))
        self.assertSucceeded(run)
        with open(self.path("old.csv")) as f:
            self.assertEqual(f.read(), "id\n1\n")
        self.assertEqual(sorted(os.listdir(server_root(self.top))), ["b.csv"])

        cases = [
            (ftp("mkd", "createdir", remote_directory=self.top), 8033, "error creating remote ftp directory - 550"),
            (ftp("dele", "deletefile", remote_file_path=f"{self.top}/none.csv"), 8031, "error deleting remote ftp file - 550"),
            (ftp("ren", "renamefile", remote_file_path=f"{self.top}/none.csv", new_name="x.csv"), 8030,
             "error renaming remote ftp file - 550"),
            (ftp("up", "uploadfile", local_file_path="none.csv", remote_file_path="x.csv"), 8025,
             "error opening local file path - "),
            (ftp("up", "uploadfile", local_file_path="a.csv", remote_file_path=f"{self.top}/no/dir/x.csv"), 8026,
             "error uploading file to remote ftp - "),
        ]
        for job, code, text in cases:
            with self.subTest(job=job["operation"], code=code):
                self.assertFailed(self.korvel(job), code, text)

        # A missing remote file leaves the local file as it was.
        missing = self.korvel(ftp("down", "downloadfile", local_file_path="old.csv",
                                  remote_file_path=f"{self.top}/none.csv"))
        self.assertFailed(missing, 8028, "error downloading file from remote ftp - 550")
        with open(self.path("old.csv")) as f:
            self.assertEqual(f.read(), "id\n1\n")

        gone = self.korvel(ftp("dele", "deletefile", remote_file_path=f"{self.top}/b.csv"))
        self.assertSucceeded(gone)
        self.assertEqual(os.listdir(server_root(self.top)), [])

    def test_connection_failures_hide_the_password(self):
        cases = [
            (dict(CONNECTION, password="wrong-pw-never-shown"), 8024, "error login to ftp server - "),
            (dict(CONNECTION, port=0), 8023, "error connecting to ftp server - invalid port 0"),
            (dict(CONNECTION, port=18199), 8023, "error connecting to ftp server - "),
        ]
        for connection, code, text in cases:
            with self.subTest(code=code, port=connection["port"]):
                run = self.korvel(ftp("mkd", "createdir", remote_directory=self.top), connection=connection)
                self.assertFailed(run, code, text)
                self.assertNotIn(connection["password"], run.stdout)
        variables = self.korvel(ftp("mkd", "createdir", remote_directory="x", connection_id="0"))
        self.assertFailed(variables, 8128, 'error creating connection to connection_id "0"')

    def test_directory_tree_three_levels_up_down_and_delete(self):
        files = {"a.csv": "a\n", "x/b.csv": "b\n", "x/y/c.csv": "c\n", "x/y/z/d.csv": "d\n",
                 "x/y/z/e f.csv": "e\n"}
        for name, content in files.items():
            write(self.path("out", self.top, name), content)
        run = self.korvel(ftp("up", "uploaddir", local_directory=f"out/{self.top}"),
                          ftp("down", "downloaddir", remote_directory=self.top, local_directory="dl",
                              chunk_size_kb=0))
        self.assertSucceeded(run)
        self.assertEqual(tree(server_root(self.top)), tree(self.path("out", self.top)))
        self.assertEqual(tree(self.path("dl")), tree(self.path("out", self.top)))
        for name, content in files.items():
            with open(self.path("dl", name)) as f:
                self.assertEqual(f.read(), content)

        again = self.korvel(ftp("up", "uploaddir", local_directory=f"out/{self.top}"))
        self.assertFailed(again, 8033, "error creating remote ftp directory - ")
        existing = self.korvel(ftp("down", "downloaddir", remote_directory=self.top, local_directory="dl"))
        self.assertFailed(existing, 8041)
        no_remote = self.korvel(ftp("down", "downloaddir", remote_directory=f"{self.top}-none", local_directory="dl3"))
        self.assertFailed(no_remote, 8126, f'error listing files in remote directory "{self.top}-none/" - ')

        deleted = self.korvel(ftp("rmd", "deletedir", remote_directory=self.top))
        self.assertSucceeded(deleted)
        self.assertFalse(os.path.exists(server_root(self.top)))
        again = self.korvel(ftp("rmd", "deletedir", remote_directory=self.top))
        self.assertFailed(again, 8032, "error deleting remote ftp directory - ")

    def test_explicit_ftps(self):
        write(self.path("a.csv"), "secret rows\n")
        write(self.path("out", self.top, "x", "b.csv"), "b\n")
        run = self.korvel(ftp("up", "uploadfile", local_file_path="a.csv", remote_file_path="a.csv"),
                          ftp("dir", "uploaddir", local_directory=f"out/{self.top}"),
                          ftp("down", "downloaddir", remote_directory=self.top, local_directory="dl"),
                          ftp("get", "downloadfile", local_file_path="back.csv", remote_file_path="a.csv"),
                          ftp("rmd", "deletedir", remote_directory=self.top),
                          connection=FTPS)
        self.assertSucceeded(run)
        with open(self.path("back.csv")) as f:
            self.assertEqual(f.read(), "secret rows\n")
        self.assertEqual(tree(self.path("dl")), ["x/", "x/b.csv"])

        unverified = self.korvel(ftp("get", "downloadfile", local_file_path="c.csv", remote_file_path="a.csv"),
                                 connection=dict(FTPS, skip_cert_verification=False))
        self.assertFailed(unverified, 8023, "error connecting to ftp server - ")
        plain = self.korvel(ftp("get", "downloadfile", local_file_path="c.csv", remote_file_path="a.csv"),
                            connection=dict(FTPS, encryption_type=""))
        self.assertFailed(plain, 8024, "error login to ftp server - ")
        self.assertFalse(os.path.exists(self.path("c.csv")))

    def test_crafted_listing_names_are_refused(self):
        python = shutil.which("python3", path=os.defpath)
        root = self.path("served")
        write(os.path.join(root, "ok.txt"), "ok")
        for name, why in (("../escape.txt", "it is a path"), ("/etc/escape.txt", "it is a path")):
            with self.subTest(name=name):
                os.makedirs(self.path("dl"))  # the parent of the new local directory
                server = subprocess.Popen([python, os.path.join(HERE, "crafted_ftp_server.py"), "18123", root,
                                           "ok.txt", name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    wait_for_port(18123)
                    run = self.korvel(ftp("down", "downloaddir", remote_directory="/", local_directory="dl/in"),
                                      connection=dict(CONNECTION, port=18123))
                finally:
                    server.kill()
                    server.wait()
                self.assertFailed(run, 8028, why)
                self.assertEqual(tree(self.path("dl")), ["in/", "in/ok.txt"])
                self.assertFalse(os.path.exists(self.path("dl", "escape.txt")))
                shutil.rmtree(self.path("dl"))

    def test_large_file_streams_with_flat_memory(self):
        big = self.path("big.bin")
        write_big_file(big)
        name = f"{self.top}.bin"
        up = self.korvel(ftp("up", "uploadfile", local_file_path="big.bin", remote_file_path=name))
        self.assertSucceeded(up)
        down = self.korvel(ftp("down", "downloadfile", local_file_path="back.bin", remote_file_path=name,
                               chunk_size_kb=1024))
        self.assertSucceeded(down)
        self.assertEqual(sha256_of(self.path("back.bin")), sha256_of(big))
        os.remove(server_root(name))
        for run in (up, down):
            self.assertLess(run.peak_kib, 256 * 1024, run.stdout)


def wait_for_port(port):
    for _ in range(300):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError(f"nothing listens on port {port}")


if __name__ == "__main__":
    main(FtpJobs)
