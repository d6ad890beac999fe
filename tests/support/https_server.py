#!/usr/bin/python3
"""A loopback HTTPS server for the updater's tests.

Usage: https_server.py CERT KEY ROUTES_JSON
Prints the port it listens on (127.0.0.1), then serves each path from ROUTES_JSON, read again on every request:
  {"/path": {"status": 200, "body_file": "...", "body": "...", "location": "...", "length": N, "stall": seconds}}
"length" announces a Content-Length other than the body's; "stall" sends the headers and half the body, then waits.
Each request is appended to ROUTES_JSON + ".log" as one JSON line (path and User-Agent).
"""
import http.server
import json
import ssl
import sys
import time

cert, key, routes_path = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(routes_path + ".log", "a") as log:
            log.write(json.dumps({"path": self.path, "agent": self.headers.get("User-Agent", "")}) + "\n")
        with open(routes_path) as f:
            routes = json.load(f)
        route = routes.get(self.path.split("?")[0])
        if route is None:
            route = {"status": 404, "body": "not found"}
        body = route.get("body", "").encode()
        if "body_file" in route:
            with open(route["body_file"], "rb") as f:
                body = f.read()
        self.send_response(route.get("status", 200))
        if "location" in route:
            self.send_header("Location", route["location"])
        self.send_header("Content-Length", str(route.get("length", len(body))))
        self.end_headers()
        if "stall" in route:
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            time.sleep(route["stall"])
            return
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()  # until the test ends us
