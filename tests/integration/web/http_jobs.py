#!/usr/bin/env python3
"""The httprequest job against the HTTP and HTTPS peers.

usage: http_jobs.py KORVEL_BINARY
"""
import json
import os
import resource
import subprocess

from web_support import WebTestCase, main, toml_text

HTTP = "http://127.0.0.1:18001"
HTTPS = "https://127.0.0.1:18002"
SECRET = "etlpw"


def package(url, job="", connection="", variables="", workflow="req"):
    return f"""exec_workflow = "{workflow}"
{variables}
[[connections]]
id = "web"
type = "http"
url = {toml_text(url)}
{connection}

[[jobs]]
id = "req"
name = "Request"
type = "httprequest"
connection_id = "web"
{job}

[[jobs]]
id = "dump"
type = "vartofile"
variable = "body"
file = "body.txt"
"""


BODY_VARIABLE = """[[variables]]
name = "body"
type = "string"
value = ""
"""


class HttpRequestTest(WebTestCase):
    def echo(self, job="", connection="", url=HTTP + "/echo"):
        """Runs a request against /echo and returns what the peer saw."""
        run = self.run_package(package(url, job + '\nsave_output = true\noutput_path = "out.json"',
                                       connection))
        self.assertSucceeds(run)
        return json.loads(run.read("out.json"))

    def test_methods_and_bodies(self):
        for given, sent, body in [("post", "POST", "a=1&b=2"), ("PUT", "PUT", ""),
                                  ("patch", "PATCH", "{}"), ("delete", "DELETE", "gone"),
                                  ("Options", "OPTIONS", ""), ("get", "GET", "")]:
            with self.subTest(method=given):
                seen = self.echo(f"request_type = {toml_text(given)}\nrequest_body = {toml_text(body)}")
                self.assertEqual(seen["method"], sent)
                self.assertEqual(seen["body"], body)
                names = [name for name, _ in seen["headers"]]
                # Nothing the package did not ask for.
                for unasked in ("Accept", "Expect", "Content-Type"):
                    self.assertNotIn(unasked, names)
        run = self.run_package(package(HTTP + "/echo", 'request_type = "head"\nexpected_status_code = 200'))
        self.assertSucceeds(run)

    def test_method_not_allowed(self):
        run = self.run_package(package(HTTP + "/echo", 'request_type = "fetch"'))
        self.assertFails(run, 8075, 'request type "FETCH" not allowed')

    def test_job_header_replaces_connection_header(self):
        seen = self.echo('request_type = "GET"\nheaders = { accept = "text/csv", x-job = "" }',
                         'headers = { Accept = "application/json", x-conn-NAME = 7 }')
        headers = seen["headers"]
        self.assertEqual([v for k, v in headers if k == "Accept"], ["text/csv"])
        self.assertIn(["X-Conn-Name", "7"], headers)
        self.assertIn(["X-Job", ""], headers)

    def test_headers_from_a_map_variable(self):
        variables = """[[variables]]
name = "hdrs"
type = "map"
value = '{"x-from-var": "yes", "count": 3}'
"""
        run = self.run_package(package(HTTP + "/echo", 'request_type = "GET"\nheaders_var = "hdrs"\n'
                                       'save_output = true\noutput_path = "out.json"',
                                       variables=variables))
        self.assertSucceeds(run)
        headers = json.loads(run.read("out.json"))["headers"]
        self.assertIn(["X-From-Var", "yes"], headers)
        self.assertIn(["Count", "3"], headers)

    def test_header_value_cannot_add_a_header(self):
        run = self.run_package(package(HTTP + "/echo",
                                       'request_type = "GET"\nheaders = { x-a = "1\\r\\nX-Injected: 2" }'))
        self.assertFails(run, 8019, 'invalid header field value for "X-A"')

    def test_expected_status(self):
        cases = [("/status/500", 0, None), ("/status/404", 200, "returned '404', expected '200'"),
                 ("/status/204", 204, None)]
        for path, expected, failure in cases:
            with self.subTest(path=path, expected=expected):
                run = self.run_package(package(HTTP + path,
                                               f'request_type = "GET"\nexpected_status_code = {expected}'))
                if failure:
                    self.assertFails(run, 8135, failure)
                else:
                    self.assertSucceeds(run)

    def test_body_is_saved_before_the_status_check(self):
        run = self.run_package(package(HTTP + "/status/404", 'request_type = "GET"\n'
                                       'expected_status_code = 200\nsave_output = true\n'
                                       'output_path = "out.txt"'))
        self.assertFails(run, 8135, "returned '404', expected '200'")
        self.assertEqual(run.read("out.txt"), "status 404")

    def test_body_to_a_variable(self):
        run = self.run_package(package(HTTP + "/status/200", 'request_type = "GET"\nsave_output = true\n'
                                       'output_path = "variable::body"', variables=BODY_VARIABLE,
                                       workflow="req:dump"))
        self.assertSucceeds(run)
        self.assertEqual(run.read("body.txt"), "status 200")
        self.assertEqual(sorted(os.listdir(run.folder)), ["body.txt", "pkg.toml"])

    def test_basic_authentication(self):
        cases = [("etl", SECRET, "basic", 0, None),
                 ("etl", "wrong-" + SECRET, "basic", 8135, "returned '401', expected '200'"),
                 ("etl", "", "basic", 8135, "returned '401', expected '200'"),
                 ("etl", SECRET, "Basic", 8076, 'invalid authentication type "Basic"'),
                 ("etl", SECRET, "digest", 8135, "returned '401', expected '200'")]
        for user, password, kind, code, text in cases:
            with self.subTest(password=password, kind=kind):
                run = self.run_package(package(
                    HTTP + "/basic", 'request_type = "GET"\nexpected_status_code = 200',
                    f'username = "{user}"\npassword = {toml_text(password)}\nauth_type = "{kind}"'))
                if code:
                    self.assertFails(run, code, text)
                else:
                    self.assertSucceeds(run)
                self.assertNotIn(SECRET, run.output)

    def test_basic_without_password_sends_no_credentials(self):
        seen = self.echo('request_type = "GET"', 'username = "etl"\nauth_type = "basic"')
        self.assertNotIn("Authorization", [name for name, _ in seen["headers"]])

    def test_digest_authentication(self):
        for password, code in [(SECRET, 0), ("not-" + SECRET, 8135)]:
            with self.subTest(password=password):
                run = self.run_package(package(
                    HTTP + "/digest", 'request_type = "POST"\nrequest_body = "x"\n'
                    'expected_status_code = 200\nsave_output = true\noutput_path = "out.txt"',
                    f'username = "etl"\npassword = "{password}"\nauth_type = "digest"'))
                if code:
                    self.assertFails(run, code, "returned '401', expected '200'")
                else:
                    self.assertSucceeds(run)
                    self.assertEqual(run.read("out.txt"), "digest ok")
                self.assertNotIn(SECRET, run.output)

    def test_time_out_against_a_peer_that_never_answers(self):
        for auth in ("none", "digest"):
            with self.subTest(auth=auth):
                run = self.run_package(package(HTTP + "/hang", 'request_type = "GET"',
                                               f'timeout = 2\nauth_type = "{auth}"\n'
                                               'username = "etl"\npassword = "etlpw"'))
                self.assertFails(run, 8019, "timed out")
                self.assertLess(run.job_seconds(), 3.0)
        run = self.run_package(package(HTTP + "/slow/1", 'request_type = "GET"\nexpected_status_code = 200',
                                       "timeout = 5"))
        self.assertSucceeds(run)

    def test_redirects_are_followed(self):
        seen = self.echo('request_type = "POST"\nrequest_body = "x"',
                         url=HTTP + "/redirect/303?to=/echo/after")
        self.assertEqual((seen["method"], seen["path"]), ("GET", "/echo/after"))
        seen = self.echo('request_type = "PUT"\nrequest_body = "kept"',
                         url=HTTP + "/redirect/307?to=/echo/after")
        self.assertEqual((seen["method"], seen["body"]), ("PUT", "kept"))

    def test_https_verifies_the_certificate(self):
        run = self.run_package(package(HTTPS + "/status/200",
                                       'request_type = "GET"\nexpected_status_code = 200'))
        self.assertSucceeds(run)
        run = self.run_package(package(HTTPS + "/status/200", 'request_type = "GET"'), ca=False)
        self.assertFails(run, 8019, "certificate")

    def test_no_response(self):
        run = self.run_package(package("http://127.0.0.1:18099/", 'request_type = "GET"'))
        self.assertFails(run, 8019)
        run = self.run_package(package("http://[::1", 'request_type = "GET"'))
        self.assertFails(run, 8049)
        run = self.run_package(package(HTTP, 'request_type = "GET"').replace(
            'connection_id = "web"', 'connection_id = "0"'))
        self.assertFails(run, 8128)

    def test_credentials_in_the_url_and_headers_stay_out_of_errors(self):
        headers = f'headers = {{ Authorization = "Bearer tok-{SECRET}", X-Api-Key = "{SECRET}" }}'
        cases = [(f"https://etl:{SECRET}@127.0.0.1:18002/status/200", 8019, False),
                 (f"http://etl:{SECRET}@127.0.0.1:18099/", 8019, True),
                 (f"http://etl:{SECRET}@[::1", 8049, True),
                 (f"{HTTP}/redirect/302?to=ftp://etl:{SECRET}@127.0.0.1/x", 8019, True),
                 (f"http://etl:{SECRET}@127.0.0.1:18001/status/403", 8135, True)]
        for url, code, ca in cases:
            with self.subTest(url=url):
                run = self.run_package(package(url, 'request_type = "GET"\nexpected_status_code = 200',
                                               headers), ca=ca)
                self.assertFails(run, code)
                self.assertNotIn(SECRET, run.output)

    def test_large_body_streams_to_a_file_with_flat_memory(self):
        # The peak of a small download first: the binary's own base, which
        # sanitizer builds and linked libraries raise.
        self.assertSucceeds(self.run_package(package(HTTP + "/bytes/1024", 'request_type = "GET"\n'
                                                     'save_output = true\noutput_path = "small.bin"')))
        base_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        size = 2 * 1024 ** 3
        run = self.run_package(package(HTTP + f"/bytes/{size}", 'request_type = "GET"\n'
                                       'save_output = true\noutput_path = "big.bin"'), timeout=600)
        self.assertSucceeds(run)
        peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        self.assertLess(peak_kib - base_kib, 100 * 1024, "memory the 2 GiB body added")
        path = run.path("big.bin")
        self.assertEqual(os.path.getsize(path), size)
        with open(path, "rb") as data:
            for offset in (0, 12345, size // 2 + 7, size - 1):
                data.seek(offset)
                self.assertEqual(data.read(1)[0], offset % 256)


if __name__ == "__main__":
    main()
