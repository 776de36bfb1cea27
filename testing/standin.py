#!/usr/bin/python3
"""A local stand-in for the Vantrel API, for tests and demos.

Serves the two internal endpoints with the response envelope on one loopback
port, records every request it receives, and can be scripted to misbehave.
The same port speaks plain HTTP/1.1, HTTPS (when --tls-dir is given; the first
byte of a connection tells TLS from plain text), HTTP/2 over TLS (with
--http2), and acts as an HTTP proxy (absolute-form requests and CONNECT
tunnels, which lead back to this same server whatever host they name).

See README.md beside this file for the command line and the control interface.
Standard library only, plus python3-h2 for HTTP/2.
"""

import argparse
import gzip
import http
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

CONTROL_PREFIX = "/_standin/"
DEFAULT_CERT_NAMES = ["api.thrum.test"]


class Reply:
    """One answer: what to send, or how to misbehave instead."""

    def __init__(self, status=200, headers=None, body=b""):
        self.status = status
        self.headers = headers or []
        self.body = body
        self.delay = 0.0
        self.drop = False
        self.truncate = False


def envelope(success=True, errors=None, response="null"):
    """The envelope as text; `response` is raw JSON text."""
    return ('{"ts":%d,"success":%s,"errors":%s,"response":%s}' % (
        int(time.time() * 1000), "true" if success else "false",
        json.dumps(errors), response)).encode()


def json_reply(status, body):
    return Reply(status, [("Content-Type", "application/json")], body)


def default_service(host, account):
    return {
        "id": 1, "name": "demo", "kind": "instance", "idle_time_mins": 15,
        "host_name": host, "custom_domains": [], "match_all_subdomains": False,
        "disabled": False, "created_by": "standin", "routing": None,
        "health_check": None, "created_at": "2024-01-01T00:00:00Z",
        "updated_at": "2024-01-01T00:00:00Z", "account_identifier": account,
    }


class State:
    """Everything the connections share, under one lock."""

    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.out_lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.records = []
            self.rules = []
            self.services = None  # raw JSON text of the lookup payload
            self.stats = {"accepted": 0, "tls_handshakes": 0,
                          "tls_resumed": 0, "tls_failures": 0}
            self.api_conns = set()

    def count(self, key):
        with self.lock:
            self.stats[key] += 1
            return self.stats[key]

    def record(self, rec):
        with self.lock:
            rec["seq"] = len(self.records)
            self.records.append(rec)
            self.api_conns.add(rec["conn"])

    def take_rule(self, rec):
        """The first scripted rule that matches the request, used up once."""
        with self.lock:
            now = time.time()
            for rule in list(self.rules):
                if "until" in rule and now >= float(rule["until"]):
                    self.rules.remove(rule)
                    continue
                if "path" in rule and rule["path"] != rec["path"]:
                    continue
                if "method" in rule and rule["method"] != rec["method"]:
                    continue
                if not rule.get("always"):
                    rule["times"] = rule.get("times", 1) - 1
                    if rule["times"] <= 0:
                        self.rules.remove(rule)
                return dict(rule)
        return None

    def say(self, line):
        with self.out_lock:
            print(line, flush=True)


# --- answers -----------------------------------------------------------------


def rule_reply(rule):
    """Builds the scripted answer that a rule describes."""
    reply = Reply(rule.get("status", 200))
    headers = rule.get("headers", {})
    reply.headers = list(headers.items()) if isinstance(headers, dict) else [
        tuple(h) for h in headers]
    if "envelope" in rule:
        env = rule["envelope"]
        reply.body = envelope(env.get("success", True), env.get("errors"),
                              json.dumps(env.get("response")))
        reply.headers.append(("Content-Type", "application/json"))
    elif "json" in rule:
        reply.body = json.dumps(rule["json"]).encode()
        reply.headers.append(("Content-Type", "application/json"))
    elif "size" in rule:
        reply.body = b"x" * int(rule["size"])
    else:
        reply.body = rule.get("body", "").encode("utf-8", "surrogateescape")
    if "location" in rule:
        reply.headers.append(("Location", rule["location"]))
        if "status" not in rule:
            reply.status = 302
    if rule.get("gzip"):
        reply.body = gzip.compress(reply.body, compresslevel=6)
        reply.headers.append(("Content-Encoding", "gzip"))
    reply.delay = float(rule.get("delay", 0))
    reply.drop = bool(rule.get("drop"))
    reply.truncate = bool(rule.get("truncate"))
    return reply


def first_query(query, key):
    values = urllib.parse.parse_qs(query, keep_blank_values=True).get(key)
    return values[0] if values else ""


def endpoint_reply(state, rec):
    """The API's own answers when no rule applies."""
    path, method = rec["path"], rec["method"]
    if path.endswith("/internal/services") and method == "GET":
        with state.lock:
            payload = state.services
        if payload is None:
            payload = json.dumps([default_service(
                first_query(rec["query"], "host_name"),
                first_query(rec["query"], "accountIdentifier"))],
                separators=(",", ":"))
        return json_reply(200, envelope(True, None, payload))
    if path.endswith("/internal/services/usage") and method == "POST":
        try:
            update = json.loads(rec["body"])
        except ValueError:
            return json_reply(400, envelope(False, ["Bad request"]))
        if state.args.print_beats and isinstance(update, dict):
            print_usage(state, rec, update)
        return json_reply(200, envelope(True))
    return json_reply(404, envelope(False, ["Not found"]))


def print_usage(state, rec, update):
    service = update.get("service") or {}
    if not isinstance(service, dict):
        service = {}
    state.say("%s %s service=%s id=%s host=%s account=%s" % (
        update.get("path"), time.strftime("%Y-%m-%dT%H:%M:%S"),
        json.dumps(service.get("name")), service.get("id"),
        json.dumps(service.get("host_name")),
        json.dumps(first_query(rec["query"], "accountIdentifier"))))


def control_reply(state, method, path, body):
    """The control interface under /_standin/."""
    name = path[len(CONTROL_PREFIX):]
    try:
        if method == "GET" and name == "requests":
            with state.lock:
                return json_reply(200, json.dumps(state.records).encode())
        if method == "GET" and name == "stats":
            with state.lock:
                stats = dict(state.stats, requests=len(state.records),
                             connections=len(state.api_conns))
            return json_reply(200, json.dumps(stats).encode())
        if method == "POST" and name == "rules":
            rules = json.loads(body)
            rules = rules if isinstance(rules, list) else [rules]
            if not all(isinstance(r, dict) for r in rules):
                raise ValueError("a rule must be a JSON object")
            with state.lock:
                state.rules.extend(rules)
            return json_reply(200, b'{"ok":true}')
        if method == "POST" and name == "services":
            json.loads(body)  # must be JSON; served verbatim
            with state.lock:
                state.services = body.decode()
            return json_reply(200, b'{"ok":true}')
        if method == "POST" and name == "reset":
            state.reset()
            return json_reply(200, b'{"ok":true}')
    except ValueError as e:
        return json_reply(400, json.dumps({"error": str(e)}).encode())
    return json_reply(404, b'{"error":"unknown control request"}')


def answer(state, conn, method, target, headers, body, proxied):
    """Records one request and decides its answer."""
    if target.startswith("http://") or target.startswith("https://"):
        proxied = proxied or "forward"
        split = urllib.parse.urlsplit(target)
        path, query = split.path or "/", split.query
    else:
        path, _, query = target.partition("?")
    if path.startswith(CONTROL_PREFIX) and not proxied:
        return control_reply(state, method, path, body)
    rec = {
        "conn": conn["id"], "tls": conn["tls"], "proto": conn["proto"],
        "proxied": proxied, "method": method, "target": target,
        "path": path, "query": query, "headers": headers,
        "body": body.decode("utf-8", "replace"), "time": time.time(),
    }
    state.record(rec)
    if state.args.verbose:
        state.say("%s %s %s" % (conn["proto"], method, target))
    rule = state.take_rule(rec)
    return rule_reply(rule) if rule else endpoint_reply(state, rec)


# --- HTTP/1.1 ------------------------------------------------------------------


class Http1:
    """Serves HTTP/1.1 requests on one connection until it closes."""

    def __init__(self, state, sock, conn):
        self.state, self.sock, self.conn = state, sock, conn
        self.rfile = sock.makefile("rb")

    def serve(self):
        while True:
            line = self.rfile.readline(65537)
            if not line:
                return
            if line in (b"\r\n", b"\n"):
                continue
            parts = line.decode("latin-1").strip().split()
            if len(parts) != 3:
                return self.bad()
            method, target, version = parts
            headers = self.read_headers()
            if headers is None:
                return self.bad()
            if method == "CONNECT":
                return self.tunnel(target, headers)
            body = self.read_body(headers)
            if body is None:
                return self.bad()
            reply = answer(self.state, self.conn, method, target, headers, body,
                           self.conn.get("via"))
            close = header(headers, "connection").lower() == "close" or \
                version == "HTTP/1.0"
            if not self.send(reply, method) or close:
                return

    def read_headers(self):
        headers = []
        while True:
            line = self.rfile.readline(65537)
            if not line:
                return None
            if line in (b"\r\n", b"\n"):
                return headers
            name, sep, value = line.decode("latin-1").partition(":")
            if not sep:
                return None
            headers.append([name, value.strip()])

    def read_body(self, headers):
        if header(headers, "transfer-encoding").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                chunk = self.rfile.read(size + 2)
                if size == 0:
                    return body
                body += chunk[:-2]
        length = header(headers, "content-length")
        return self.rfile.read(int(length)) if length else b""

    def tunnel(self, target, headers):
        self.state.record({
            "conn": self.conn["id"], "tls": self.conn["tls"],
            "proto": self.conn["proto"], "proxied": None, "method": "CONNECT",
            "target": target, "path": "", "query": "", "headers": headers,
            "body": "", "time": time.time()})
        self.sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        # The tunnel leads back into this server, whatever host it names.
        serve_connection(self.state, self.sock, self.conn["id"],
                         via="CONNECT " + target)

    def send(self, reply, method):
        if reply.delay:
            time.sleep(reply.delay)
        if reply.drop:
            self.sock.shutdown(socket.SHUT_RDWR)
            return False
        try:
            phrase = http.HTTPStatus(reply.status).phrase
        except ValueError:
            phrase = "Status"
        length = len(reply.body) + (100 if reply.truncate else 0)
        head = "HTTP/1.1 %d %s\r\n" % (reply.status, phrase)
        for name, value in reply.headers:
            head += "%s: %s\r\n" % (name, value)
        head += "Content-Length: %d\r\n\r\n" % length
        # Head and body in one write: two small writes would wait on the
        # peer's delayed acknowledgement (about 40 ms over TLS).
        data = head.encode("latin-1")
        if method != "HEAD":
            data += reply.body
        self.sock.sendall(data)
        if reply.truncate:
            self.sock.shutdown(socket.SHUT_RDWR)
            return False
        return True

    def bad(self):
        self.sock.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                          b"Connection: close\r\n\r\n")


def header(headers, name):
    for n, v in headers:
        if n.lower() == name:
            return v
    return ""


# --- HTTP/2 --------------------------------------------------------------------


class Http2:
    """Serves HTTP/2 streams on one TLS connection, one at a time."""

    def __init__(self, state, sock, conn):
        import h2.config
        import h2.connection
        self.state, self.sock, self.conn = state, sock, conn
        config = h2.config.H2Configuration(client_side=False,
                                           header_encoding="utf-8")
        self.h2 = h2.connection.H2Connection(config=config)
        self.streams = {}
        self.ended = []

    def serve(self):
        self.h2.initiate_connection()
        self.flush()
        while self.pump():
            while self.ended:
                if not self.respond(self.ended.pop(0)):
                    return

    def pump(self):
        """Reads once from the socket and handles the events; False at the end."""
        import h2.events as ev
        data = self.sock.recv(65536)
        if not data:
            return False
        for event in self.h2.receive_data(data):
            if isinstance(event, ev.RequestReceived):
                self.streams[event.stream_id] = [event.headers, b""]
            elif isinstance(event, ev.DataReceived):
                self.streams[event.stream_id][1] += event.data
                self.h2.acknowledge_received_data(
                    event.flow_controlled_length, event.stream_id)
            elif isinstance(event, ev.StreamEnded):
                self.ended.append(event.stream_id)
            elif isinstance(event, ev.ConnectionTerminated):
                return False
        self.flush()
        return True

    def respond(self, stream_id):
        raw, body = self.streams.pop(stream_id)
        pseudo = {n: v for n, v in raw if n.startswith(":")}
        headers = [[n, v] for n, v in raw if not n.startswith(":")]
        reply = answer(self.state, self.conn, pseudo.get(":method", ""),
                       pseudo.get(":path", ""), headers, body, None)
        if reply.delay:
            time.sleep(reply.delay)
        if reply.drop:
            self.sock.shutdown(socket.SHUT_RDWR)
            return False
        out = [(":status", str(reply.status))] + [
            (n.lower(), v) for n, v in reply.headers]
        out.append(("content-length", str(len(reply.body))))
        self.h2.send_headers(stream_id, out, end_stream=not reply.body)
        self.flush()
        return self.send_body(stream_id, reply.body)

    def send_body(self, stream_id, body):
        while body:
            window = min(self.h2.local_flow_control_window(stream_id),
                         self.h2.max_outbound_frame_size)
            if window <= 0:
                if not self.pump():
                    return False
                continue
            chunk, body = body[:window], body[window:]
            self.h2.send_data(stream_id, chunk, end_stream=not body)
            self.flush()
        return True

    def flush(self):
        data = self.h2.data_to_send()
        if data:
            self.sock.sendall(data)


# --- connections ---------------------------------------------------------------


def serve_connection(state, sock, conn_id, via=None):
    """Serves one connection, plain or TLS as its first byte tells."""
    first = sock.recv(1, socket.MSG_PEEK)
    if not first:
        return
    conn = {"id": conn_id, "tls": False, "proto": "HTTP/1.1", "via": via}
    if first[0] == 0x16 and state.tls_context:
        try:
            sock = state.tls_context.wrap_socket(sock, server_side=True)
        except (ssl.SSLError, OSError):
            state.count("tls_failures")
            return
        state.count("tls_handshakes")
        if sock.session_reused:
            state.count("tls_resumed")
        conn["tls"] = True
        if sock.selected_alpn_protocol() == "h2":
            conn["proto"] = "HTTP/2"
            return Http2(state, sock, conn).serve()
    Http1(state, sock, conn).serve()


def handle(state, sock):
    conn_id = state.count("accepted")
    try:
        serve_connection(state, sock, conn_id)
    except (OSError, ValueError):
        pass  # the peer went away or spoke nonsense; nothing to tell
    except Exception as e:  # keep the server up whatever one connection does
        print("standin: connection %d: %r" % (conn_id, e), file=sys.stderr)
    finally:
        try:
            sock.close()
        except OSError:
            pass


def make_pki(directory, names):
    """Makes a throwaway CA and a server certificate in `directory` unless present."""
    ca, server = os.path.join(directory, "ca.pem"), os.path.join(
        directory, "server.pem")
    if os.path.exists(ca) and os.path.exists(server):
        return
    os.makedirs(directory, exist_ok=True)

    def run(*argv):
        subprocess.run(["openssl"] + list(argv), cwd=directory, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    # A name of its own, so that two test CAs never look like one to a verifier.
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.tmp",
        "-days", "2", "-subj", "/CN=thrum stand-in test CA " + os.urandom(6).hex(),
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr",
        "-subj", "/CN=thrum stand-in")
    sans = ["IP:127.0.0.1"] + ["DNS:" + n for n in names]
    with open(os.path.join(directory, "server.ext"), "w") as f:
        f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"
                % ",".join(sans))
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.tmp", "-CAkey",
        "ca.key", "-CAcreateserial", "-out", "server.pem", "-days", "2",
        "-extfile", "server.ext")
    # The CA also in a hashed certificate directory, for SSL_CERT_DIR.
    os.makedirs(os.path.join(directory, "certs"), exist_ok=True)
    with open(os.path.join(directory, "ca.tmp"), "rb") as src, open(
            os.path.join(directory, "certs", "ca.pem"), "wb") as dst:
        dst.write(src.read())
    run("rehash", "certs")
    os.replace(os.path.join(directory, "ca.tmp"), ca)


def tls_context(args):
    make_pki(args.tls_dir, args.cert_name or DEFAULT_CERT_NAMES)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(args.tls_dir, "server.pem"),
                        os.path.join(args.tls_dir, "server.key"))
    ctx.set_alpn_protocols(["h2", "http/1.1"] if args.http2 else ["http/1.1"])
    return ctx


def exit_on_stdin_eof():
    while sys.stdin.buffer.read(4096):
        pass
    os._exit(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls-dir", help="serve TLS too; CA and certificate here")
    parser.add_argument("--cert-name", action="append",
                        help="a DNS name for the server certificate (repeatable)")
    parser.add_argument("--http2", action="store_true",
                        help="offer HTTP/2 during the TLS handshake")
    parser.add_argument("--services", help="file with the lookup payload (JSON)")
    parser.add_argument("--print-beats", action="store_true",
                        help="print each usage update received on stdout")
    parser.add_argument("--verbose", action="store_true",
                        help="print each request line on stdout")
    parser.add_argument("--exit-on-eof", action="store_true",
                        help="exit when standard input reaches its end")
    parser.add_argument("--make-pki", metavar="DIR",
                        help="only make the CA and certificate in DIR, then exit")
    args = parser.parse_args()
    if args.make_pki:
        make_pki(args.make_pki, args.cert_name or DEFAULT_CERT_NAMES)
        return

    state = State(args)
    state.tls_context = tls_context(args) if args.tls_dir else None
    if args.services:
        with open(args.services, "rb") as f:
            text = f.read()
        json.loads(text)
        state.services = text.decode()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(64)
    if args.exit_on_eof:
        threading.Thread(target=exit_on_stdin_eof, daemon=True).start()
    state.say(str(listener.getsockname()[1]))
    while True:
        sock, _ = listener.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=handle, args=(state, sock), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
