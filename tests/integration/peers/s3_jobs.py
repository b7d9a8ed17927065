#!/usr/bin/env python3
"""S3 jobs against the s3rver peer of scripts/file-peers-up.sh (bucket
"korvel" on 127.0.0.1:18100). The peer checks the access key but no
signature; signing is checked by the unit tests' published examples.

usage: s3_jobs.py KORVEL_BINARY   (KORVEL_TEST_FILE_PEERS=1; the size of the
large object in MiB is KORVEL_TEST_BIG_MB, default 1024)
"""
import os
import re
import uuid

from peer_support import PEERS_DIR, PeerTest, main, sha256_of, tree, write, write_big_file

SECRET = "s3-secret-never-shown-17"
CONNECTION = dict(type="aws", region="us-east-1", access_key_id="S3RVER",
                  secret_access_key=SECRET, endpoint="http://127.0.0.1:18100")


def s3(job_id, operation, **keys):
    return dict(id=job_id, name=job_id, type="s3operation", bucket="korvel", operation=operation, **keys)


def delete_requests():
    """How many multi-object deletes the peer has answered with success so
    far. (The peer sometimes fails one on a race of its own, deleting its
    directories, and the client repeats it.)"""
    with open(os.path.join(PEERS_DIR, "run", "s3.log"), errors="replace") as log:
        return len(re.findall(r"/\?delete= 200 ", log.read()))


class S3Jobs(PeerTest):
    connection = CONNECTION

    def setUp(self):
        super().setUp()
        self.prefix = "t-" + uuid.uuid4().hex[:8]  # keeps the tests' keys apart

    def test_file_up_down_replace_and_missing(self):
        write(self.path("a.csv"), "id;name\n1;Ann & Bo\n")
        write(self.path("old.csv"), "stale content that is longer than the object\n")
        key = f"{self.prefix}/in dir/a b+c.csv"
        run = self.korvel(s3("up", "uploadfile", local_file_path="a.csv", remote_file_path=key),
                          s3("down", "downloadfile", local_file_path="old.csv", remote_file_path=key))
        self.assertSucceeded(run)
        with open(self.path("old.csv")) as f:
            self.assertEqual(f.read(), "id;name\n1;Ann & Bo\n")

        missing = self.korvel(s3("miss", "downloadfile", local_file_path="old.csv",
                                 remote_file_path=f"{self.prefix}/missing.csv"))
        self.assertFailed(missing, 8109, "error downloading file from remote S3 Bucket - ")
        self.assertIn("NoSuchKey", missing.stdout)
        # The local file was replaced before the object turned out missing.
        self.assertEqual(os.path.getsize(self.path("old.csv")), 0)

        gone = self.korvel(s3("del", "deletefile", remote_file_path=key),
                           s3("again", "downloadfile", local_file_path="b.csv", remote_file_path=key))
        self.assertFailed(gone, 8109, "NoSuchKey")

    def test_errors_never_show_the_secret(self):
        write(self.path("a.csv"), "x\n")
        wrong = self.korvel(s3("up", "uploadfile", local_file_path="a.csv", remote_file_path="k"),
                            connection=dict(CONNECTION, access_key_id="WRONGKEY"))
        self.assertFailed(wrong, 8108, 'error uploading file to Amazon S3 Bucket "korvel" - ')
        self.assertIn("InvalidAccessKeyId", wrong.stdout)
        no_local = self.korvel(s3("up", "uploadfile", local_file_path="none.csv", remote_file_path="k"))
        self.assertFailed(no_local, 8025, "error opening local file path - ")
        unreachable = self.korvel(s3("list", "deletedir", remote_directory="x"),
                                  connection=dict(CONNECTION, endpoint="http://127.0.0.1:18199"))
        self.assertFailed(unreachable, 8117, 'error listing objects in directory "x/" - ')
        bad_endpoint = self.korvel(s3("list", "deletedir", remote_directory="x"),
                                   connection=dict(CONNECTION, endpoint="127.0.0.1:18100/path"))
        self.assertFailed(bad_endpoint, 8107, "error connecting to AWS - ")
        variables = self.korvel(s3("list", "deletedir", connection_id="0", remote_directory="x"))
        self.assertFailed(variables, 8128, 'error creating connection to connection_id "0"')
        for run in (wrong, no_local, unreachable, bad_endpoint, variables):
            self.assertNotIn(SECRET, run.stdout)

    def test_directory_tree_three_levels_up_down_and_delete(self):
        files = {"a.csv": "a\n", "x/b.csv": "b\n", "x/y/c.csv": "c\n", "x/y/z/d.csv": "d\n",
                 "x/y/z/e f.csv": "e\n"}
        top = self.prefix
        for name, content in files.items():
            write(self.path("out", top, name), content)
        # The endpoint comes through a variable here.
        variables = [dict(name="store", type="string", value="http://127.0.0.1:18100")]
        connection = dict(CONNECTION, endpoint="", endpoint_var="store")
        run = self.korvel(s3("up", "uploaddir", local_directory=f"out/{top}"),
                          s3("down", "downloaddir", remote_directory=top, local_directory="dl"),
                          connection=connection, variables=variables)
        self.assertSucceeded(run)
        self.assertEqual(tree(self.path("dl")), tree(self.path("out")))
        for name, content in files.items():
            with open(self.path("dl", top, name)) as f:
                self.assertEqual(f.read(), content)

        deleted = self.korvel(s3("del", "deletedir", remote_directory=top),
                              s3("again", "deletedir", remote_directory=top))
        self.assertSucceeded(deleted)
        self.assertIn(f'INFO: not objects to delete in directory "s3://korvel/{top}/"', deleted.stdout)
        # The warning is yellow (level 2) on a terminal; here it is plain text.

    def test_empty_prefix_lists_slash_only(self):
        write(self.path("a.csv"), "a\n")
        run = self.korvel(s3("up", "uploadfile", local_file_path="a.csv", remote_file_path=f"{self.prefix}/a.csv"),
                          s3("del", "deletedir", remote_directory=""))
        self.assertSucceeded(run)
        self.assertIn('INFO: not objects to delete in directory "s3://korvel//"', run.stdout)
        kept = self.korvel(s3("down", "downloadfile", local_file_path="b.csv", remote_file_path=f"{self.prefix}/a.csv"))
        self.assertSucceeded(kept)

    def test_2500_keys_listed_in_pages_and_deleted_in_three_requests(self):
        for i in range(2500):
            write(self.path("many", self.prefix, f"k{i:04}.txt"), str(i))
        self.assertSucceeded(self.korvel(s3("up", "uploaddir", local_directory=f"many/{self.prefix}")))
        before = delete_requests()
        run = self.korvel(s3("del", "deletedir", remote_directory=self.prefix),
                          s3("again", "deletedir", remote_directory=self.prefix))
        self.assertSucceeded(run)
        self.assertEqual(delete_requests() - before, 3)
        self.assertIn("INFO: not objects to delete", run.stdout)

    def test_traversal_refused_and_nothing_written(self):
        outside = self.path("outside")
        os.makedirs(outside)
        write(self.path("a.csv"), "a\n")
        up = self.korvel(s3("up", "uploadfile", local_file_path="a.csv", remote_file_path=f"{self.prefix}/sub/a.csv"))
        self.assertSucceeded(up)
        # A link inside the local directory must not carry a download out.
        os.makedirs(self.path("dl"))
        os.symlink(outside, self.path("dl", self.prefix))
        run = self.korvel(s3("down", "downloaddir", remote_directory=self.prefix, local_directory="dl"))
        self.assertFailed(run, 8109, "is a symbolic link")
        self.assertEqual(os.listdir(outside), [])

        # The peer stores a key that ends in ".." (deeper ".." steps it
        # resolves itself, so those are left to the unit tests).
        up = self.korvel(s3("up", "uploadfile", local_file_path="a.csv", remote_file_path=f"{self.prefix}/.."))
        self.assertSucceeded(up)
        run = self.korvel(s3("down", "downloaddir", remote_directory=self.prefix, local_directory="dl2/inner"))
        self.assertFailed(run, 8109, "it leads out of the local directory")
        # Listed first ("." sorts before "s"), it ends the job before any file.
        self.assertEqual([p for p in tree(self.path("dl2")) if not p.endswith("/")], [])

    def test_large_object_streams_with_flat_memory(self):
        big = self.path("big.bin")
        write_big_file(big)
        key = f"{self.prefix}/big.bin"
        up = self.korvel(s3("up", "uploadfile", local_file_path="big.bin", remote_file_path=key))
        self.assertSucceeded(up)
        down = self.korvel(s3("down", "downloadfile", local_file_path="back.bin", remote_file_path=key))
        self.assertSucceeded(down)
        self.assertEqual(sha256_of(self.path("back.bin")), sha256_of(big))
        self.korvel(s3("del", "deletefile", remote_file_path=key))
        # Flat: far below the object's size whatever it is (sanitizer builds
        # carry their own overhead).
        for run in (up, down):
            self.assertLess(run.peak_kib, 256 * 1024, run.stdout)


if __name__ == "__main__":
    main(S3Jobs)
