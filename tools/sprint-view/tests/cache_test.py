#!/usr/bin/env python3
"""The chunk index in the cache, between sprint-view and sprint-convert.

    cache_test.py VIEWER CONVERTER EXAMPLES-DIR

The viewer builds the index of a copy of each sample and saves it under
$XDG_CACHE_HOME/vs_spt (mode 0700, files 0600); opened again it takes the
index from there.  sprint-convert --chunk N gives the same output with and
without the cache, and reads the entry from the cache: with two entries of
the cache swapped it renders the other chunk.  A file changed in any way
(contents of the same size with its modification time set back, a byte
appended, the file replaced) is never shown from the old index, by
either program, nor is a cache file cut short.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from viewer_run import Results, Viewer  # noqa: E402

HEADER = 80     # bytes before the first entry
ENTRY = 56      # bytes of an entry


def convert(program, cache, path, chunk, hidden=False):
    env = dict(os.environ, XDG_CACHE_HOME=cache)
    args = [program, "--chunk", str(chunk), "--to", "html", *(["--hidden"] if hidden else []), path]
    r = subprocess.run(args, env=env, capture_output=True)
    return r.returncode, r.stdout, r.stderr


def main():
    viewer, converter, examples = sys.argv[1:4]
    t = Results()
    work = tempfile.mkdtemp(prefix="sprint-view-cache-test.")
    cache = os.path.join(work, "cache")
    empty = os.path.join(work, "no-cache")
    os.mkdir(empty)
    docs = []
    for name in sorted(os.listdir(examples)):
        if name.endswith(".spt"):
            docs.append(os.path.join(work, name))
            shutil.copy(os.path.join(examples, name), docs[-1])
    try:
        run(t, viewer, converter, docs, cache, empty)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return t.finish()


def cache_files(cache):
    folder = os.path.join(cache, "vs_spt")
    return sorted(os.path.join(folder, f) for f in os.listdir(folder)) if os.path.isdir(folder) else []


def run(t, viewer, converter, docs, cache, empty):
    v = Viewer(viewer, docs, cache=cache)
    try:
        infos = [v.wait_indexed(i) for i in range(len(docs))]
    finally:
        v.stop()
    t.check(all(i.get("complete") and not i.get("cached") for i in infos), "the indexes are built", infos)
    files = cache_files(cache)
    t.check(len(files) == len(docs), "one cache file per document", files)
    t.check(os.stat(os.path.join(cache, "vs_spt")).st_mode & 0o777 == 0o700 and
            all(os.stat(f).st_mode & 0o777 == 0o600 for f in files), "the cache is the user's alone")
    sizes = sorted(os.path.getsize(f) for f in files)
    want = sorted(HEADER + ENTRY * i["chunks"] for i in infos)
    t.check(sizes == want, "each holds a header and 56 bytes per chunk", (sizes, want))

    v = Viewer(viewer, docs, cache=cache)
    try:
        again = [v.wait_indexed(i) for i in range(len(docs))]
    finally:
        v.stop()
    t.check(all(i.get("cached") and i["chunks"] == j["chunks"] for i, j in zip(again, infos)),
            "opened again, the index comes from the cache", again)

    # sprint-convert --chunk N: the same with and without the cache.
    same = True
    for doc, info in zip(docs, infos):
        for n in sorted({0, info["chunks"] // 2, info["chunks"] - 1}):
            for hidden in (False, True):
                with_cache = convert(converter, cache, doc, n, hidden)
                without = convert(converter, empty, doc, n, hidden)
                if with_cache != without or with_cache[0] != 0:
                    same = False
                    print("# differs: %s chunk %d" % (doc, n))
    t.check(same, "sprint-convert --chunk N renders the same from the cache")
    doc, info = max(zip(docs, infos), key=lambda d: d[1]["chunks"])
    rc, out, err = convert(converter, cache, doc, info["chunks"])
    t.check(rc == 1 and b"the document has %d chunks" % info["chunks"] in err,
            "a chunk past the end is an error, from the cache too", err)

    # It reads the cache: swap entries 0 and 1 of the document's file.
    st = os.stat(doc)
    index = os.path.join(cache, "vs_spt", "%016x-%016x.chunks" % (st.st_dev, st.st_ino))
    with open(index, "r+b") as f:
        f.seek(HEADER)
        first, second = f.read(ENTRY), f.read(ENTRY)
        f.seek(HEADER)
        f.write(second + first)
    t.check(convert(converter, cache, doc, 0)[1] == convert(converter, empty, doc, 1)[1],
            "sprint-convert --chunk 0 takes its entry from the cache")

    # A damaged cache file (cut short) is not used, and the viewer builds
    # the index again.
    other = docs[2]
    st = os.stat(other)
    damaged = os.path.join(cache, "vs_spt", "%016x-%016x.chunks" % (st.st_dev, st.st_ino))
    with open(damaged, "r+b") as f:
        f.truncate(os.path.getsize(damaged) - 7)
    t.check(convert(converter, cache, other, 1) == convert(converter, empty, other, 1),
            "a damaged cache file is not used")
    v = Viewer(viewer, [other], cache=cache)
    try:
        rebuilt = v.wait_indexed(0)
    finally:
        v.stop()
    t.check(not rebuilt["cached"] and os.path.getsize(damaged) == HEADER + ENTRY * rebuilt["chunks"],
            "the viewer builds it again", rebuilt)

    # A changed file: the same size and modification time, other contents.
    st = os.stat(doc)
    with open(doc, "r+b") as f:
        data = bytearray(f.read())
        data[-2] = ord("Z") if data[-2] != ord("Z") else ord("Y")
        f.seek(0)
        f.write(data)
    os.utime(doc, ns=(st.st_atime_ns, st.st_mtime_ns))
    t.check(os.stat(doc).st_size == st.st_size and os.stat(doc).st_mtime_ns == st.st_mtime_ns,
            "the document changed in place, its size and time kept")
    t.check(convert(converter, cache, doc, 0)[1] == convert(converter, empty, doc, 0)[1],
            "sprint-convert does not use the index of the old contents")
    with open(doc, "ab") as f:
        f.write(b"appended\r\n")
    renewed = docs[1] if doc == docs[0] else docs[0]   # replaced by a copy of itself
    replaced = renewed + ".new"
    shutil.copy(renewed, replaced)
    os.replace(replaced, renewed)
    v = Viewer(viewer, docs, cache=cache)
    try:
        after = [v.wait_indexed(i) for i in range(len(docs))]
        _, chunk = v.json("api/doc/%d/chunks?from=0" % docs.index(doc))
    finally:
        v.stop()
    changed = {docs.index(doc), docs.index(renewed)}
    t.check(all(not after[i]["cached"] for i in changed) and
            all(after[i]["cached"] for i in range(len(docs)) if i not in changed),
            "the viewer builds a new index for the changed and the replaced file only",
            [a["cached"] for a in after])
    t.check(chunk["chunks"][0]["html"].encode() in convert(converter, empty, doc, 0)[1],
            "and shows the new contents")
    # The replaced file is a new inode: its old cache file stays beside.
    t.check(len(cache_files(cache)) == len(docs) + 1 and all(f.endswith(".chunks") for f in cache_files(cache)),
            "a stale index is replaced in its file, no temporary file is left", cache_files(cache))


if __name__ == "__main__":
    sys.exit(main())
