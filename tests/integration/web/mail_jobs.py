#!/usr/bin/env python3
"""The mail job against the SMTP sink: what arrives is parsed back with the
email package and checked header by header and byte by byte.

usage: mail_jobs.py KORVEL_BINARY
"""
import base64
import email
import email.header
import email.policy
import glob
import json
import os
import time
import uuid

from web_support import PEERS_DIR, WebTestCase, main, toml_text

MAIL_DIR = os.path.join(PEERS_DIR, "mail")
SECRET = "etlpw"


def package(job, connection='port = 18025', variables=""):
    return f"""exec_workflow = "send"
{variables}
[[connections]]
id = "smtp"
type = "smtp"
host = "127.0.0.1"
connect_timeout = 5
send_timeout = 10
{connection}

[[jobs]]
id = "send"
name = "Send"
type = "mail"
connection_id = "smtp"
{job}
"""


def toml_list(values):
    return "[" + ", ".join(toml_text(v) for v in values) + "]"


class MailTest(WebTestCase):
    def setUp(self):
        super().setUp()
        self.to = f"{uuid.uuid4().hex}@example.org"

    def received(self):
        """The envelope and the parsed message sent to this test's address."""
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            for path in glob.glob(os.path.join(MAIL_DIR, "*.json")):
                with open(path) as record:
                    found = json.load(record)
                if self.to in found["rcpt_tos"]:
                    raw = base64.b64decode(found["data"])
                    return found, email.message_from_bytes(raw, policy=email.policy.default), raw
            time.sleep(0.05)
        self.fail("no message arrived")

    def nothing_received(self):
        time.sleep(0.3)
        for path in glob.glob(os.path.join(MAIL_DIR, "*.json")):
            with open(path) as record:
                self.assertNotIn(self.to, json.load(record)["rcpt_tos"])

    def send(self, job, connection='port = 18025', variables="", files=None):
        if "from_email" not in job:
            job += '\nfrom_email = "sender@example.org"'
        return self.run_package(package(f'to = "{self.to}"\n' + job, connection, variables), files)

    def test_headers_recipients_and_text_body(self):
        body = "Héllo,\nline two with a long tail " + "x" * 100 + "\n= sign and trailing space \n"
        run = self.send(f'''cc = "cc1@example.org;Carl Cc <cc2@example.org>;"
bcc = "hidden@example.org"
reply_to = "replies@example.org"
display_name = "Zoë Sender"
from_email = "sender@example.org"
subject = "Report\\r\\nBcc: injected@example.org ✓"
message_content = {toml_text(body)}''')
        self.assertSucceeds(run)
        envelope, message, raw = self.received()
        self.assertEqual(envelope["mail_from"], "sender@example.org")
        self.assertEqual(sorted(envelope["rcpt_tos"]),
                         sorted([self.to, "cc1@example.org", "cc2@example.org", "hidden@example.org"]))
        self.assertEqual(message["Subject"], "Report\r\nBcc: injected@example.org ✓")
        self.assertNotIn(b"\nBcc:", raw)
        self.assertNotIn(b"hidden@example.org", raw)
        self.assertEqual(message["From"].addresses[0].display_name, "Zoë Sender")
        self.assertEqual(message["From"].addresses[0].addr_spec, "sender@example.org")
        self.assertEqual(message["Reply-To"], "replies@example.org")
        self.assertEqual([a.addr_spec for a in message["Cc"].addresses], ["cc1@example.org", "cc2@example.org"])
        self.assertEqual(message["MIME-Version"], "1.0")
        part = message.get_body(("plain",))
        self.assertEqual(part["Content-Transfer-Encoding"], "quoted-printable")
        self.assertEqual(part.get_content_charset(), "utf-8")
        self.assertEqual(part.get_payload(decode=True).decode("utf-8"), body)

    def test_recipient_list_with_trailing_separator_and_default_sender(self):
        run = self.run_package(package(f'to = "{self.to};second@example.org;"\nsubject = "x"',
                                       'port = 18028\nusername = "etl@example.org"\npassword = "p"\n'
                                       'auth_type = "none"'))
        self.assertSucceeds(run)
        envelope, message, _ = self.received()
        self.assertEqual(sorted(envelope["rcpt_tos"]), sorted([self.to, "second@example.org"]))
        self.assertEqual(envelope["mail_from"], "etl@example.org")

    def test_attachments_from_files_and_base64(self):
        pdf = bytes(range(256)) * 40
        csv_data = "a,b\r\n1,ü\r\n".encode()
        logo = b"\x89PNG\r\n\x1a\n" + os.urandom(500)
        signature = b"GIF89a" + os.urandom(100)
        run = self.send(f'''subject = "files"
is_html = true
message_content = '<p>Logo: <img src="cid:logo"></p>'
attachments = ["report.pdf", "", "Grüße.txt"]
attach_optional = true
attachments_base64 = [{toml_text(base64.b64encode(csv_data).decode())}]
attachments_base64_names = ["data.csv"]
inlines = ["logo.png"]
inlines_cid = ["logo"]
inlines_base64 = [{toml_text(base64.b64encode(signature).decode())}]
inlines_base64_cid = ["sig.gif"]''', files={"report.pdf": pdf, "Grüße.txt": "grüße", "logo.png": logo})
        self.assertSucceeds(run)
        _, message, _ = self.received()
        html = message.get_body(("html",))
        self.assertEqual(html.get_content_type(), "text/html")
        self.assertEqual(html["Content-Transfer-Encoding"], "quoted-printable")
        self.assertEqual(html.get_content_charset(), "utf-8")
        attachments = {part.get_filename(): part for part in message.iter_attachments()}
        self.assertEqual(sorted(attachments), ["Grüße.txt", "data.csv", "report.pdf"])
        self.assertEqual(attachments["report.pdf"].get_payload(decode=True), pdf)
        self.assertEqual(attachments["report.pdf"].get_content_type(), "application/pdf")
        self.assertEqual(attachments["data.csv"].get_payload(decode=True), csv_data)
        self.assertEqual(attachments["Grüße.txt"].get_payload(decode=True), "grüße".encode())
        related = next(p for p in message.walk() if p.get_content_type() == "multipart/related")
        inlines = {p["Content-ID"]: p for p in related.iter_parts() if p["Content-ID"]}
        self.assertEqual(sorted(inlines), ["<logo>", "<sig.gif>"])
        for cid, content_type, data in [("<logo>", "image/png", logo), ("<sig.gif>", "image/gif", signature)]:
            self.assertEqual(inlines[cid].get_content_disposition(), "inline")
            self.assertEqual(inlines[cid].get_content_type(), content_type)
            self.assertEqual(inlines[cid].get_payload(decode=True), data)

    def test_lists_from_variables(self):
        variables = f"""[[variables]]
name = "files"
type = "string"
value = "a.txt|b.txt"
[[variables]]
name = "data"
type = "string"
value = "{base64.b64encode(b'one').decode()}|{base64.b64encode(b'two').decode()}"
[[variables]]
name = "names"
type = "string"
value = "one.bin|two.bin"
"""
        run = self.send('''subject = "vars"
attachments = ["ignored.txt"]
attachments_var = "files"
attachments_base64_var = "data"
attachments_base64_names_var = "names"''', variables=variables, files={"a.txt": "A", "b.txt": "B"})
        self.assertSucceeds(run)
        _, message, _ = self.received()
        contents = {p.get_filename(): p.get_payload(decode=True) for p in message.iter_attachments()}
        self.assertEqual(contents, {"a.txt": b"A", "b.txt": b"B", "one.bin": b"one", "two.bin": b"two"})

    def test_message_problems_send_nothing(self):
        cases = [('attachments = ["missing.pdf"]\nattach_optional = true', 8014, "missing.pdf"),
                 ('attachments = ["", "a.txt"]', 8014, "empty"),
                 ('inlines = ["a.txt", "a.txt"]\ninlines_cid = ["one"]', 8124, "every inline should have a CID"),
                 ('attachments_base64 = ["***"]\nattachments_base64_names = ["x.bin"]', 8014, "x.bin"),
                 ('cc = "not an address"', 8014, "invalid address")]
        for job, code, text in cases:
            with self.subTest(job=job):
                run = self.send('subject = "broken"\n' + job, files={"a.txt": "A"})
                self.assertFails(run, code, text)
                self.nothing_received()

    def test_transport_security(self):
        cases = [("port = 18026\nencryption_type = \"starttls\"", True, 0),
                 ("port = 18026\nencryption_type = \"starttls\"", False, 8013),
                 ("port = 18027\nencryption_type = \"ssl\"", True, 0),
                 ("port = 18027\nencryption_type = \"tls\"", False, 8013),
                 ("port = 18027\nencryption_type = \"tls\"\nskip_cert_verification = true", False, 0)]
        for connection, trusted, code in cases:
            with self.subTest(connection=connection, trusted=trusted):
                self.to = f"{uuid.uuid4().hex}@example.org"
                run = self.run_package(package(f'to = "{self.to}"\nfrom_email = "s@example.org"\n'
                                               'subject = "tls"', connection), ca=trusted)
                if code:
                    self.assertFails(run, code, "certificate")
                    self.nothing_received()
                else:
                    self.assertSucceeds(run)
                    self.received()

    def test_authentication(self):
        for kind, password, code in [("plain", SECRET, 0), ("login", SECRET, 0), ("cram-md5", SECRET, 0),
                                     ("plain", "wrong-" + SECRET, 8013),
                                     ("cram-md5", "wrong-" + SECRET, 8013)]:
            with self.subTest(kind=kind, password=password):
                self.to = f"{uuid.uuid4().hex}@example.org"
                run = self.send('from_email = "s@example.org"\nsubject = "auth"',
                                f'port = 18028\nusername = "etl"\npassword = "{password}"\n'
                                f'auth_type = "{kind}"')
                self.assertNotIn(SECRET, run.output)
                if code:
                    self.assertFails(run, code)
                    self.nothing_received()
                else:
                    self.assertSucceeds(run)
                    self.received()

    def test_time_out_against_a_peer_that_never_greets(self):
        # The HTTP peer accepts the connection and waits for a request, so
        # the SMTP greeting never comes; the connect time-out covers it.
        run = self.run_package(package(f'to = "{self.to}"\nfrom_email = "s@example.org"\nsubject = "x"',
                                       "port = 18001").replace("connect_timeout = 5", "connect_timeout = 1"))
        self.assertFails(run, 8013, "timed out")
        self.assertLess(run.job_seconds(), 2.0)

    def test_unreachable_server(self):
        run = self.send('from_email = "s@example.org"\nsubject = "x"', "port = 18099")
        self.assertFails(run, 8013, "error connecting to smtp server")


if __name__ == "__main__":
    main()
