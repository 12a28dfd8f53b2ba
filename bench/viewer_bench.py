#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Figures of sprint-view on a large document.

    bench/viewer_bench.py [--pin CPU] [--find-cpus LIST] VIEWER DOCUMENT [CONVERTER]
    bench/viewer_bench.py --make-lf DOCUMENT SIZE-MIB

Starts the viewer with an empty cache and measures, over HTTP on the
loopback interface (what the page's script asks for):
  - the first screen: from the start of the program to the answer for the
    window at position 0, while the index is being built;
  - a cold jump: the window at 99.9 % right after the start, before the
    index has reached it (answered at once, marked not exact), and the
    time until the same request is answered exactly;
  - the index's build time (until the page is told it is complete), the
    number of its points and the size of its cache file;
  - once indexed: the window at the start, the middle, 99.9 % and the end
    (median and worst of 30 each, in alternation);
  - a search for a word in the document's last paragraph, from the start
    (the requests the page makes, until the hit);
  - the same document opened again (the index from the cache): first
    screen and the window at 99.9 %;
  - the server's peak memory (VmHWM) over all of it, and what it is at
    the end: anonymous memory (the heap, the stacks) and file-backed pages
    (the program and its libraries; the document is read with pread, not
    mapped);
  - the baselines in the same run: `grep -c` of the word (the document
    read from the page cache), and with CONVERTER (sprint-convert)
    `sprint-convert --chunks DOCUMENT` (a reading chunk by chunk from the
    start, printing the index) and `sprint-convert --to text` (the filter
    reading the whole file on, with the text renderer).
--pin runs the viewer and the baselines on that one CPU; find then has one
CPU for its threads, unless --find-cpus gives the viewer those CPUs (a
list as taskset takes it) once the index is built, for the search.

--make-lf writes a document of SIZE MiB whose lines end in LF alone (a
text-mode copy: one paragraph), words and tabs, with the word of the search
in its last line.
"""
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

WORD = "quetzalcoatl"


def make_lf(path, mib):
    rnd = random.Random(21)
    words = b"alpha beta gamma delta epsilon zeta eta theta iota kappa lambda".split()
    block = []
    for _ in range(4000):
        line = b" ".join(rnd.choice(words) for _ in range(rnd.randint(3, 14)))
        block.append(b"\t" + line if rnd.random() < 0.1 else line)
    block = b"\n".join(block) + b"\n"
    with open(path, "wb") as f:
        left = mib << 20
        while left > len(block):
            f.write(block)
            left -= len(block)
        f.write(b"A last note: Quetzalcoatl.\n")


def main():
    args = sys.argv[1:]
    if args and args[0] == "--make-lf":
        make_lf(args[1], int(args[2]))
        return
    pin, find_cpus = None, None
    while args and args[0] in ("--pin", "--find-cpus"):
        if args[0] == "--pin":
            pin = args[1]
        else:
            find_cpus = args[1]
        args = args[2:]
    viewer, document = args[0], args[1]
    prefix = ["taskset", "-c", pin] if pin else []
    cache = tempfile.mkdtemp(prefix="viewer-bench-cache.")
    try:
        run(prefix, viewer, document, cache, find_cpus)
    finally:
        shutil.rmtree(cache, ignore_errors=True)
    size = os.path.getsize(document)

    def baseline(name, command):
        t = time.perf_counter()
        subprocess.run(prefix + command, stdout=subprocess.DEVNULL, check=True)
        took = time.perf_counter() - t
        print("baseline: %s: %.2f s (%.0f MB/s)" % (name, took, size / took / 1e6))

    baseline("grep -c of the word", ["grep", "-c", "-i", WORD, document])
    if len(args) > 2:
        baseline("sprint-convert --chunks", [args[2], "--chunks", document])
        baseline("sprint-convert --to text", [args[2], "--to", "text", "-o", "/dev/null", document])


def start(prefix, viewer, document, cache):
    t0 = time.perf_counter()
    p = subprocess.Popen(prefix + [viewer, document], stdout=subprocess.PIPE,
                         env=dict(os.environ, XDG_CACHE_HOME=cache))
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
            if key in ("VmHWM", "VmRSS", "RssAnon", "RssFile"):
                figures[key] = int(line.split()[1]) / 1024
    return figures


def memory_line(what, m):
    return ("%s: peak %.1f MiB; at the end %.1f MiB, of it anonymous %.1f MiB, file-backed %.1f MiB" %
            (what, m["VmHWM"], m["VmRSS"], m["RssAnon"], m["RssFile"]))


def window_bytes(answer):
    return len(json.dumps(answer))


def run(prefix, viewer, document, cache, find_cpus):
    size = os.path.getsize(document)
    print("document: %s, %.0f MiB" % (os.path.basename(document), size / 2**20))
    p, address, t0 = start(prefix, viewer, document, cache)
    _, first = timed(address, "api/doc/0/window?at=0")
    print("first screen (program start to the window at 0): %.3f s, %d pieces, %.0f KiB of JSON" %
          (time.perf_counter() - t0, len(first["pieces"]), window_bytes(first) / 1024))
    late = size * 999 // 1000
    cold, answer = timed(address, "api/doc/0/window?at=%d" % late)
    print("cold jump to 99.9 %%: %.1f ms, exact: %s, indexed then %.0f MiB" %
          (1000 * cold, answer["exact"], answer["indexed"] / 2**20))
    while not get(address, "api/doc/0/window?at=%d" % late)["exact"]:
        time.sleep(0.25)   # the page asks about so often
    print("the same place exact: %.2f s after the start" % (time.perf_counter() - t0))
    while not get(address, "api/doc/0/info?build=1")["complete"]:
        time.sleep(0.01)
    built = time.perf_counter() - t0
    info = get(address, "api/doc/0/info?build=1")
    files = [os.path.join(cache, "vs_spt", f) for f in os.listdir(os.path.join(cache, "vs_spt"))]
    index_size = sum(os.path.getsize(f) for f in files)
    print("index built: %.2f s after the start (%.0f MB/s), %d chunks, %d points, cache file %.0f KiB "
          "(%.3f %% of the document)" % (built, size / built / 1e6, info["chunks"], info["points"],
                                        index_size / 1024, 100.0 * index_size / size))

    places = {"start": 0, "middle": size // 2, "99.9 %": late, "end": size}
    times = {k: [] for k in places}
    largest = 0
    for _ in range(30):
        for name, at in places.items():
            took, answer = timed(address, "api/doc/0/window?at=%d" % at)
            times[name].append(took)
            largest = max(largest, window_bytes(answer))
    for name in places:
        print("window at %-7s once indexed: median %.1f ms, worst %.1f ms" %
              (name, 1000 * statistics.median(times[name]), 1000 * max(times[name])))
    print("largest window: %.0f KiB of JSON" % (largest / 1024))

    if find_cpus:
        subprocess.run(["taskset", "-a", "-p", "-c", find_cpus, str(p.pid)], stdout=subprocess.DEVNULL,
                       check=True)
    t = time.perf_counter()
    at, requests, wrapped, answer = 0, 0, False, {}
    while True:
        answer = get(address, "api/doc/0/find?q=%s&at=%d&start=0&dir=next%s" %
                     (WORD, at, "&wrapped=1" if wrapped else ""))
        requests += 1
        if "next" in answer:
            at, wrapped = answer["next"], answer["wrapped"]
            continue
        break
    print("find the word of the last paragraph from the start (CPUs %s): %.2f s (%d requests), %s" %
          (find_cpus or "as pinned", time.perf_counter() - t, requests, answer.get("hit")))
    print(memory_line("server memory", memory(p.pid)))
    p.terminate()
    p.wait()

    p, address, t0 = start(prefix, viewer, document, cache)
    timed(address, "api/doc/0/window?at=0")
    print("opened again, index from the cache: first screen %.3f s" % (time.perf_counter() - t0))
    took, answer = timed(address, "api/doc/0/window?at=%d" % late)
    print("opened again: window at 99.9 %% %.1f ms, exact: %s, cached: %s" %
          (1000 * took, answer["exact"], get(address, "api/doc/0/info?build=1")["cached"]))
    print(memory_line("server memory opened again", memory(p.pid)))
    p.terminate()
    p.wait()


if __name__ == "__main__":
    main()
