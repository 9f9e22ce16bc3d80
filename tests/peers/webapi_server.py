#!/usr/bin/env python3
"""A loopback stand-in for the archive's web API, written from the protocol description alone.

It serves, over HTTPS with the certificate it is given (or plain HTTP with --plain):
  GET  /api/csrf_token/   the probe: a JSON text that mentions "token"
  GET  /api/csrf_token    a CSRF token in JSON, and the "_csrf" cookie
  POST /login             the service-account login: checks token header, CSRF cookie and account;
                          {"valid": true, "session_id": ...} and the "connect.sid" cookie, or {"valid": false}
  POST /api               the AE-title configuration (XML), for a logged-in session
  POST /api/cstore        a C-STORE request: every member of the JSON header is checked, and the file it names
                          must lie in the file store with the size and MD5 digest the request gives
Every request is recorded (method, path, headers, body, verdict, how many requests were served at once when it
arrived, when it arrived and when it was answered) as one JSON line in the record file.
With --keep DIR every C-STORE request it accepts leaves a copy of its file as DIR/<SOP instance UID>.dcm, as an
archive keeps what it was given.

Scripted failures (config "fail": [{"path": "/api/cstore", "kind": "500", "times": 1}], times 0 = always):
  401, 500         that status with a JSON error body
  html             200 with an HTML error page
  notjson          200 with a text that is not JSON
  array            200 with a JSON array
  stall            reads the request and answers nothing for "seconds" (default 30)
  stall-body       200 with a Content-Length, the first bytes of the body, then nothing for "seconds"
  deep             200 with a JSON text of "depth" (default 300000) nested arrays
  endless          200 without a length, then a body that never ends (until the client goes or "seconds" pass)
  reset            closes the connection with a TCP reset, no answer
  redirect-host    302 to the same path on another host
  redirect-http    302 to the same path over http
  redirect-same    302 to the same path on this server with "?moved=1" (followed by a good client)
  longheader       200 with a header line of "bytes" (default 1 MB) before the usual JSON error body
  status           200 with <response><status>"text"</status></response>, the text as the config gives it
A slow server: config "delay": {"/api/cstore": 0.3} holds every answer on that path back that many seconds.
A server that renews the CSRF cookie in its login reply: config "renew_csrf_on_login": "<new value>" (that reply
sets the "_csrf" cookie anew, before the session's, and later requests must carry the new one).
Cookies of other names in the login reply, set before the session's: config "login_cookies": [["name", "value"]].
A login reply that sets no session cookie (the session id in its JSON alone): config "session_cookie": false.
Replies compressed whatever the client asked: config "gzip": ["/api/csrf_token", ...] sends the replies of those
paths gzip-compressed with "Content-Encoding: gzip".

Usage: webapi_server.py --config CONFIG.json --port-file PORT --record FILE [--cert C --key K | --plain]
                        [--keep DIR] [--lifetime SECONDS]
"""

import argparse
import gzip
import hashlib
import http.server
import json
import mmap
import os
import re
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse

UUID_RE = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
DATE_RE = re.compile(r"^\d{4}-\d{2}-\d{2}$")
TIME_RE = re.compile(r"^\d{2}:\d{2}:\d{2}$")


class State:
    def __init__(self, config, record_path):
        self.config = config
        self.lock = threading.Lock()
        self.record = open(record_path, "a", encoding="utf-8")
        self.fail = [dict(f) for f in config.get("fail", [])]
        self.token = config.get("token", "tok-3f9a7c")
        self.csrf_cookie = config.get("csrf_cookie", "csrfcookie-81d2")
        self.session_id = config.get("session_id", "sess-5be0d4")
        self.keep = None
        self.serving = 0

    def take_failure(self, path):
        with self.lock:
            for f in self.fail:
                if f["path"] == path and f.get("times", 0) >= 0:
                    if f.get("times", 0) == 0:
                        return f
                    f["times"] -= 1
                    if f["times"] == 0:
                        f["times"] = -1
                    return f
        return None

    def log(self, entry):
        with self.lock:
            self.record.write(json.dumps(entry) + "\n")
            self.record.flush()


def ae_titles_xml(config):
    if "ae_titles_xml" in config:
        return config["ae_titles_xml"]
    parts = ["<response><body><ae_titles>"]
    for t in config.get("ae_titles", []):
        parts.append("<ae_title>")
        for key, value in t.items():
            if isinstance(value, list):
                child = "ae_type" if key == "ae_types" else "facility"
                parts.append("<%s>%s</%s>" % (key, "".join("<%s>%s</%s>" % (child, v, child) for v in value), key))
            else:
                parts.append("<%s>%s</%s>" % (key, value, key))
        parts.append("</ae_title>")
    parts.append("</ae_titles></body></response>")
    return "".join(parts)


def check_cstore(doc, state, headers):
    """The reasons the request is refused (empty when it is good)."""
    problems = []

    def need(cond, what):
        if not cond:
            problems.append(what)

    need(isinstance(doc, dict) and set(doc.keys()) == {"sessionID", "pacs"}, "top level is sessionID and pacs")
    if problems:
        return problems
    need(doc["sessionID"] == state.session_id, "sessionID")
    pacs = doc["pacs"]
    need(isinstance(pacs, dict) and list(pacs.keys()) == ["header", "body"], "pacs holds header and body")
    if problems:
        return problems
    header = pacs["header"]
    need(UUID_RE.match(str(header.get("requestid", ""))) is not None, "requestid is a version 4 UUID")
    need(header.get("apiversion") == "3", "apiversion")
    info = header.get("requestinfo", {})
    strings = ["calledaetitle", "callingaetitle", "ipaddress", "port", "date", "time", "md5checksum",
               "institution", "rootdirectory", "filepath", "transferSyntax"]
    numbers = ["dcmfilesize", "filestoreid", "aetitleid", "companyid", "facilityid"]
    order = ["calledaetitle", "callingaetitle", "ipaddress", "port", "date", "time", "md5checksum", "dcmfilesize",
             "institution", "rootdirectory", "filepath", "filestoreid", "aetitleid", "companyid", "facilityid",
             "transferSyntax"]
    need(list(info.keys()) == order, "requestinfo members in order")
    for key in strings:
        need(isinstance(info.get(key), str), key + " is a string")
    for key in numbers:
        need(isinstance(info.get(key), int) and not isinstance(info.get(key), bool), key + " is an integer")
    need(DATE_RE.match(str(info.get("date", ""))) is not None, "date form")
    need(TIME_RE.match(str(info.get("time", ""))) is not None, "time form")
    need(re.match(r"^[0-9a-f]{32}$", str(info.get("md5checksum", ""))) is not None, "md5checksum form")
    # The ids are those of the AE title the request names, each in its own member (a server configured without
    # titles takes any).
    configured = state.config.get("ae_titles", [])
    titles = [t for t in configured if t.get("ae_title") == info.get("callingaetitle")]
    need(not configured or len(titles) == 1, "callingaetitle is a configured AE title")
    if len(titles) == 1:
        for key, member in (("filestoreid", "file_store_id"), ("aetitleid", "ae_title_id"),
                            ("companyid", "company_id"), ("facilityid", "facility_id")):
            if member in titles[0]:
                need(str(info.get(key)) == str(titles[0][member]), key + " is the AE title's " + member)
    body = pacs.get("body", {})
    ff = body.get("file_format", {}) if isinstance(body, dict) else {}
    need(isinstance(ff.get("meta_header"), dict), "meta_header object")
    need(isinstance(ff.get("data_set"), dict), "data_set object")
    if problems:
        return problems
    # The file itself: root directory + file path (folders joined with a backslash on the wire).
    relative = info["filepath"].replace("\\", "/").lstrip("/")
    path = os.path.join(info["rootdirectory"], relative)
    if not os.path.isfile(path):
        problems.append("file not in the store: " + path)
        return problems
    with open(path, "rb") as f:
        # Hashed where it lies (mapped, not copied); an empty file cannot be mapped.
        size = os.fstat(f.fileno()).st_size
        data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) if size else b""
        try:
            need(size == info["dcmfilesize"], "dcmfilesize matches the stored file")
            need(hashlib.md5(data).hexdigest() == info["md5checksum"], "md5checksum matches the stored file")
            need(ff["meta_header"].get("0002,0003") == ff["data_set"].get("0008,0018"), "SOP instance UID agrees")
            if not problems and state.keep:
                # The store names the file by its SOP UID.
                keep_upload(state.keep, os.path.basename(relative), data, path, os.fstat(f.fileno()))
        finally:
            if size:
                data.close()
    return problems


def keep_upload(folder, sop_instance_uid, data, path, checked):
    """Keeps an accepted upload under its SOP instance UID, placed beside its place and renamed into it: a second
    link to the very file that was checked where the file system allows (the client replaces, never rewrites, a
    file of the store), else a copy of what was checked."""
    name = re.sub(r"[^0-9A-Za-z.]", "_", sop_instance_uid).strip(".") or "unnamed"
    temporary = os.path.join(folder, "." + name + ".part")
    try:
        os.remove(temporary)
    except FileNotFoundError:
        pass
    try:
        os.link(path, temporary)
        linked = os.stat(temporary)
        if (linked.st_ino, linked.st_dev) != (checked.st_ino, checked.st_dev):
            os.remove(temporary)
            raise OSError("the store's file was replaced after it was checked")
    except OSError:
        with open(temporary, "wb") as f:
            f.write(data)
    os.replace(temporary, os.path.join(folder, name + ".dcm"))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "WebApiPeer/1.0"
    # A reply goes out in one piece when the request's handling ends (or where a scripted failure flushes).
    wbufsize = -1

    def log_message(self, *args):
        pass

    def setup(self):
        # The TLS handshake runs here, on the connection's own thread, so a stalled client blocks nobody.
        self.request.settimeout(60)
        # Replies go out whole at once: no wait on the client's delayed acknowledgement between their pieces.
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if isinstance(self.request, ssl.SSLSocket):
            try:
                self.request.do_handshake()
            except (ssl.SSLError, OSError) as error:
                self.server.state.log({"tls": "handshake failed", "error": str(error)})
                raise
        super().setup()

    @property
    def state(self):
        return self.server.state

    def cookies(self):
        jar = {}
        for part in self.headers.get("Cookie", "").split(";"):
            if "=" in part:
                k, v = part.strip().split("=", 1)
                jar[k] = v
        return jar

    def reply(self, status, body, content_type="application/json", extra=()):
        data = body.encode("utf-8") if isinstance(body, str) else body
        if urllib.parse.urlsplit(self.path).path in self.state.config.get("gzip", []):
            data = gzip.compress(data)
            extra = list(extra) + [("Content-Encoding", "gzip")]
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def scripted(self, path, failure):
        kind = failure["kind"]
        if kind in ("401", "500"):
            self.reply(int(kind), '{"error":"scripted"}')
        elif kind == "html":
            # An error page that echoes what the server knows of the session, as some do.
            page = "<html><body><h1>invalid request</h1><p>%s %s</p></body></html>" % (
                self.state.session_id, self.state.token)
            self.reply(200, page, "text/html")
        elif kind == "notjson":
            self.reply(200, "this is not json", "text/plain")
        elif kind == "array":
            self.reply(200, json.dumps(["token", self.state.token, "valid", True, self.state.session_id]))
        elif kind == "stall":
            time.sleep(failure.get("seconds", 30))
            self.close_connection = True
        elif kind == "stall-body":
            self.send_response(200)
            self.send_header("Content-Type", "application/xml")
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"<response>")
            self.wfile.flush()
            time.sleep(failure.get("seconds", 30))
            self.close_connection = True
        elif kind == "status":
            self.reply(200, "<response><status>%s</status></response>" % failure.get("text", ""), "application/xml")
        elif kind == "longheader":
            self.reply(200, '{"error":"scripted"}', extra=[("X-Long", "a" * failure.get("bytes", 1000000))])
        elif kind == "deep":
            self.reply(200, "[" * failure.get("depth", 300000))
        elif kind == "endless":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            piece = b"[" * 65536
            deadline = time.monotonic() + failure.get("seconds", 30)
            try:
                while time.monotonic() < deadline:
                    self.wfile.write(piece)
            except OSError:
                pass
        elif kind == "reset":
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
            try:
                self.connection.close()
            except OSError:
                pass
        elif kind.startswith("redirect"):
            port = self.server.server_address[1]
            if kind == "redirect-host":
                target = "https://other.invalid:%d%s" % (port, path)
            elif kind == "redirect-http":
                target = "http://127.0.0.1:%d%s" % (port, path)
            else:
                target = "%s://127.0.0.1:%d%s?moved=1" % (self.server.scheme, port, path)
            self.reply(302, "", "text/plain", [("Location", target)])

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        raw = self.rfile.read(length) if length else b""
        parsed = urllib.parse.urlsplit(self.path)
        path = parsed.path
        entry = {"method": self.command, "path": path, "query": parsed.query,
                 "headers": [[k, v] for k, v in self.headers.items()], "body": raw.decode("utf-8", "replace")}
        # How many requests were being served at once (this one counted) when it arrived, and when it arrived and
        # was answered (seconds on the server's monotonic clock).
        with self.state.lock:
            self.state.serving += 1
            entry["concurrent"] = self.state.serving
        entry["started"] = time.monotonic()
        try:
            failure = self.state.take_failure(path) if parsed.query != "moved=1" else None
            if failure:
                entry["verdict"] = "scripted " + failure["kind"]
                entry["answered"] = time.monotonic()
                self.state.log(entry)
                self.scripted(path, failure)
                return
            delay = self.state.config.get("delay", {}).get(path, 0)
            if delay:
                time.sleep(delay)
            verdict, status, body, ctype, extra = self.route(path, raw)
            entry["verdict"] = verdict
            entry["answered"] = time.monotonic()
            self.state.log(entry)
            self.reply(status, body, ctype, extra)
        finally:
            with self.state.lock:
                self.state.serving -= 1

    do_GET = handle_any
    do_POST = handle_any
    do_PUT = handle_any

    def session_ok(self):
        jar = self.cookies()
        return (self.headers.get("X-CSRF-TOKEN") == self.state.token
                and jar.get("_csrf") == self.state.csrf_cookie
                and jar.get("connect.sid") == self.state.session_id)

    def route(self, path, raw):
        st = self.state
        cfg = st.config
        if path == "/api/csrf_token/" and self.command == "GET":
            if not cfg.get("uses_tokens", True):
                return "probe", 200, '{"status":"ok"}', "application/json", []
            return "probe", 200, '{"csrf":"token required"}', "application/json", []
        if path == "/api/csrf_token" and self.command == "GET":
            cookie = "_csrf=%s; Path=/; HttpOnly" % st.csrf_cookie
            return "token", 200, json.dumps({"token": st.token}), "application/json", [("Set-Cookie", cookie)]
        if path == "/login" and self.command == "POST":
            try:
                doc = json.loads(raw)
            except ValueError:
                return "login: body not json", 400, '{"valid":false}', "application/json", []
            problems = []
            if self.headers.get("X-CSRF-TOKEN") != st.token:
                problems.append("token header")
            if self.headers.get("x-request-from") != "service":
                problems.append("x-request-from")
            if self.cookies().get("_csrf") != st.csrf_cookie:
                problems.append("csrf cookie")
            if not isinstance(doc, dict) or list(doc.keys()) != ["username", "password"]:
                problems.append("body members")
            account = cfg.get("account", {})
            if not problems and (doc["username"] != account.get("user") or doc["password"] != account.get("password")):
                return "login: wrong account", 200, '{"valid":false}', "application/json", []
            if problems:
                return "login: " + ", ".join(problems), 403, '{"valid":false}', "application/json", []
            cookies = [("Set-Cookie", "%s=%s; Path=/; HttpOnly" % (name, value))
                       for name, value in cfg.get("login_cookies", [])]
            if cfg.get("session_cookie", True):
                cookies.append(("Set-Cookie", "connect.sid=%s; Path=/; HttpOnly" % st.session_id))
            if cfg.get("renew_csrf_on_login"):
                st.csrf_cookie = cfg["renew_csrf_on_login"]
                cookies.insert(0, ("Set-Cookie", "_csrf=%s; Path=/; HttpOnly" % st.csrf_cookie))
            reply = json.dumps({"valid": True, "session_id": st.session_id})
            return "login", 200, reply, "application/json", cookies
        if path == "/api" and self.command == "POST":
            try:
                doc = json.loads(raw)
            except ValueError:
                return "config: body not json", 400, "<error/>", "application/xml", []
            ok = (self.session_ok() and doc.get("sessionID") == st.session_id
                  and doc.get("pacs", {}).get("sessionID") == st.session_id
                  and doc.get("pacs", {}).get("header", {}).get("command") == "UD.BS.CONFIG")
            if not ok and cfg.get("uses_tokens", True):
                return "config: not logged in", 401, "<error/>", "application/xml", []
            return "config", 200, ae_titles_xml(cfg), "application/xml", []
        if path == "/api/cstore" and self.command == "POST":
            if cfg.get("uses_tokens", True) and not self.session_ok():
                return "cstore: not logged in", 401, "<response><status>DENIED</status></response>", "application/xml", []
            try:
                doc = json.loads(raw)
            except ValueError:
                return "cstore: body not json", 400, "<response><status>ERROR</status></response>", "application/xml", []
            problems = check_cstore(doc, st, self.headers)
            if problems:
                return "cstore: " + "; ".join(problems), 200, "<response><status>ERROR</status></response>", \
                    "application/xml", []
            return "cstore", 200, "<response><status>OK</status></response>", "application/xml", []
        return "unknown", 404, '{"error":"not found"}', "application/json", []


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # failed handshakes and resets are recorded or intended; no traceback


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--config", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--lifetime", type=float, default=600)
    parser.add_argument("--keep")
    args = parser.parse_args()
    with open(args.config, encoding="utf-8") as f:
        config = json.load(f)
    # Threads that wait for the interpreter (an answer to send, a digest taken) get it soon, as an archive's
    # threads would run at once.
    sys.setswitchinterval(0.0005)
    server = Server(("127.0.0.1", 0), Handler)
    server.state = State(config, args.record)
    server.state.keep = args.keep
    server.scheme = "http" if args.plain else "https"
    if not args.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, args.port_file)
    # A bounded life even when the test that started it dies.
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
