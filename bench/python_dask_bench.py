# SPDX-License-Identifier: Apache-2.0
"""vs_spt.dask on archive-shaped runs (bench/python_dask.sh builds and calls
this; the test suite never runs it).

1. Files per second over FILES small documents (copies of
   examples/letter.spt, 401 bytes, in folders of 1,000) on a real disk:
   vs_spt.dask.convert on a LocalCluster of 1, 2 and 4 worker processes
   (one thread each, the cluster started outside the clock) with durable
   commits (sync=True, the default) and without syncs (sync=False),
   against sprint-convert --jobs 1, 2, 4 --output-dir over the same files
   (durable; it has no mode without syncs).  Every run writes into a new
   folder, removed outside the clock; the median of RUNS runs, the
   commands taking turns so that a change of load falls on all alike.
2. The client's memory over MILLION inputs (hard links to copies of the
   document, in folders of 1,000): vs_spt.dask.stream into a mirrored tree, sync=False,
   on 4 workers; the client's resident size every tenth of the run.
3. The client's memory in transfer mode over one generated document of
   TRANSFER_MIB MiB (text, max_bytes raised to take it), on 1 worker: its
   resident size sampled every 20 ms, before and at its highest.

    python_dask_bench.py SPRINT-CONVERT SAMPLE WORK-FOLDER
"""

import os
import shutil
import statistics
import subprocess
import sys
import time

from distributed import Client, LocalCluster

import vs_spt.dask

FILES = int(os.environ.get("FILES", "10000"))
MILLION = int(os.environ.get("MILLION", "1000000"))
RUNS = int(os.environ.get("RUNS", "3"))
TRANSFER_MIB = int(os.environ.get("TRANSFER_MIB", "1024"))
PER_FOLDER = 1000


def make_inputs(sample, folder, count):
    """count copies of sample in folders of PER_FOLDER."""
    data = open(sample, "rb").read()
    paths = []
    for i in range(count):
        sub = os.path.join(folder, f"{i // PER_FOLDER:04d}")
        if i % PER_FOLDER == 0:
            os.makedirs(sub, exist_ok=True)
        path = os.path.join(sub, f"doc{i:07d}.spt")
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
    return paths


def rss_mib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def remove(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.sync()


def files_per_second(convert, sample, work):
    inputs_dir = os.path.join(work, "inputs")
    inputs = make_inputs(sample, inputs_dir, FILES)
    os.sync()
    print(f"## {FILES} files of {os.path.getsize(sample)} bytes, in {work}")
    print("| workers / jobs | vs_spt.dask durable | vs_spt.dask sync=False | sprint-convert --jobs N "
          "| durable ratio (dask / sprint-convert) |")
    print("|---|---|---|---|---|")
    for n in (1, 2, 4):
        with LocalCluster(n_workers=n, threads_per_worker=1, processes=True, dashboard_address=None,
                          silence_logs=50) as cluster, Client(cluster) as client:
            client.run(lambda: bool(__import__("vs_spt").load_filter()))    # loaded outside the clock
            times = {"durable": [], "scratch": [], "convert": []}
            out = os.path.join(work, "out")

            def run_dask(sync):
                records = vs_spt.dask.convert(inputs, out, client=client, root=inputs_dir, sync=sync)
                bad = [r for r in records if r.status != "ok"]
                assert not bad, bad[:3]

            def run_convert():
                # sprint-convert's --output-dir is flat: the documents'
                # names are unique, so the outputs are the same files.
                subprocess.run([convert, "--no-progress", "--jobs", str(n), "--output-dir", out, *inputs],
                               check=True)
            run_dask(True)          # warm-up: the inputs in the page cache, the workers' imports
            remove(out)
            for _ in range(RUNS):
                for name, command in (("durable", lambda: run_dask(True)), ("scratch", lambda: run_dask(False)),
                                      ("convert", run_convert)):
                    start = time.perf_counter()
                    command()
                    times[name].append(time.perf_counter() - start)
                    remove(out)
            rate = {k: FILES / statistics.median(v) for k, v in times.items()}
            print(f"| {n} | {rate['durable']:.0f} | {rate['scratch']:.0f} | {rate['convert']:.0f} "
                  f"| {rate['durable'] / rate['convert']:.2f} |", flush=True)
    remove(inputs_dir)


def client_memory(sample, work):
    inputs_dir = os.path.join(work, "million")
    out = os.path.join(work, "million-out")
    start = time.perf_counter()
    # A generator: the names are never held as a list.
    names = (os.path.join(inputs_dir, f"{i // PER_FOLDER:04d}", f"doc{i:07d}.spt") for i in range(MILLION))
    # A file takes at most 65,000 names on ext4: a copy of the sample for
    # every 50 folders.
    for i in range(0, MILLION, PER_FOLDER):
        sub = os.path.join(inputs_dir, f"{i // PER_FOLDER:04d}")
        os.makedirs(sub, exist_ok=True)
        if i % (50 * PER_FOLDER) == 0:
            source = os.path.join(sub, "source")
            shutil.copyfile(sample, source)
        for j in range(i, min(i + PER_FOLDER, MILLION)):
            os.link(source, os.path.join(sub, f"doc{j:07d}.spt"))
    print(f"\n## {MILLION} inputs (made in {time.perf_counter() - start:.0f} s)")
    with LocalCluster(n_workers=4, threads_per_worker=1, processes=True, dashboard_address=None,
                      silence_logs=50) as cluster, Client(cluster) as client:
        print("| records | client RSS (MiB) | files/s so far |")
        print("|---|---|---|")
        print(f"| 0 | {rss_mib():.0f} | |", flush=True)
        run = vs_spt.dask.stream(names, out, client=client, root=inputs_dir, sync=False)
        step = max(1, MILLION // 10)
        for count, record in enumerate(run, 1):
            if count % step == 0:
                print(f"| {count} | {rss_mib():.0f} | {run.summary.files_per_second:.0f} |", flush=True)
        print(f"\n{run.summary}")
    remove(inputs_dir)
    remove(out)


def transfer_memory(convert, work):
    import threading
    size = TRANSFER_MIB << 20
    path = os.path.join(work, "large.spt")
    line = b"flow meter water order table column invoice total calibrated\r\n"
    with open(path, "wb") as f:
        block = line * ((1 << 20) // len(line))
        while f.tell() < size:
            f.write(block)
    highest = [0.0]
    done = threading.Event()

    def sample():
        while not done.wait(0.02):
            highest[0] = max(highest[0], rss_mib())
    with LocalCluster(n_workers=1, threads_per_worker=1, processes=True, dashboard_address=None,
                      silence_logs=50) as cluster, Client(cluster) as client:
        before = rss_mib()
        watcher = threading.Thread(target=sample)
        watcher.start()
        start = time.perf_counter()
        records = vs_spt.dask.convert([path], os.path.join(work, "transfer-out"), client=client,
                                      mode="transfer", max_bytes=os.path.getsize(path))
        seconds = time.perf_counter() - start
        done.set()
        watcher.join()
    r = records[0]
    assert r.status == "ok", r
    same = subprocess.run(["cmp", "-s", r.output, "-"], stdin=subprocess.Popen(
        [convert, "--no-progress", path], stdout=subprocess.PIPE).stdout).returncode == 0
    print(f"\n## transfer mode, one document of {os.path.getsize(path) >> 20} MiB "
          f"({r.bytes_out >> 20} MiB of text, as sprint-convert's: {same})")
    print(f"client RSS before {before:.0f} MiB, highest {highest[0]:.0f} MiB; {seconds:.1f} s")
    remove(os.path.join(work, "transfer-out"))
    os.unlink(path)


def main(convert, sample, work):
    if FILES:
        files_per_second(convert, sample, work)
    if MILLION:
        client_memory(sample, work)
    if TRANSFER_MIB:
        transfer_memory(convert, work)


if __name__ == "__main__":
    main(*sys.argv[1:4])
