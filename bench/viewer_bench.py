#!/usr/bin/env python3
"""Figures of sprint-view on a large generated document.

    bench/viewer_bench.py VIEWER DOCUMENT [CONVERTER]

Starts the viewer with an empty cache and measures, over HTTP on the
loopback interface (what the page's script asks for):
  - the first screen: from the start of the program to the answer for the
    window at position 0, while the index is being built;
  - a jump to the middle before the index has reached it;
  - the index's build time (until the page is told it is complete), and
    the size of its cache file;
  - once indexed: the window of a screen at the start, the middle and the
    end (median and worst of 30 each, in alternation);
  - a search for the word in the document's last paragraph, from the start;
  - the same document opened again (the index from the cache): first screen
    and the window at the end;
  - the server's peak memory (VmHWM) and its memory at the end (VmRSS);
  - with CONVERTER (sprint-convert), the baseline of the index's build in
    the same run: `sprint-convert --chunks DOCUMENT`, which reads the
    document through the same way and prints the index instead.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request


def main():
    viewer, document = sys.argv[1], sys.argv[2]
    cache = tempfile.mkdtemp(prefix="viewer-bench-cache.")
    try:
        run(viewer, document, cache)
    finally:
        shutil.rmtree(cache, ignore_errors=True)
    if len(sys.argv) > 3:
        t = time.perf_counter()
        subprocess.run([sys.argv[3], "--chunks", document], stdout=subprocess.DEVNULL, check=True)
        print("baseline: sprint-convert --chunks of the same document: %.2f s" % (time.perf_counter() - t))


def start(viewer, document, cache):
    t0 = time.perf_counter()
    p = subprocess.Popen([viewer, document], stdout=subprocess.PIPE, env=dict(os.environ, XDG_CACHE_HOME=cache))
    address = p.stdout.readline().decode().strip()
    return p, address, t0


def get(address, path):
    with urllib.request.urlopen(address + path, timeout=120) as r:
        return json.loads(r.read())


def timed(address, path):
    t = time.perf_counter()
    answer = get(address, path)
    while answer.get("pending"):
        answer = get(address, path)
    return time.perf_counter() - t, answer


def memory(pid):
    figures = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key = line.split(":")[0]
            if key in ("VmHWM", "VmRSS"):
                figures[key] = int(line.split()[1]) // 1024
    return figures


def run(viewer, document, cache):
    size = os.path.getsize(document)
    print("document: %s, %.0f MiB" % (os.path.basename(document), size / 2**20))
    p, address, t0 = start(viewer, document, cache)
    _, first = timed(address, "api/doc/0/chunks?at=0")
    print("first screen (program start to the window at 0): %.3f s" % (time.perf_counter() - t0))
    jump, _ = timed(address, "api/doc/0/chunks?at=%d" % (size // 2))
    print("jump to the middle before the index reached it: %.3f s" % jump)
    while not get(address, "api/doc/0/info?build=1")["complete"]:
        time.sleep(0.01)
    built = time.perf_counter() - t0
    info = get(address, "api/doc/0/info?build=1")
    files = [os.path.join(cache, "vs_spt", f) for f in os.listdir(os.path.join(cache, "vs_spt"))]
    print("index built: %.2f s after the start, %d chunks, cache file %.1f MiB" %
          (built, info["chunks"], sum(os.path.getsize(f) for f in files) / 2**20))

    places = {"start": 0, "middle": size // 2, "end": size - 1}
    times = {k: [] for k in places}
    for _ in range(30):
        for name, at in places.items():
            times[name].append(timed(address, "api/doc/0/chunks?at=%d" % at)[0])
    for name in places:
        print("window at the %-6s once indexed: median %.1f ms, worst %.1f ms" %
              (name, 1000 * statistics.median(times[name]), 1000 * max(times[name])))
    print("end / start (medians): %.2f" % (statistics.median(times["end"]) / statistics.median(times["start"])))

    t = time.perf_counter()
    chunk, requests = 0, 0
    while True:
        answer = get(address, "api/doc/0/find?q=quetzalcoatl&from=%d&skip=0&dir=next" % chunk)
        requests += 1
        if "next" in answer:
            chunk = answer["next"]
            continue
        break
    print("find the word of the last paragraph from the start: %.2f s (%d requests), %s" %
          (time.perf_counter() - t, requests, answer))
    m = memory(p.pid)
    print("server memory: peak %d MiB, at the end %d MiB" % (m["VmHWM"], m["VmRSS"]))
    p.terminate()
    p.wait()

    p, address, t0 = start(viewer, document, cache)
    timed(address, "api/doc/0/chunks?at=0")
    print("opened again, index from the cache: first screen %.3f s" % (time.perf_counter() - t0))
    end, _ = timed(address, "api/doc/0/chunks?at=%d" % (size - 1))
    print("opened again: window at the end %.1f ms, cached: %s" % (1000 * end, get(address, "api/doc/0/info?build=1")["cached"]))
    m = memory(p.pid)
    print("server memory opened again: peak %d MiB" % m["VmHWM"])
    p.terminate()
    p.wait()


if __name__ == "__main__":
    main()
