#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""sprint-view's command line, and the server under load and under hostile
requests.

    server_test.py PROGRAM EXAMPLES-DIR

Serves the samples and a copy that is then deleted, and checks: the page,
its files and the answers carry the content security policy; requests
without the token, with a wrong one or with path tricks get 404 and
nothing of any file; a Host other than the server's own gets 403; bad
parameters and numbers out of range get 400; malformed requests, huge
request lines and headers, floods of header lines, clients that stall,
trickle a byte a second or sit idle by the hundred, or go away
mid-answer leave the server serving, a real request answered at once;
many requests at once are all answered; a vanished file is an error for
the page and on standard error; the memory stays bounded; SIGTERM stops
it cleanly.  The command line: a port in use and a bad --listen refused
with their cause, --listen 0.0.0.0 printing an address that works, and
--open handing the browser a file of mode 0600 rather than the address.
"""
import concurrent.futures
import http.client
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from viewer_run import Results, Viewer  # noqa: E402


def raw(viewer, data, read=True, timeout=10):
    """Sends bytes on a new connection; what came back (b"" if closed)."""
    s = socket.create_connection((viewer.host, viewer.port), timeout=timeout)
    try:
        s.sendall(own_host(viewer, data))
        if not read:
            return b""
        chunks = []
        while True:
            try:
                b = s.recv(65536)
            except (ConnectionResetError, socket.timeout):
                break
            if not b:
                break
            chunks.append(b)
        return b"".join(chunks)
    except (BrokenPipeError, ConnectionResetError):
        return b""
    finally:
        s.close()


def own_host(viewer, data):
    """The request with "Host: x" naming the server as a browser does."""
    return data.replace(b"Host: x\r\n", b"Host: %s:%d\r\n" % (viewer.host.encode(), viewer.port))


def status_of(reply):
    try:
        return int(reply.split(b" ", 2)[1])
    except (IndexError, ValueError):
        return 0


def usage(program, t, work, examples):
    """The command line: usage errors exit 2, a server that cannot start 1."""
    empty = os.path.join(work, "empty")
    os.mkdir(empty)
    # A port another process listens on (with SO_REUSEPORT, which would
    # let a second listener in beside it).
    held = socket.socket()
    held.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    held.bind(("127.0.0.1", 0))
    held.listen(1)
    held_port = held.getsockname()[1]
    cases = [
        ([], 2, "no document given"), (["--port", "0", "x.spt"], 2, "not a port number"),
        (["--port=65536", "x.spt"], 2, "not a port number"), (["--bogus", "x.spt"], 2, "unrecognized option"),
        (["--open=yes", "x.spt"], 2, "doesn't allow an argument"), (["--font", "wide", "x.spt"], 2, "unknown font"),
        (["--listen"], 2, "requires an argument"), ([empty], 1, "no *.spt documents"),
        (["--listen", "192.0.2.1", "x.spt"], 1, "cannot listen on 192.0.2.1: Cannot assign requested address"),
        (["--listen", "no-such-host.invalid", "x.spt"], 1, "cannot listen on no-such-host.invalid: "),
        (["--listen", "127.0.0.1", "--port", str(held_port), "x.spt"], 1,
         "cannot listen on 127.0.0.1:%d: Address already in use" % held_port),
        (["--help"], 0, "Usage: sprint-view"),
        (["--version"], 0, "sprint-view "),
    ]
    for args, status, text in cases:
        r = subprocess.run([program, *args], capture_output=True, timeout=30,
                           env=dict(os.environ, XDG_CACHE_HOME=os.path.join(work, "cache")))
        out = (r.stdout + r.stderr).decode(errors="replace")
        t.check(r.returncode == status and text in out, "sprint-view %s: exit %d, '%s'" % (" ".join(args), status, text),
                (r.returncode, out[-200:]))
    held.close()

    # --listen 0.0.0.0: the address printed is one that answers, and so do
    # the machine's own names; --open: xdg-open gets a file of mode 0600
    # that holds the address, never the address itself.
    bin_dir = os.path.join(work, "bin")
    os.mkdir(bin_dir)
    record = os.path.join(work, "xdg-open.txt")
    with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
        f.write("#!/bin/sh\nstat -c %%a \"$1\" > %s\necho \"$@\" >> %s\ncat \"$1\" >> %s\n" %
                (record, record, record))
    os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
    letter = os.path.join(examples, "letter.spt")
    v = Viewer(program, [letter], extra=["--listen", "0.0.0.0", "--open"],
               env={"PATH": bin_dir + ":" + os.environ.get("PATH", "")})
    try:
        status, _, _ = v.get("api/docs")
        t.check(v.host != "0.0.0.0" and status == 200, "--listen 0.0.0.0 prints an address that answers",
                v.address)
        c = http.client.HTTPConnection("127.0.0.1", v.port, timeout=10)
        c.request("GET", "/%s/api/docs" % v.token)
        t.check(c.getresponse().status == 200, "and the loopback address answers too")
        c.close()
        deadline = time.time() + 10
        while time.time() < deadline and not os.path.exists(record):
            time.sleep(0.05)
        time.sleep(0.2)
        lines = open(record).read().split("\n") if os.path.exists(record) else ["", ""]
        t.check(lines[0] == "600" and v.token not in lines[1] and lines[1].endswith(".html") and
                v.token in "".join(lines[2:]),
                "--open gives xdg-open a file of mode 0600 that holds the address", lines[:2])
        opened = lines[1]
    finally:
        v.stop()
    t.check(not os.path.exists(opened), "the file is removed when the server stops", opened)


def main():
    program, examples = sys.argv[1], sys.argv[2]
    t = Results()
    work = tempfile.mkdtemp(prefix="sprint-view-test.")
    usage(program, t, work, examples)
    vanishing = os.path.join(work, "vanishing.spt")
    shutil.copy(os.path.join(examples, "letter.spt"), vanishing)
    # A FIFO is no document to show: refused at once, never waited on or
    # copied (the index and the page read a document again by its name).
    pipe = os.path.join(work, "pipe.spt")
    os.mkfifo(pipe)
    secret = os.path.join(work, "secret.txt")
    with open(secret, "w") as f:
        f.write("SECRET-CONTENTS\n")
    v = Viewer(program, [examples, vanishing, pipe])
    try:
        run(v, t, vanishing)
    finally:
        rc = v.stop()
        errors = v.errors()
        shutil.rmtree(work, ignore_errors=True)
    t.check(rc == 0, "SIGTERM stops the server with status 0", rc)
    t.check("vanishing.spt" in errors and "cannot open" in errors,
            "the vanished file is reported on standard error", errors[-300:])
    t.check("Sanitizer" not in errors and "runtime error" not in errors,
            "no sanitizer report (no leak, in the sanitize build)", errors[-2000:])
    return t.finish()


def run(v, t, vanishing):
    # --- the page and the policy --------------------------------------
    status, headers, body = v.get("")
    policy = headers.get("Content-Security-Policy", "")
    t.check(status == 200 and b'<script src="app.js"' in body, "the page is served")
    t.check("script-src 'self'" in policy and "default-src 'none'" in policy and "unsafe-inline" not in
            policy.replace("style-src-attr 'unsafe-inline'", ""), "the page's policy allows its own script only",
            policy)
    t.check(b"<script>" not in body and b"onload" not in body, "no inline script in the page")
    for name, kind in [("app.js", "text/javascript"), ("app.css", "text/css"), ("doc.css", "text/css"),
                       ("doc.css?hidden=1", "text/css"), ("api/docs", "application/json")]:
        status, headers, body = v.get(name)
        t.check(status == 200 and headers.get("Content-Type", "").startswith(kind) and
                headers.get("Content-Security-Policy") == policy and headers.get("X-Content-Type-Options") == "nosniff",
                "%s: served as %s with the policy" % (name, kind), (status, headers))
    _, docs = v.json("api/docs")
    names = [d["name"] for d in docs["docs"]]
    t.check(names == ["codepage.spt", "letter.spt", "notes.spt", "table.spt", "vanishing.spt", "pipe.spt"],
            "a folder gives its *.spt files in order, then the files named", names)
    try:
        status, _, body = v.get("api/doc/5/info?build=1", timeout=10)
        info = json.loads(body)
    except OSError as e:
        status, info = None, {"error": "no answer: %s" % e}
    t.check(status == 200 and "not a regular file" in info.get("error", ""), "a FIFO is refused at once",
            info)

    # --- the token ------------------------------------------------------
    base = "http://%s:%d" % (v.host, v.port)
    wrong = [
        "/", "/api/docs", "/x/api/docs", "/" + v.token[:-1] + "/api/docs",
        "/" + v.token[:-1] + ("A" if v.token[-1] != "A" else "B") + "/api/docs",
        "/" + v.token + "x/api/docs", "/" + v.token.upper() + "/api/docs", "//" + v.token + "/api/docs",
        "/%s/../%s/api/docs" % ("x", v.token),
    ]
    for path in wrong:
        c = http.client.HTTPConnection(v.host, v.port, timeout=10)
        c.request("GET", path)
        r = c.getresponse()
        body = r.read()
        c.close()
        t.check(r.status == 404 and b".spt" not in body and len(body) < 100,
                "without the right token: 404 and nothing (%s)" % path[:30], (r.status, body[:80]))
    status = status_of(raw(v, ("GET /%s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % v.token).encode()))
    t.check(status == 302, "the address without its last slash is sent to the page", status)

    # --- path tricks and bad parameters ----------------------------------
    tricks = [
        "../../../../etc/passwd", "%2e%2e/%2e%2e/%2e%2e/etc/passwd", "..%2f..%2f..%2fetc%2fpasswd",
        "api/doc/0/../../../../../etc/passwd", "api/doc/-1/info", "api/doc/6/info", "api/doc/99/info",
        "api/doc/0x1/info", "api/doc/1.0/info", "api/doc//info",
        "api/doc/18446744073709551617/info", "api/doc/0/info/extra", "api/doc/0/secret.txt",
        "api/doc/0/window/../../../etc/passwd", "web/app.js", "./app.js", "app.js/", "index.html%00.js",
        "api/file?path=/etc/passwd", "api/doc/0/window?path=/etc/passwd", "api/doc/0/chunks?at=0",
    ]
    for path in tricks:
        status, _, body = v.get(path)
        t.check(status in (0, 400, 404) and b"root:" not in body and b"SECRET" not in body,
                "path trick refused: %s" % path, (status, body[:80]))
    for query in ["at=-1", "at=1e3", "at=4294967296", "at=99999999999999999999999", "at=0&from=0", "",
                  "before=x", "from=%00", "page=0", "page=-1", "page=4294967296", "page=1&at=0"]:
        status, _, body = v.get("api/doc/1/window?" + query)
        t.check(status == 400, "bad place refused: '%s'" % query, (status, body[:80]))
    for query in ["q=&at=0&dir=next", "q=a&at=0&dir=up", "q=a&at=x&dir=next",
                  "q=%s&at=0&dir=next" % ("a" * 257), "q=a&dir=next", "q=a&at=0&skip=4294967296&dir=next",
                  "q=a&at=0&start=-1&dir=prev"]:
        status, _, _ = v.get("api/doc/1/find?" + query)
        t.check(status == 400, "bad search refused: '%s'" % query[:40], status)
    status, body = v.json("api/doc/1/window?from=4294967295")
    t.check(status == 200 and body["last"] and len(body["pieces"]) == 1,
            "a place past the end gives the last piece", (status, body.get("pieces", "")[:1]))

    # --- Host: only the server's own names -------------------------------
    for host, want in [("127.0.0.1:%d" % v.port, 200), ("localhost:%d" % v.port, 200),
                       ("LOCALHOST:%d" % v.port, 200), ("evil.example:%d" % v.port, 403),
                       ("127.0.0.1.evil.example:%d" % v.port, 403), ("127.0.0.1:1", 403), ("", 403)]:
        reply = raw(v, ("GET /%s/api/docs HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" %
                        (v.token, host)).encode())
        t.check(status_of(reply) == want and (want == 200 or b"docs" not in reply),
                "Host '%s': %d" % (host, want), reply[:60])
    reply = raw(v, ("GET /%s/api/docs HTTP/1.1\r\nConnection: close\r\n\r\n" % v.token).encode())
    t.check(status_of(reply) == 403, "no Host: 403", reply[:60])

    # --- malformed requests ----------------------------------------------
    garbage = [
        b"\x00\x01\x02\r\n\r\n", b"GET\r\n\r\n", b"GET / HTTP/9.9\r\n\r\n", b"\r\n\r\n\r\n",
        b"GET /" + v.token.encode() + b"/ HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
        b"POST /" + v.token.encode() + b"/api/docs HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + b"x" * 1000,
        b"GET /" + v.token.encode() + b"/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        b"GET http://evil/etc/passwd HTTP/1.1\r\nHost: evil\r\n\r\n",
        b"GET /" + v.token.encode() + b"/api/docs HTTP/1.1\r\nHost: x\r\nRange: bytes=99999999-\r\n\r\n",
    ]
    long_line = b"GET /" + v.token.encode() + b"/" + b"a" * 100000 + b" HTTP/1.1\r\nHost: x\r\n\r\n"
    huge_header = b"GET /" + v.token.encode() + b"/api/docs HTTP/1.1\r\nHost: x\r\nX-A: " + b"a" * 200000 + b"\r\n\r\n"
    flood = b"GET /" + v.token.encode() + b"/api/docs HTTP/1.1\r\nHost: x\r\n" + b"X-F: 0123456789\r\n" * 200000 + b"\r\n"
    # All at once: each waits for the server's read timeout (5 s).
    before = v.rss_kib()
    with concurrent.futures.ThreadPoolExecutor(len(garbage) + 3) as pool:
        replies = list(pool.map(lambda data: raw(v, data, timeout=30), garbage + [long_line, huge_header, flood]))
    after = v.rss_kib()
    for data, reply in zip(garbage, replies):
        t.check(b"root:" not in reply and b"SECRET" not in reply and (reply == b"" or status_of(reply) in
                (200, 206, 400, 403, 404, 405, 413, 416, 501)), "malformed request answered safely: %r" % data[:40],
                reply[:80])
    t.check(status_of(replies[-3]) in (0, 400, 414), "a 100 KB request line is refused", replies[-3][:80])
    t.check(status_of(replies[-2]) in (0, 400, 431), "a 200 KB header line is refused", replies[-2][:80])
    # A request may send 64 KiB at most: a flood of header lines is cut
    # there, before the library has kept more than those.
    t.check(status_of(replies[-1]) in (0, 400, 431) and after - before < 8 * 1024,
            "a flood of 200,000 header lines is cut short (memory +%d KiB)" % (after - before), replies[-1][:80])
    status, _, _ = v.get("api/docs")
    t.check(status == 200 and v.process.poll() is None, "and the server goes on")

    # --- clients that stall or go away -----------------------------------
    stalled = []
    for _ in range(4):
        s = socket.create_connection((v.host, v.port))
        s.sendall(own_host(v, b"GET /" + v.token.encode() + b"/api/docs HTTP/1.1\r\nHost: x\r\n"))  # never ends
        stalled.append(s)
    gone = 0
    for i in range(40):
        s = socket.create_connection((v.host, v.port))
        s.sendall(own_host(v, ("GET /%s/api/doc/%d/window?at=0 HTTP/1.1\r\nHost: x\r\n\r\n" %
                               (v.token, i % 4)).encode()))
        if i % 2:
            s.recv(10)
        # Reset, not a clean close: the answer meets a closed connection.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
        gone += 1
    status, _, _ = v.get("api/docs", timeout=10)
    t.check(status == 200, "serves on while 4 clients stall and %d went away mid-answer" % gone, status)
    for s in stalled:
        s.close()

    # --- slow and idle clients: 20 that trickle a byte a second, 200 that
    # send nothing; a real request is answered at once all the while, and
    # a request not sent whole within the header deadline (5 s) is closed.
    request = own_host(v, ("GET /%s/api/docs HTTP/1.1\r\nHost: x\r\n\r\n" % v.token).encode())
    idle = [socket.create_connection((v.host, v.port)) for _ in range(200)]
    tricklers = [socket.create_connection((v.host, v.port)) for _ in range(20)]
    stop = threading.Event()

    def trickle():
        for k in range(len(request) - 4):   # never the end of the headers
            if stop.wait(1.0):
                return
            for s in tricklers:
                try:
                    s.send(request[k:k + 1])
                except OSError:
                    pass

    trickler = threading.Thread(target=trickle)
    trickler.start()
    slowest = 0.0
    for _ in range(10):
        time.sleep(0.5)
        t0 = time.time()
        status, _, _ = v.get("api/docs", timeout=20)
        slowest = max(slowest, time.time() - t0)
        if status != 200:
            break
    t.check(status == 200 and slowest < 1.0,
            "20 trickling and 200 idle connections: a real request answered in %.3f s at most" % slowest,
            status)
    time.sleep(2.5)   # past the header deadline of the tricklers
    closed = 0
    for s in tricklers:
        s.settimeout(2)
        try:
            closed += s.recv(100) == b""
        except (socket.timeout, ConnectionResetError):
            closed += 0
    t.check(closed == len(tricklers), "a request not whole within its deadline is closed (%d of %d)" %
            (closed, len(tricklers)))
    stop.set()
    trickler.join()
    for s in idle + tricklers:
        s.close()

    # --- many requests at once --------------------------------------------
    failures = []
    answered = [0]
    lock = threading.Lock()

    def client(k):
        c = http.client.HTTPConnection(v.host, v.port, timeout=60)
        for i in range(25):
            doc = (k + i) % 4
            path = ["api/doc/%d/window?at=%d" % (doc, (k * 977 + i * 131) % 4000),
                    "api/doc/%d/info" % doc, "api/doc/%d/find?q=e&at=0&skip=%d&dir=next" % (doc, i % 3),
                    "app.js", "api/doc/%d/window?before=%d" % (doc, 100 + i % 3)][i % 5]
            try:
                c.request("GET", "/%s/%s" % (v.token, path))
                r = c.getresponse()
                body = r.read()
                ok = r.status == 200 and (not path.startswith("api") or json.loads(body) is not None)
            except (OSError, http.client.HTTPException, ValueError) as e:
                ok, body = False, repr(e).encode()
                c.close()
                c = http.client.HTTPConnection(v.host, v.port, timeout=60)
            with lock:
                if ok:
                    answered[0] += 1
                else:
                    failures.append((path, body[:80]))
        c.close()

    threads = [threading.Thread(target=client, args=(k,)) for k in range(48)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    t.check(not failures and answered[0] == 48 * 25, "48 clients at once: %d requests answered" % answered[0],
            failures[:3])

    # --- a vanished file ----------------------------------------------------
    status, info = v.json("api/doc/4/info")
    t.check(status == 200 and "error" not in info and info["size"] > 0, "the copy is served", info)
    os.unlink(vanishing)
    status, info = v.json("api/doc/4/info")
    t.check("error" in info and "cannot open" in info["error"], "a vanished file is an error for the page", info)
    status, body = v.json("api/doc/4/window?at=0")
    t.check(status == 500 and "error" in body, "its windows are an error too", (status, body))
    status, _, _ = v.get("api/doc/1/window?at=0")
    t.check(status == 200 and v.process.poll() is None, "and the server goes on")


if __name__ == "__main__":
    sys.exit(main())
