# SPDX-License-Identifier: Apache-2.0
"""Starting and stopping sprint-view for the tests, and asking it things.

Viewer(program, paths) starts the server with a cache folder of its own
(or the one given), reads the address it prints and stops it with SIGTERM
at the end; get() asks one path below the address and returns the status,
the headers and the body.
"""
import http.client
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request


class Viewer:
    def __init__(self, program, paths, cache=None, extra=(), env=None):
        self.owned_cache = cache is None
        self.cache = cache or tempfile.mkdtemp(prefix="sprint-view-cache.")
        env = dict(os.environ, XDG_CACHE_HOME=self.cache, **(env or {}))
        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen([program, *extra, *paths], stdout=subprocess.PIPE,
                                        stderr=self.stderr, env=env)
        line = self.process.stdout.readline().decode().strip()
        if not line.startswith("http://"):
            self.process.kill()
            raise RuntimeError("sprint-view printed no address: %r, %s" % (line, self.errors()))
        self.address = line
        parts = urllib.parse.urlsplit(line)
        self.host, self.port = parts.hostname, parts.port
        self.token = parts.path.strip("/")

    def get(self, path, timeout=30):
        try:
            with urllib.request.urlopen(self.address + path, timeout=timeout) as r:
                return r.status, dict(r.headers), r.read()
        except urllib.error.HTTPError as e:
            return e.code, dict(e.headers), e.read()
        except (ConnectionError, http.client.HTTPException):
            return 0, {}, b""   # closed without an answer

    def json(self, path):
        status, _, body = self.get(path)
        return status, json.loads(body)

    def wait_indexed(self, doc, seconds=60):
        deadline = time.time() + seconds
        while time.time() < deadline:
            _, info = self.json("api/doc/%d/info?build=1" % doc)
            if info.get("complete") or info.get("error"):
                return info
            time.sleep(0.05)
        raise RuntimeError("the index of document %d was not built in %d s" % (doc, seconds))

    def errors(self):
        self.stderr.seek(0)
        return self.stderr.read().decode(errors="replace")

    def rss_kib(self):
        with open("/proc/%d/status" % self.process.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def stop(self):
        """SIGTERM; the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.owned_cache:
            shutil.rmtree(self.cache, ignore_errors=True)
        return self.process.returncode


class Results:
    """ok / not ok lines and the closing count."""

    def __init__(self):
        self.passed = self.failed = 0

    def check(self, condition, name, detail=""):
        if condition:
            self.passed += 1
            print("ok - " + name)
        else:
            self.failed += 1
            print("not ok - " + name + (": " + str(detail) if detail != "" else ""))
        return condition

    def finish(self):
        print("%d passed, %d failed" % (self.passed, self.failed))
        return 0 if self.failed == 0 and self.passed > 0 else 1
