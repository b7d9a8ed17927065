#!/usr/bin/env python3
"""HTTP test peer: usage httppeer.py PORT [CERT KEY] (HTTPS when given).

  /echo...            200, JSON of the request: method, path, headers, body
  /status/N           answers with status N
  /basic              needs Basic etl:etlpw
  /digest             needs Digest (MD5, qop=auth) etl:etlpw
  /slow/S             answers after S seconds
  /hang               reads the request and never answers
  /redirect/N?to=P    status N with Location P
  /bytes/N            N bytes of a repeating pattern, sent as they are made
"""
import base64
import hashlib
import json
import os
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

USER, PASSWORD, REALM = "etl", "etlpw", "korvel"
NONCE = os.urandom(8).hex()
PATTERN = bytes(range(256)) * 4096  # 1 MiB


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Head and body go out in two writes; without this a reused connection
    # waits for the client's delayed acknowledgement on every answer.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def _body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _send(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _digest_ok(self):
        header = self.headers.get("Authorization", "")
        if not header.startswith("Digest "):
            return False
        fields = {}
        for part in header[7:].split(","):
            key, _, value = part.strip().partition("=")
            fields[key] = value.strip('"')
        ha1 = md5(f"{USER}:{REALM}:{PASSWORD}")
        ha2 = md5(f"{self.command}:{fields.get('uri')}")
        expected = md5(f"{ha1}:{NONCE}:{fields.get('nc')}:{fields.get('cnonce')}:{fields.get('qop')}:{ha2}")
        return fields.get("username") == USER and fields.get("nonce") == NONCE and \
            fields.get("response") == expected

    def handle_any(self):
        url = urlsplit(self.path)
        parts = url.path.strip("/").split("/")
        body = self._body()
        if parts[0] == "echo":
            report = {"method": self.command, "path": self.path,
                      "headers": [[k, v] for k, v in self.headers.items()],
                      "body": body.decode("utf-8", "replace")}
            self._send(200, json.dumps(report).encode(), [("Content-Type", "application/json")])
        elif parts[0] == "status":
            self._send(int(parts[1]), f"status {parts[1]}".encode())
        elif parts[0] == "basic":
            expected = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
            if self.headers.get("Authorization") == expected:
                self._send(200, b"basic ok")
            else:
                self._send(401, b"no", [("WWW-Authenticate", f'Basic realm="{REALM}"')])
        elif parts[0] == "digest":
            if self._digest_ok():
                self._send(200, b"digest ok")
            else:
                challenge = f'Digest realm="{REALM}", qop="auth", nonce="{NONCE}", algorithm=MD5'
                self._send(401, b"no", [("WWW-Authenticate", challenge)])
        elif parts[0] == "slow":
            time.sleep(float(parts[1]))
            self._send(200, b"slow ok")
        elif parts[0] == "hang":
            time.sleep(3600)
        elif parts[0] == "redirect":
            target = parse_qs(url.query).get("to", ["/echo"])[0]
            self._send(int(parts[1]), b"moved", [("Location", target)])
        elif parts[0] == "bytes":
            self._stream(int(parts[1]))
        else:
            self._send(404, b"not found")

    def _stream(self, size):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        if self.command == "HEAD":
            return
        view = memoryview(PATTERN)
        while size > 0:
            piece = min(size, len(PATTERN))
            self.wfile.write(view[:piece])
            size -= piece

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_OPTIONS = do_TRACE = do_HEAD = handle_any


def main():
    port = int(sys.argv[1])
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    if len(sys.argv) > 3:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("http peer listening on", port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
