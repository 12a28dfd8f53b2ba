"""The Python package against sprint-convert, in one run (bench/python.sh
builds both and calls this).

1. vs_spt.convert(path) on a generated 100 MiB document against
   sprint-convert --to text on the same file with its output to /dev/null,
   and vs_spt.convert_file(path, file) against sprint-convert -o file; the
   median of RUNS runs each, interleaved so that a change of load falls on
   all alike.  A ratio is sprint-convert's time over vs_spt's (1.0: as
   fast).  vs_spt.convert's time includes building the whole output in
   memory and the Python str of it, which sprint-convert into /dev/null
   never does.
2. vs_spt.dask.stream over FILES generated documents of about 100 KiB on
   a LocalCluster of 1, 2 and 4 worker processes (one thread each; the
   cluster started before the clock starts), against sprint-convert
   --jobs 1, 2, 4 --output-dir on the same files: files per second.

    python_bench.py SPRINT-CONVERT SPT-MAKE-DOCUMENT WORK-FOLDER
"""

import os
import statistics
import subprocess
import sys
import time

from distributed import Client, LocalCluster

import vs_spt
import vs_spt.dask


def median_of(runs, *commands):
    """Median seconds of each command (a callable), run in turns."""
    times = [[] for _ in commands]
    for command in commands:
        command()       # warm-up: the file in the page cache
    for _ in range(runs):
        for i, command in enumerate(commands):
            start = time.perf_counter()
            command()
            times[i].append(time.perf_counter() - start)
    return [statistics.median(t) for t in times]


def main():
    convert, make_document, work = sys.argv[1:4]
    runs = int(os.environ.get("RUNS", "7"))
    files = int(os.environ.get("FILES", "2000"))
    doc = os.path.join(work, "doc-100M.spt")
    subprocess.run([make_document, doc, "100M"], check=True)
    size = os.path.getsize(doc)

    out = os.path.join(work, "out.txt")

    def cli():
        with open(os.devnull, "wb") as null:
            subprocess.run([convert, "--no-progress", "--to", "text", doc], stdout=null, check=True)

    def cli_file():
        subprocess.run([convert, "--no-progress", "--to", "text", "-o", out, doc], check=True)

    def python():
        vs_spt.convert(doc)

    def python_file():
        vs_spt.convert_file(doc, out)

    cli_s, py_s, cli_file_s, py_file_s = median_of(runs, cli, python, cli_file, python_file)
    mbps = lambda s: size / s / 1e6
    print(f"RESULT convert_100M_cli_s {cli_s:.4f}")
    print(f"RESULT convert_100M_python_s {py_s:.4f}")
    print(f"RESULT convert_100M_ratio {cli_s / py_s:.3f}")
    print(f"RESULT convert_file_100M_ratio {cli_file_s / py_file_s:.3f}")
    print(f"  sprint-convert --to text > /dev/null: {mbps(cli_s):.1f} MB/s; vs_spt.convert -> str: "
          f"{mbps(py_s):.1f} MB/s; ratio {cli_s / py_s:.3f}")
    print(f"  sprint-convert -o FILE: {mbps(cli_file_s):.1f} MB/s; vs_spt.convert_file: "
          f"{mbps(py_file_s):.1f} MB/s; ratio {cli_file_s / py_file_s:.3f}")
    os.remove(doc)
    os.remove(out)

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
