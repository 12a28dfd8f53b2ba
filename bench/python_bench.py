# SPDX-License-Identifier: Apache-2.0
"""The Python package against sprint-convert, in one run (bench/python.sh
builds both and calls this).

1. vs_spt.convert(path) on a generated 100 MiB document against
   sprint-convert --to text on the same file writing its output to
   /dev/null, to a file (-o), and into a pipe read by a consumer (cat into
   /dev/null), and vs_spt.convert_file(path, file) against sprint-convert
   -o file; the median of RUNS runs each, interleaved so that a change of
   load falls on all alike, with the written file flushed to the disk
   outside the clock after each run that writes one.  A ratio is
   sprint-convert's time over vs_spt's (1.0: as fast).  vs_spt.convert's
   time includes building the whole str of 100 million characters and
   freeing it, which sprint-convert into /dev/null never does; the CPU
   time of each command is given too.
2. vs_spt.dask.stream over FILES generated documents of about 100 KiB on
   a LocalCluster of 1, 2 and 4 worker processes (one thread each; the
   cluster started before the clock starts), against sprint-convert
   --jobs 1, 2, 4 --output-dir on the same files: files per second
   (FILES=0 leaves this part out).

    python_bench.py SPRINT-CONVERT SPT-MAKE-DOCUMENT WORK-FOLDER
"""

import os
import resource
import statistics
import subprocess
import sys
import time

from distributed import Client, LocalCluster

import vs_spt
import vs_spt.dask


def cpu_seconds():
    """CPU time of this process and of its waited-for children so far."""
    me = resource.getrusage(resource.RUSAGE_SELF)
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    return me.ru_utime + me.ru_stime + children.ru_utime + children.ru_stime


def median_of(runs, commands):
    """Median wall and CPU seconds of each (command, after) pair, run in
    turns; after (or None) runs outside the clock after each run."""
    wall = [[] for _ in commands]
    cpu = [[] for _ in commands]
    for command, after in commands:
        command()       # warm-up: the file in the page cache
        if after:
            after()
    for _ in range(runs):
        for i, (command, after) in enumerate(commands):
            start, start_cpu = time.perf_counter(), cpu_seconds()
            command()
            wall[i].append(time.perf_counter() - start)
            cpu[i].append(cpu_seconds() - start_cpu)
            if after:
                after()
    return [statistics.median(t) for t in wall], [statistics.median(t) for t in cpu]


def main():
    convert, make_document, work = sys.argv[1:4]
    runs = int(os.environ.get("RUNS", "7"))
    files = int(os.environ.get("FILES", "2000"))
    doc = os.path.join(work, "doc-100M.spt")
    subprocess.run([make_document, doc, "100M"], check=True)
    size = os.path.getsize(doc)

    out = os.path.join(work, "out.txt")

    def synced():
        fd = os.open(out, os.O_RDONLY)
        os.fsync(fd)
        os.close(fd)

    def cli():
        with open(os.devnull, "wb") as null:
            subprocess.run([convert, "--no-progress", "--to", "text", doc], stdout=null, check=True)

    def cli_file():
        subprocess.run([convert, "--no-progress", "--to", "text", "-o", out, doc], check=True)

    def cli_pipe():
        with open(os.devnull, "wb") as null:
            producer = subprocess.Popen([convert, "--no-progress", "--to", "text", doc],
                                        stdout=subprocess.PIPE)
            consumer = subprocess.run(["cat"], stdin=producer.stdout, stdout=null, check=True)
            producer.stdout.close()
            assert producer.wait() == 0 and consumer.returncode == 0

    def python():
        vs_spt.convert(doc)

    def python_file():
        vs_spt.convert_file(doc, out)

    commands = [("sprint-convert --to text doc > /dev/null", "cli", cli, None),
                ("sprint-convert --to text -o FILE doc", "cli_file", cli_file, synced),
                ("sprint-convert --to text doc | cat > /dev/null", "cli_pipe", cli_pipe, None),
                ("vs_spt.convert(doc)", "python", python, None),
                ("vs_spt.convert_file(doc, FILE)", "python_file", python_file, synced)]
    wall, cpu = median_of(runs, [(c[2], c[3]) for c in commands])
    for (what, key, _, _), s, c in zip(commands, wall, cpu):
        print(f"RESULT convert_100M_{key}_s {s:.4f}")
        print(f"  {what}: {s:.3f} s, {size / s / 1e6:.1f} MB/s, CPU {c:.3f} s")
    t = dict(zip([c[1] for c in commands], wall))
    for key in ("cli", "cli_file", "cli_pipe"):
        print(f"RESULT convert_100M_ratio_{key} {t[key] / t['python']:.3f}")
    print(f"RESULT convert_file_100M_ratio {t['cli_file'] / t['python_file']:.3f}")
    print(f"  vs_spt.convert against sprint-convert into /dev/null {t['cli'] / t['python']:.3f}, "
          f"a file {t['cli_file'] / t['python']:.3f}, a pipe {t['cli_pipe'] / t['python']:.3f}; "
          f"convert_file against -o {t['cli_file'] / t['python_file']:.3f}")
    os.remove(doc)
    os.remove(out)
    if files == 0:
        return

    # Many small files.
    folder = os.path.join(work, "many")
    os.makedirs(folder)
    inputs = []
    for i in range(files):
        path = os.path.join(folder, f"doc{i:05d}.spt")
        subprocess.run([make_document, path, "100K"], check=True)
        inputs.append(path)
    for workers in (1, 2, 4):
        out = os.path.join(work, f"cli-{workers}")
        start = time.perf_counter()
        subprocess.run([convert, "--no-progress", "--jobs", str(workers), "--output-dir", out,
                        *inputs], check=True)
        cli_fps = files / (time.perf_counter() - start)
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          dashboard_address=None, silence_logs=50) as cluster, Client(cluster) as client:
            client.run(lambda: vs_spt.load_filter().path)   # workers ready, filter loaded
            out = os.path.join(work, f"dask-{workers}")
            start = time.perf_counter()
            records = list(vs_spt.dask.stream(inputs, out, client=client))
            dask_fps = files / (time.perf_counter() - start)
        assert all(r.status == "ok" for r in records)
        print(f"RESULT dask_{workers}_files_per_s {dask_fps:.0f}")
        print(f"RESULT cli_jobs_{workers}_files_per_s {cli_fps:.0f}")
        print(f"  {workers} worker(s): vs_spt.dask {dask_fps:.0f} files/s, "
              f"sprint-convert --jobs {workers} {cli_fps:.0f} files/s")


if __name__ == "__main__":
    main()
