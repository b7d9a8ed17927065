#!/usr/bin/env python3
"""SMTP sink for the mail tests: usage smtpsink.py MAILDIR CERT KEY.

Listens on 127.0.0.1:
  18025  plain
  18026  STARTTLS required before mail
  18027  implicit TLS
  18028  AUTH PLAIN/LOGIN/CRAM-MD5 (etl / etlpw) without TLS
Every message is saved as MAILDIR/<n>.json: the envelope sender, the
envelope recipients and the message bytes in base64.
"""
import base64
import hmac
import itertools
import json
import os
import signal
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import MISSING, AuthResult, LoginPassword

USER, PASSWORD = b"etl", b"etlpw"


class Recorder:
    counter = itertools.count()

    def __init__(self, folder):
        self.folder = folder

    async def handle_DATA(self, server, session, envelope):
        record = {"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                  "data": base64.b64encode(envelope.original_content).decode()}
        name = f"{os.getpid()}-{next(self.counter)}"
        temporary = os.path.join(self.folder, name + ".tmp")
        with open(temporary, "w") as out:
            json.dump(record, out)
        os.rename(temporary, os.path.join(self.folder, name + ".json"))
        return "250 OK"


class AuthRecorder(Recorder):
    """Also speaks CRAM-MD5, which aiosmtpd does not bring: the client answers
    a fresh challenge with its name and the HMAC-MD5 of it keyed by the
    password."""

    async def auth_CRAM__MD5(self, server, args):
        challenge = f"<{os.urandom(8).hex()}@korvel-sink>".encode()
        answer = await server.challenge_auth(challenge)
        if answer is MISSING:
            return AuthResult(success=False, handled=True)
        login, _, digest = answer.partition(b" ")
        expected = hmac.new(PASSWORD, challenge, "md5").hexdigest().encode()
        return AuthResult(success=login == USER and hmac.compare_digest(digest, expected))


def authenticate(server, session, envelope, mechanism, data):
    ok = isinstance(data, LoginPassword) and data.login == USER and data.password == PASSWORD
    return AuthResult(success=ok, handled=False)


def main():
    folder, cert, key = sys.argv[1:4]
    os.makedirs(folder, exist_ok=True)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    handler = Recorder(folder)
    controllers = [
        Controller(handler, hostname="127.0.0.1", port=18025),
        Controller(handler, hostname="127.0.0.1", port=18026, tls_context=context,
                   require_starttls=True),
        Controller(handler, hostname="127.0.0.1", port=18027, ssl_context=context),
        Controller(AuthRecorder(folder), hostname="127.0.0.1", port=18028, authenticator=authenticate,
                   auth_require_tls=False),
    ]
    for controller in controllers:
        controller.start()
    print("smtp sink listening", flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        signal.pause()
    finally:
        for controller in controllers:
            controller.stop()


if __name__ == "__main__":
    main()
