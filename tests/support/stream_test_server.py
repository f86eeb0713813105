#!/usr/bin/env python3
"""HTTP and HTTPS test server for the stream loader and stream player tests.

Serves the files of --dir on 127.0.0.1 (ports chosen by the system) and prints
"PORTS <http> <https>" once both listen. Exits when its standard input closes, so it never
outlives the test program that started it.

Routes (<f> is a file name in --dir):
  /cl/<f>                200 with Content-Length
  /chunked/<f>           200, chunked, chunks of uneven sizes
  /close/<f>             200 without a length, body ends when the connection closes
  /icy/<f>?bps=<n>       "ICY 200 OK", the file looped without end, paced at 4 x n bytes a second
  /redirect/<k>/<path>   k + 1 redirects: 302 to /redirect/<k-1>/<path>, and from k = 0 to /<path>
  /loop/<i>              302 to /loop/<i+1 mod 6>, for ever
  /away/<host>/<path>    302 to http://<host>:<this port>/<path> (another name for this server)
  /404                   404 with an HTML page
  /html                  200 with an HTML page
  /stall                 200 promising 1000000 bytes, sends 10, then nothing
"""
import argparse
import os
import random
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit, parse_qs

HTML = b"<!DOCTYPE html><html><head><title>Not here</title></head><body><p>Nothing to play.</p></body></html>\n"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    directory = "."

    def log_message(self, *args):
        pass

    def file_bytes(self, name):
        path = os.path.join(self.directory, os.path.basename(name))
        with open(path, "rb") as f:
            return f.read()

    def simple(self, status, body, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def do_GET(self):
        try:
            self.route()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True

    def route(self):
        url = urlsplit(self.path)
        parts = url.path.strip("/").split("/")
        mode = parts[0]
        if mode == "cl":
            self.simple(200, self.file_bytes(parts[1]), "application/octet-stream")
        elif mode == "chunked":
            body = self.file_bytes(parts[1])
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            rng = random.Random(7)
            pos = 0
            while pos < len(body):
                n = min(len(body) - pos, rng.randint(1, 5000))
                self.wfile.write(b"%x;ext=1\r\n" % n + body[pos:pos + n] + b"\r\n")
                pos += n
            self.wfile.write(b"0\r\nX-Trailer: yes\r\n\r\n")
            self.close_connection = True
        elif mode == "close":
            body = self.file_bytes(parts[1])
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n")
            self.wfile.write(body)
            self.close_connection = True
        elif mode == "icy":
            body = self.file_bytes(parts[1])
            bps = int(parse_qs(url.query).get("bps", ["16000"])[0])
            self.wfile.write(b"ICY 200 OK\r\nicy-name: Zentrova test\r\ncontent-type: audio/mpeg\r\n\r\n")
            slice_bytes = max(1, bps * 4 // 20)  # 4x real time in 50 ms slices
            pos = 0
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                piece = body[pos:pos + slice_bytes]
                if len(piece) < slice_bytes:
                    piece += body[:slice_bytes - len(piece)]
                pos = (pos + slice_bytes) % len(body)
                self.wfile.write(piece)
                self.wfile.flush()
                time.sleep(0.05)
            self.close_connection = True
        elif mode == "redirect":
            hops = int(parts[1])
            rest = "/".join(parts[2:])
            self.redirect("/redirect/%d/%s" % (hops - 1, rest) if hops > 0 else "/" + rest)
        elif mode == "away":
            self.redirect("http://%s:%d/%s" % (parts[1], self.server.server_address[1], "/".join(parts[2:])))
        elif mode == "loop":
            self.redirect("/loop/%d" % ((int(parts[1]) + 1) % 6))
        elif mode == "404":
            self.simple(404, HTML, "text/html")
        elif mode == "html":
            self.simple(200, HTML, "text/html")
        elif mode == "stall":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n0123456789")
            self.wfile.flush()
            self.connection.settimeout(30)
            try:
                self.connection.recv(1)  # returns when the client goes away
            except OSError:
                pass
            self.close_connection = True
        else:
            self.simple(404, HTML, "text/html")


class TlsServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, handler, context):
        super().__init__(address, handler)
        self.context = context

    def get_request(self):
        sock, addr = super().get_request()
        sock.settimeout(10)
        try:
            return self.context.wrap_socket(sock, server_side=True), addr
        except (ssl.SSLError, OSError):
            sock.close()
            raise OSError("handshake failed")

    def handle_error(self, request, client_address):
        pass


class PlainServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    Handler.directory = args.dir

    plain = PlainServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    secure = TlsServer(("127.0.0.1", 0), Handler, context)
    for server in (plain, secure):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORTS %d %d" % (plain.server_address[1], secure.server_address[1]), flush=True)
    sys.stdin.read()  # until the test program closes our input (or dies)
    os._exit(0)


if __name__ == "__main__":
    main()
