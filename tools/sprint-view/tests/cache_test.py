#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The chunk index in the cache, between sprint-view and sprint-convert.

    cache_test.py VIEWER CONVERTER EXAMPLES-DIR

The viewer builds the index of a copy of each sample (and of a generated
document of some MiB, which has many points) and saves it under
$XDG_CACHE_HOME/vs_spt (mode 0700, files 0600); opened again it takes the
index from there.  sprint-convert --chunk N gives the same output with and
without the cache, and reads the cache: with a point of the cache altered
it fails the checksum and is not used.  A file changed in any way
(contents of the same size with its modification time set back, a byte
appended, the file replaced) is never shown from the old index, by
either program, nor is a cache file cut short or damaged; one cut or
damaged under a running viewer is written again from its index in memory,
the viewer answering as before; a cache folder that cannot be written leaves the
index in memory, said once on standard error.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from viewer_run import Results, Viewer  # noqa: E402

HEADER = 96     # bytes before the first point
POINT = 144     # bytes of a point


def cache_size(info, doc):
    return HEADER + POINT * info["points"] + len(os.path.realpath(doc).encode())


def convert(program, cache, path, chunk, hidden=False):
    env = dict(os.environ, XDG_CACHE_HOME=cache)
    args = [program, "--chunk", str(chunk), "--to", "html", *(["--hidden"] if hidden else []), path]
    r = subprocess.run(args, env=env, capture_output=True)
    return r.returncode, r.stdout, r.stderr


def main():
    viewer, converter, examples = sys.argv[1:4]
    maker = sys.argv[4] if len(sys.argv) > 4 else None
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
    if maker:
        docs.append(os.path.join(work, "generated.spt"))
        subprocess.run([maker, docs[-1], "3M"], check=True)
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
    want = sorted(cache_size(i, d) for i, d in zip(infos, docs))
    t.check(sizes == want, "each holds a header, 144 bytes per point and the document's name",
            (sizes, want))
    big = max(range(len(docs)), key=lambda i: infos[i]["size"])
    t.check(infos[big]["points"] > 10 and sizes[-1] * 300 < infos[big]["size"],
            "the index of a document of MiB has many points and is under 0.35 % of it",
            infos[big])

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
    doc, info = docs[big], infos[big]
    rc, out, err = convert(converter, cache, doc, info["chunks"])
    t.check(rc == 1 and b"the document has %d chunks" % info["chunks"] in err,
            "a chunk past the end is an error, from the cache too", err)

    def index_of(path):
        st = os.stat(path)
        return os.path.join(cache, "vs_spt", "%016x-%016x.chunks" % (st.st_dev, st.st_ino))

    # A point altered, the file cut short, or cut under a running viewer:
    # never used, the document shown as ever, and the index built again.
    n = info["chunks"] * 3 // 4
    want = convert(converter, empty, doc, n)
    index = index_of(doc)
    with open(index, "rb") as f:
        saved = f.read()
    for how, damage in (("a byte of a point changed",
                         lambda f: (f.seek(HEADER + POINT * 5 + 4), f.write(b"\x7f"))),
                        ("the file cut short", lambda f: f.truncate(len(saved) - 7))):
        with open(index, "r+b") as f:
            damage(f)
        t.check(convert(converter, cache, doc, n) == want, "%s: sprint-convert does not use it" % how)
        with open(index, "wb") as f:
            f.write(saved)
    v = Viewer(viewer, [doc], cache=cache)
    try:
        t.check(v.wait_indexed(0)["cached"], "the cache file restored is used")
        middle = "api/doc/0/window?at=%d" % (info["size"] // 2)
        _, shown = v.json(middle)
        _, found = v.json("api/doc/0/find?q=the&at=%d&dir=next" % (info["size"] // 2))
        for how, damage in (("cut", lambda f: f.truncate(HEADER + 3)),
                            ("damaged", lambda f: (f.seek(HEADER + POINT * 2), f.write(b"\xff" * 8)))):
            with open(index, "r+b") as f:
                damage(f)
            deadline = time.time() + 10
            answers = []
            while time.time() < deadline:
                answers.append((v.json(middle), v.json("api/doc/0/find?q=the&at=%d&dir=next" %
                                                       (info["size"] // 2))))
                with open(index, "rb") as f:
                    if f.read() == saved:
                        break
                time.sleep(0.1)
            t.check(all(w == (200, shown) and f == (200, found) for w, f in answers),
                    "a cache file %s under a running viewer: windows and find answer as before" % how,
                    len(answers))
            with open(index, "rb") as f:
                t.check(f.read() == saved, "and the file is written again, whole")
        said = v.errors().count("was cut or damaged; written again")
        t.check(said == 2, "said once each time on standard error", v.errors())
        # Removed (as the folder's bound removes files): it stays removed.
        os.unlink(index)
        deadline = time.time() + 2.5
        while time.time() < deadline and not os.path.exists(index):
            v.json(middle)
            time.sleep(0.1)
        t.check(not os.path.exists(index), "a cache file removed under a running viewer stays removed")
        with open(index, "wb") as f:
            f.write(saved)
    finally:
        v.stop()
    v = Viewer(viewer, [doc], cache=cache)
    try:
        again = v.wait_indexed(0)
    finally:
        v.stop()
    t.check(again["cached"], "the next opening uses it", again)

    # A cache folder that cannot be made (its parent is a file), or cannot
    # be written: the index in memory, said once, the documents shown.
    blocked = os.path.join(os.path.dirname(cache), "blocked")
    open(blocked, "w").close()
    readonly = os.path.join(os.path.dirname(cache), "readonly")
    os.makedirs(os.path.join(readonly, "vs_spt"))
    os.chmod(os.path.join(readonly, "vs_spt"), 0o500)
    for where in [blocked] + ([readonly] if os.geteuid() != 0 else []):
        v = Viewer(viewer, docs[:3], cache=where)
        try:
            kept = [v.wait_indexed(i) for i in range(3)]
            status, w = v.json("api/doc/0/window?at=0")
        finally:
            v.stop()
        said = v.errors().count("kept in memory")
        t.check(all(i.get("complete") and i.get("memory_only") for i in kept) and status == 200 and
                w["pieces"] and said == 1,
                "a cache that cannot be written: the index in memory, said once",
                (kept, v.errors()))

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
        _, chunk = v.json("api/doc/%d/window?at=0" % docs.index(doc))
    finally:
        v.stop()
    changed = {docs.index(doc), docs.index(renewed)}
    t.check(all(not after[i]["cached"] for i in changed) and
            all(after[i]["cached"] for i in range(len(docs)) if i not in changed),
            "the viewer builds a new index for the changed and the replaced file only",
            [a["cached"] for a in after])
    t.check(chunk["pieces"][0]["html"].encode() in convert(converter, empty, doc, 0)[1],
            "and shows the new contents")
    # The replaced file is a new inode: its old cache file stays beside.
    t.check(len(cache_files(cache)) == len(docs) and all(f.endswith(".chunks") for f in cache_files(cache)),
            "a stale index is replaced in its file, that of a file gone is dropped, no temporary "
            "file is left", cache_files(cache))


if __name__ == "__main__":
    sys.exit(main())
