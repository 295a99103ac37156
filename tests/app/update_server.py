#!/usr/bin/env python3
"""An HTTPS server for the updater's tests, on a free loopback port that it prints first.

Usage: update_server.py <folder> <certificate.pem> <key.pem>

Serves /updates/stable/latest.json from <folder>/latest.json and /files/<name> from
<folder>/<name>. A leading /slow, /cut or /redirect-http changes how the rest of the path is
answered: /slow never answers, /cut announces the whole length and closes the connection
half-way, /redirect-http redirects to the same path over plain HTTP.
"""
import http.server
import os
import ssl
import sys
import threading

folder, certificate, key = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def file_for(self, path):
        if path == "/updates/stable/latest.json":
            return os.path.join(folder, "latest.json")
        if path.startswith("/files/") and "/" not in path[len("/files/"):]:
            return os.path.join(folder, path[len("/files/"):])
        return None

    def do_GET(self):
        path = self.path
        mode = ""
        for prefix in ("/slow", "/cut", "/redirect-http"):
            if path.startswith(prefix + "/"):
                mode, path = prefix, path[len(prefix):]
                break
        if mode == "/slow":
            threading.Event().wait(600)
            return
        if mode == "/redirect-http":
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%d%s" % (self.server.server_address[1], path))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        name = self.file_for(path)
        if name is None or not os.path.isfile(name):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(name, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if mode == "/cut":
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
