"""vs_spt.dask on a real LocalCluster of worker processes: a few hundred
generated documents and the samples converted as sprint-convert converts
them, in both modes; failing inputs reported while the rest go on; a worker
killed during the run leaves every output complete or absent."""

import os
import signal
import subprocess

import pytest
from distributed import Client, LocalCluster

import vs_spt.dask
from conftest import SAMPLES, SPRINT_CONVERT


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=3, threads_per_worker=1, processes=True, dashboard_address=None,
                      silence_logs=50) as cluster, Client(cluster) as c:
        yield c


def reference_dir(inputs, folder, to):
    """sprint-convert --output-dir over the same inputs."""
    subprocess.run([SPRINT_CONVERT, "--no-progress", "--jobs", "2", "--to", to, "--output-dir",
                    str(folder), *inputs], check=True)
    return folder


def outputs(folder):
    """Name -> contents of the outputs in folder (temporary files apart)."""
    return {name: open(os.path.join(folder, name), "rb").read()
            for name in os.listdir(folder) if not name.startswith(".")}


@pytest.mark.parametrize("mode, to, count, batch", [("shared", "text", 300, 7), ("shared", "json", 40, 1),
                                                    ("transfer", "html", 60, 4)])
def test_outputs_are_those_of_sprint_convert(client, generated, tmp_path, mode, to, count, batch):
    inputs = generated(count, paragraphs=15) + SAMPLES
    # A generator and a small window: the inputs are taken as tasks finish,
    # never more than the window's tasks ahead of the records.
    taken = []

    def names():
        for p in inputs:
            taken.append(p)
            yield p
    records = []
    for record in vs_spt.dask.stream(names(), tmp_path / "out", to, client=client, mode=mode,
                                     batch=batch, window=3):
        records.append(record)
        assert len(taken) <= len(records) + 3 * batch
    assert sorted(r.input for r in records) == sorted(inputs)
    assert all(r.status == "ok" and r.error is None for r in records), [r for r in records if r.error]
    expected = outputs(reference_dir(inputs, tmp_path / "reference", to))
    got = outputs(tmp_path / "out")
    assert got.keys() == expected.keys() and len(got) == len(inputs)
    assert all(got[name] == expected[name] for name in expected)
    for r in records:
        assert r.bytes_in == os.path.getsize(r.input)
        assert r.bytes_out == os.path.getsize(r.output) == len(got[os.path.basename(r.output)])


def test_failing_inputs_are_reported_and_the_rest_go_on(client, generated, tmp_path):
    good = generated(20, "good", paragraphs=10)
    empty = tmp_path / "empty.spt"
    empty.write_bytes(b"")
    other = tmp_path / "other"
    other.mkdir()
    (other / "doc00003.spt").write_bytes(b"same name as a good input\r\n")
    bad = {str(tmp_path / "missing.spt"): "No such file", str(empty): "empty file",
           str(other): "Is a directory", str(other / "doc00003.spt"): "is also that of"}
    inputs = good[:10] + list(bad) + good[10:]
    for mode in ("shared", "transfer"):
        out = tmp_path / f"out-{mode}"
        records = vs_spt.dask.convert(inputs, out, client=client, mode=mode, batch=3)
        by_input = {r.input: r for r in records}
        assert len(records) == len(inputs) and by_input.keys() == set(inputs)
        for path, reason in bad.items():
            assert by_input[path].status == "failed" and reason in by_input[path].error, by_input[path]
        assert all(by_input[p].status == "ok" for p in good)
        assert sorted(outputs(out)) == sorted(os.path.basename(p)[:-4] + ".txt" for p in good)
        assert os.listdir(out) == list(outputs(out))        # no temporary file left


def test_killed_worker_leaves_outputs_complete_or_absent(client, generated, tmp_path):
    inputs = generated(48, "large", paragraphs=6000)      # about 1 MB each
    expected = outputs(reference_dir(inputs, tmp_path / "reference", "html"))
    pids = client.run(os.getpid)
    records, killed = [], False
    for record in vs_spt.dask.stream(inputs, tmp_path / "out", "html", client=client,
                                     batch=2, window=6):
        records.append(record)
        if len(records) == 4 and not killed:
            # Kill a worker that has tasks: its nanny starts a new process,
            # and the scheduler gives the lost tasks to a worker.
            busy = [w for w, tasks in client.processing().items() if tasks]
            assert busy
            os.kill(pids[busy[0]], signal.SIGKILL)
            killed = busy[0]
    assert killed and killed not in client.scheduler_info()["workers"]
    assert sorted(r.input for r in records) == sorted(inputs)
    got = outputs(tmp_path / "out")
    for name, data in got.items():
        assert data == expected[name], name
    assert all(r.status == "ok" for r in records), [r.error for r in records if r.status != "ok"]
    assert got.keys() == expected.keys()
