# SPDX-License-Identifier: Apache-2.0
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


ODD = os.fsdecode(b"caf\xe9.spt")


def test_paths_of_every_kind_in_both_modes(client, tmp_path, monkeypatch):
    """Names that are not UTF-8, bytes and path-likes are paths in both
    modes; relative inputs stay as given in the records; a FIFO is refused
    with its name while the rest go on."""
    import pathlib
    sample = os.path.join(os.path.dirname(SAMPLES[0]), "letter.spt")
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / ODD).write_bytes(open(sample, "rb").read())
    (tmp_path / "in" / "plain.spt").write_bytes(open(sample, "rb").read())
    os.mkfifo(tmp_path / "in" / "fifo.spt")
    monkeypatch.chdir(tmp_path)
    inputs = [os.path.join("in", ODD), os.fsencode(os.path.join("in", "plain.spt")),
              pathlib.Path("in", "fifo.spt")]
    expected = subprocess.run([SPRINT_CONVERT, "--no-progress", sample], check=True, capture_output=True).stdout
    for mode in ("shared", "transfer"):
        records = vs_spt.dask.convert(inputs, tmp_path / mode, client=client, mode=mode)
        by_input = {r.input: r for r in records}
        assert set(by_input) == {os.path.join("in", ODD), os.path.join("in", "plain.spt"),
                                 os.path.join("in", "fifo.spt")}
        fifo = by_input[os.path.join("in", "fifo.spt")]
        assert (fifo.status, fifo.kind) == ("failed", "not-regular") and "fifo.spt" in fifo.error
        for given in (os.path.join("in", ODD), os.path.join("in", "plain.spt")):
            assert by_input[given].status == "ok", by_input[given]
            assert open(by_input[given].output, "rb").read() == expected
        assert records.summary.ok == 2 and records.summary.failures == {"not-regular": 1}
        # Named in the output as given, as sprint-convert run here names it.
        relative = os.path.join("in", "plain.spt")
        traced = vs_spt.dask.convert([relative], tmp_path / f"trace-{mode}", "trace", client=client, mode=mode)
        assert open(traced[0].output, "rb").read() == subprocess.run(
            [SPRINT_CONVERT, "--no-progress", "--to", "trace", relative], check=True, capture_output=True).stdout
    with pytest.raises(TypeError, match="must be str, bytes or os.PathLike"):
        vs_spt.dask.convert([42], tmp_path / "x", client=client)


def test_bad_options_fail_before_any_task(client, tmp_path):
    taken = []

    def names():
        taken.append(1)
        yield SAMPLES[0]
    for options, error in [({"to": "pdf"}, ValueError), ({"encoding": "NO-SUCH"}, vs_spt.EncodingError),
                           ({"font": "gothic"}, ValueError), ({"batch": 0}, ValueError),
                           ({"mode": "copy"}, ValueError), ({"width": 9}, ValueError),
                           ({"width": 40, "to": "html"}, ValueError)]:
        with pytest.raises(error):
            vs_spt.dask.convert(names(), tmp_path / "out", client=client, **options)
    assert not taken and not (tmp_path / "out").exists()


def test_mirrored_tree_resume_and_summary(client, generated, tmp_path):
    first = generated(6, "tree-a", paragraphs=5)
    second = generated(6, "tree-b", paragraphs=5)       # the same names in another folder
    root = os.path.commonpath(first + second)
    out = tmp_path / "out"
    records = vs_spt.dask.convert(first + second, out, client=client, root=root, batch=100, batch_bytes=1)
    assert [r.status for r in records] == ["ok"] * 12
    for r in records:
        relative = os.path.relpath(r.input, root)
        assert r.output == os.path.join(out, relative[:-4] + ".txt")
        assert open(r.output, "rb").read() == subprocess.run(
            [SPRINT_CONVERT, "--no-progress", r.input], check=True, capture_output=True).stdout
    # batch_bytes=1: a task per file, whatever batch says.
    # Resume: what is complete and newer is skipped; a changed input is done again.
    os.utime(first[0], (os.path.getmtime(first[0]) + 10,) * 2)
    again = vs_spt.dask.convert(first + second + ["/outside.spt"], out, client=client,
                                root=root, resume=True)
    statuses = {r.input: r.status for r in again}
    assert statuses[first[0]] == "ok" and list(statuses.values()).count("skipped") == 11
    s = again.summary
    assert (s.files, s.ok, s.skipped, s.failed, s.failures) == (13, 1, 11, 1, {"outside-root": 1})
    assert s.bytes_in == sum(os.path.getsize(p) for p in first + second) and s.files_per_second > 0
    # A naming callback.
    named = vs_spt.dask.convert(first[:2], out, client=client, name=lambda p: os.path.basename(p) + ".out")
    assert [r.output for r in named] == [os.path.join(out, os.path.basename(p) + ".out") for p in first[:2]]


def test_transfer_pieces_limit_and_results_in_memory(client, generated, tmp_path, monkeypatch):
    # Pieces of 64 KiB: inputs and outputs of several pieces, and outputs
    # that fill a task's inline room, come and go piece by piece.
    monkeypatch.setattr(vs_spt.dask, "_PIECE", 64 << 10)
    inputs = generated(8, "memory", paragraphs=20) + generated(3, "pieces", paragraphs=1500, start=100)
    big = tmp_path / "big.spt"
    big.write_bytes(b"word " * 200000)
    records = vs_spt.dask.convert(inputs + [str(big)], tmp_path / "out", "html", client=client,
                                  mode="transfer", max_bytes=800000)
    by_input = {r.input: r for r in records}
    assert (by_input[str(big)].kind, by_input[str(big)].status) == ("too-large", "failed")
    assert not os.path.exists(by_input[str(big)].output)
    assert max(os.path.getsize(p) for p in inputs) > 3 * (64 << 10)
    expected = outputs(reference_dir(inputs, tmp_path / "reference", "html"))
    for p in inputs:
        r = by_input[p]
        assert r.status == "ok" and open(r.output, "rb").read() == expected[os.path.basename(r.output)]
    inputs = inputs[:8]
    missing = str(tmp_path / "missing.spt")
    got = dict(vs_spt.dask.results(inputs + [missing], "html", client=client, batch=3))
    assert isinstance(got[missing], FileNotFoundError)
    for p in inputs:
        assert got[p].encode() == subprocess.run([SPRINT_CONVERT, "--no-progress", "--to", "html", p],
                                                 check=True, capture_output=True).stdout
    bag = dict(vs_spt.dask.bag(inputs, "odt", batch=3).compute())
    assert all(isinstance(bag[p], bytes) and bag[p].startswith(b"PK") for p in inputs)
    # The width reaches the workers, in files and in memory alike.
    filled = {p: subprocess.run([SPRINT_CONVERT, "--no-progress", "--width", "30", p],
                                check=True, capture_output=True).stdout for p in inputs[:2]}
    for r in vs_spt.dask.convert(inputs[:2], tmp_path / "filled", client=client, width=30):
        assert r.status == "ok" and open(r.output, "rb").read() == filled[r.input]
    for p, text in vs_spt.dask.results(inputs[:2], client=client, width=30):
        assert text.encode() == filled[p]


@pytest.mark.parametrize("mode", ["shared", "transfer"])
def test_a_task_failed_for_good_leaves_no_output(client, generated, tmp_path, monkeypatch, mode):
    """A task whose outputs were committed but whose result never came
    (its worker lost after the commit), or whose last output could not be
    fetched, reports its inputs failed, and their outputs are gone."""
    inputs = SAMPLES + generated(1, "lost", paragraphs=1500, start=200)
    if mode == "shared":
        real = vs_spt.dask._convert_shared

        def commits_then_fails(jobs, options, sync):
            real(jobs, options, sync)
            raise RuntimeError("lost after the commit")
        monkeypatch.setattr(vs_spt.dask, "_convert_shared", commits_then_fails)
    else:
        monkeypatch.setattr(vs_spt.dask, "_PIECE", 64 << 10)

        def lost_piece(results, index, start, stop):
            raise RuntimeError("lost after the commit")
        monkeypatch.setattr(vs_spt.dask, "_piece", lost_piece)
    records = vs_spt.dask.convert(inputs, tmp_path / "out", client=client, mode=mode)
    assert {(r.status, r.kind) for r in records} == {("failed", "lost")}
    assert "lost after the commit" in records[0].error
    assert os.listdir(tmp_path / "out") == [] and records.summary.failures == {"lost": len(inputs)}
