#!/usr/bin/env python3
"""Local HTTP server for download tests: 127.0.0.1 only, a free port, bounded in time and requests.

usage: httpserver.py --files DIR --state DIR [--seconds N] [--requests N]
Writes DIR/port once listening and goes to the background; every request is logged to
DIR/requests.log ("METHOD PATH" and its Range header). Paths:
  /file/NAME            NAME from --files, 200 with Content-Length (Range honoured with 206)
  /status/CODE          that status with a short HTML body
  /short/NAME           Content-Length of NAME's size + 700, but only the first 300 bytes sent
  /cut/NAME             no Content-Length, the connection closed after half of NAME
  /nolength/NAME        NAME whole, no Content-Length, closed at the end
  /html                 200 with an HTML page
  /empty                200 with no body
  /big                  200 with 5 MB announced and sent
  /bignolength          5 MB, no Content-Length
  /quit                 ends the server
  /dl/CASE/NAME[?run]   installer downloads; each path with its query counts its own requests:
      whole             200 with Content-Length; Range honoured with 206
      cutonce           the first answer cut after half of the announced length, later ones whole
                        (206 from the Range asked)
      cutonce200        cut first, then 200 with the whole file whatever the Range
      cutoncebadrange   cut first, then 206 with a Content-Range from 0 and the whole file
      cutalways         every answer cut after half
      changed           200, one byte changed
      nolength          no Content-Length, closed at the end
      slow              Content-Length, 512 bytes every 0.25 s
      disp-KEY          200 with a Content-Disposition file name chosen by KEY (see DISPOSITIONS)
"""
import argparse
import http.server
import os
import socketserver
import sys
import threading
import time

DISPOSITIONS = {
    "good": 'attachment; filename="Notes-2.cab"',
    "goodini": 'attachment; filename=Notes-2.ini',
    "evil": 'attachment; filename="..\\..\\evil.cab"',
    "colon": 'attachment; filename="a:b"',
    "install": 'attachment; filename="install.ini"',
    "device": 'attachment; filename="CON.cab"',
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--files", required=True)
    ap.add_argument("--state", required=True)
    ap.add_argument("--seconds", type=int, default=600)
    ap.add_argument("--requests", type=int, default=500)
    ap.add_argument("--foreground", action="store_true")
    args = ap.parse_args()
    os.makedirs(args.state, exist_ok=True)
    log_path = os.path.join(args.state, "requests.log")
    open(log_path, "w").close()
    served = [0]
    counts = {}
    counts_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *a):
            pass

        def body(self, name):
            with open(os.path.join(args.files, os.path.basename(name)), "rb") as f:
                return f.read()

        def send(self, code, data, length=True, ctype="text/plain"):
            self.send_response(code)
            self.send_header("Content-Type", ctype)
            if length is True:
                self.send_header("Content-Length", str(len(data)))
            elif length:
                self.send_header("Content-Length", str(length))
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()

        def send_range(self, data, start, code=206, range_start=None):
            range_start = start if range_start is None else range_start
            self.send_response(code)
            self.send_header("Content-Type", "application/octet-stream")
            if code == 206:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (range_start, len(data) - 1, len(data)))
            self.send_header("Content-Length", str(len(data) - start))
            self.end_headers()
            self.wfile.write(data[start:])
            self.wfile.flush()

        def cut(self, data):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True

        def download(self, case, name):
            with counts_lock:
                counts[self.path] = counts.get(self.path, 0) + 1
                n = counts[self.path]
            data = self.body(name.split("?", 1)[0])
            asked = self.headers.get("Range", "")
            start = int(asked[6:].split("-")[0]) if asked.startswith("bytes=") else 0
            if case in ("cutonce", "cutonce200", "cutoncebadrange") and n == 1 or case == "cutalways":
                self.cut(data)
            elif case in ("whole", "cutonce") and start and start < len(data):
                self.send_range(data, start)
            elif case == "cutoncebadrange" and start:
                self.send_range(data, 0, range_start=0)
            elif case == "changed":
                changed = bytearray(data)
                changed[len(changed) // 3] ^= 0x01
                self.send(200, bytes(changed), ctype="application/octet-stream")
            elif case == "nolength":
                self.send(200, data, length=False, ctype="application/octet-stream")
            elif case == "slow":
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                for at in range(0, len(data), 512):
                    self.wfile.write(data[at:at + 512])
                    self.wfile.flush()
                    time.sleep(0.25)
            elif case.startswith("disp-"):
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Content-Disposition", DISPOSITIONS[case[5:]])
                self.end_headers()
                self.wfile.write(data)
            else:
                self.send(200, data, ctype="application/octet-stream")

        def do_GET(self):
            served[0] += 1
            with open(log_path, "a") as log:
                log.write("%s %s %s\n" % (self.command, self.path, self.headers.get("Range", "-")))
            parts = self.path.split("/", 2)
            kind = parts[1] if len(parts) > 1 else ""
            arg = parts[2] if len(parts) > 2 else ""
            try:
                if kind == "file":
                    self.send(200, self.body(arg))
                elif kind == "status":
                    self.send(int(arg.split("?")[0]), b"<html><body>status</body></html>", ctype="text/html")
                elif kind == "short":
                    data = self.body(arg)
                    self.send(200, data[:300], length=len(data) + 700)
                elif kind == "cut":
                    data = self.body(arg)
                    self.send(200, data[: len(data) // 2], length=False)
                elif kind == "nolength":
                    self.send(200, self.body(arg), length=False)
                elif kind == "html":
                    self.send(200, b"<!DOCTYPE html><html><body><p>Not here</p></body></html>\n", ctype="text/html")
                elif kind == "empty":
                    self.send(200, b"")
                elif kind == "big":
                    self.send(200, b"CID:1\n" * (5 * 1024 * 1024 // 6))
                elif kind == "bignolength":
                    self.send(200, b"CID:1\n" * (5 * 1024 * 1024 // 6), length=False)
                elif kind == "dl":
                    case, _, name = arg.partition("/")
                    self.download(case, name)
                elif kind == "quit":
                    self.send(200, b"bye")
                    threading.Thread(target=server.shutdown, daemon=True).start()
                else:
                    self.send(404, b"not found")
            except (BrokenPipeError, ConnectionResetError):
                pass
            except (FileNotFoundError, KeyError):
                self.send(404, b"not found")
            if served[0] >= args.requests:
                threading.Thread(target=server.shutdown, daemon=True).start()

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    port_file = os.path.join(args.state, "port")
    if os.path.exists(port_file):
        os.remove(port_file)
    server = Server(("127.0.0.1", 0), Handler)
    if not args.foreground and os.fork() > 0:
        # The caller goes on only once the port can be read.
        for _ in range(100):
            if os.path.exists(port_file):
                os._exit(0)
            time.sleep(0.1)
        os._exit(1)
    if not args.foreground:
        os.setsid()
        devnull = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(devnull, fd)
    with open(os.path.join(args.state, "pid"), "w") as f:
        f.write(str(os.getpid()))
    with open(os.path.join(args.state, "port.tmp"), "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(os.path.join(args.state, "port.tmp"), port_file)
    threading.Timer(args.seconds, server.shutdown).start()
    server.serve_forever()
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())
