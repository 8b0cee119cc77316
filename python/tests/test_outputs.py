"""Every output of every command is written all or none: a write that fails
anywhere (a full device behind a link, a full disk, standard output) is one
error line naming the output, exit 2, and no output of the run left behind."""

import errno
import io
import os
import pathlib
import re
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import tolvanex
from tolvanex.io import staged_outputs
from conftest import REPO, needs, run_cli, ubiquitin_variants

DATA = REPO / "data"
KINASE = DATA / "Pkinase_uniprot20k_hits.fasta"
FULL = pathlib.Path("/dev/full")
NETWORK = needs("contactDist", "buildHess", "invHess")
COUPLING = needs("computeORMI", "computeSUMI", "computeESMI", "computeDEMI")
ON_DEV_FULL = pytest.mark.skipif(not FULL.exists(), reason="no /dev/full here")

# Each command with every output it can write at once: (option, file name).
ENM = ["enm", DATA / "1ubq.pdb"]
ENM_OUTPUTS = [("-o", "table.csv"), ("--pdb", "predicted.pdb"), ("--plot", "plot.png"),
               ("--cross-correlations", "dccm.png"), ("--cross-correlations", "dccm.npy"),
               ("--contact-correlations", "pairs.tsv"), ("--contact-correlations", "pairs.npy"),
               ("--save-modes", "modes.npz"), ("--nmd", "modes.nmd"),
               ("--mode-trajectory", "mode1.pdb"), ("--html", "view.html")]
MI = ["mi", KINASE, "--structure", DATA / "1iep.pdb", "--top", "3"]
MI_OUTPUTS = [("-o", "scores.tsv"), ("--pairs", "pairs.tsv"), ("--entropy", "entropy.csv"),
              ("--precision", "precision.tsv"), ("--contact-map", "map.png"),
              ("--save-weights", "weights.tsv")]
CASES = ([pytest.param(ENM, ENM_OUTPUTS, k, id=f"enm {o} {n}")
          for k, (o, n) in enumerate(ENM_OUTPUTS)]
         + [pytest.param(MI, MI_OUTPUTS, k, id=f"mi {o} {n}")
            for k, (o, n) in enumerate(MI_OUTPUTS)]
         + [pytest.param(ENM, [("--save-modes", "modes.npy")], 0, id="enm --save-modes modes.npy"),
            pytest.param(MI[:2] + ["--top", "3"], [("-o", "scores.npy")], 0,
                         id="mi -o scores.npy")])


def error_lines(err: str) -> list[str]:
    return [line for line in err.splitlines() if "error" in line or "Traceback" in line]


@NETWORK
@COUPLING
@ON_DEV_FULL
@pytest.mark.parametrize("command, outputs, failing", CASES)
def test_an_output_linked_to_a_full_device_fails_the_run_and_leaves_nothing(
        tmp_path, command, outputs, failing):
    # Every output asked for at once; the failing one a link to /dev/full,
    # another a file that was there before and must stay as it was.
    option, name = outputs[failing]
    (tmp_path / name).symlink_to(FULL)
    kept = tmp_path / outputs[failing - 1][1]
    if len(outputs) > 1:
        kept.write_text("there before\n")
    before = sorted(p.name for p in tmp_path.iterdir())
    args = [x for o, n in outputs for x in (o, tmp_path / n)]
    code, _, err = run_cli([*command, *args])
    assert code == 2
    assert error_lines(err) == [f"tolvanex {command[0]}: error: cannot write {option} "
                                f"{tmp_path / name}: No space left on device"]
    assert "wrote" not in err and "drew" not in err
    assert sorted(p.name for p in tmp_path.iterdir()) == before  # no output, no temporary
    assert os.readlink(tmp_path / name) == str(FULL)
    if len(outputs) > 1:
        assert kept.read_text() == "there before\n"


@COUPLING
@ON_DEV_FULL
def test_mi_of_several_alignments_writes_every_matrix_or_none(tmp_path, monkeypatch):
    scores = tmp_path / "scores"
    scores.mkdir()
    (scores / "fn3_seed.npy").symlink_to(FULL)
    alignments = [KINASE, DATA / "fn3_seed.sto"]
    code, _, err = run_cli(["mi", *alignments, "--top", "0", "-o", scores])
    assert code == 2
    assert error_lines(err) == [f"tolvanex mi: error: cannot write -o {scores / 'fn3_seed.npy'}: "
                                "No space left on device"]
    assert [p.name for p in scores.iterdir()] == ["fn3_seed.npy"]  # the kinase's is gone too

    # A folder the run made for its outputs goes with them.
    def fills_the_disk(*args, **kwargs):
        raise OSError(errno.ENOSPC, "No space left on device")
    monkeypatch.setattr(tolvanex, "write_matrix", fills_the_disk)
    code, _, err = run_cli(["mi", *alignments, "--top", "0", "-o", tmp_path / "made" / "here"])
    assert code == 2 and "No space left on device" in err
    assert [p.name for p in tmp_path.iterdir()] == ["scores"]


DEMO_OUTPUTS = ["coupling_heatmap.png", "fluctuations.png", "precision.tsv", "contact_map.png"]


@pytest.fixture(scope="module")
def ubiquitin_family(tmp_path_factory):
    """An alignment of ubiquitin's variants: the demo's family check runs
    on it against 1UBQ in a second, so that it writes all its files."""
    lines = ubiquitin_variants()
    path = tmp_path_factory.mktemp("family") / "ubiquitin.fasta"
    path.write_text("\n".join(lines) + "\n")
    return path


@needs("computeORMI", "computeSUMI", "computeESMI", "computeDEMI", "contactDist", "buildHess",
       "invHess")
@ON_DEV_FULL
@pytest.mark.parametrize("failing", DEMO_OUTPUTS)
def test_the_demo_with_a_file_linked_to_a_full_device(tmp_path, ubiquitin_family, failing):
    (tmp_path / failing).symlink_to(FULL)
    code, out, err = run_cli(["demo", "--alignment", ubiquitin_family, "--structure",
                              DATA / "1ubq.pdb", "--out", tmp_path, "--jobs", "2"])
    assert code == 2
    assert error_lines(err) == [f"tolvanex demo: error: cannot write {tmp_path / failing}: "
                                "No space left on device"]
    assert [p.name for p in tmp_path.iterdir()] == [failing]
    assert "done in" not in out


class FullStream(io.StringIO):
    """Standard output on a disk that is full: text is taken, the flush
    that would write it fails."""

    def flush(self):
        raise OSError(errno.ENOSPC, "No space left on device")


def run_with_full_stdout(args):
    from tolvanex import cli
    saved = sys.stdout, sys.stderr
    sys.stdout, sys.stderr = FullStream(), io.StringIO()
    try:
        code = cli.main([str(a) for a in args])
        err = sys.stderr.getvalue()
    finally:
        sys.stdout, sys.stderr = saved
    return code, err


@NETWORK
@COUPLING
@pytest.mark.parametrize("command", [
    pytest.param(["enm", DATA / "1ubq.pdb", "--plot"], id="enm"),
    pytest.param(["mi", DATA / "fn3_seed.sto", "--top", "1", "--pairs"], id="mi")])
def test_standard_output_that_fails_is_named_and_takes_the_outputs_with_it(tmp_path, command):
    # The printed table is part of the run's outputs: had it been lost at
    # the interpreter's exit, the files would stand and the status be 0.
    target = tmp_path / ("plot.png" if command[0] == "enm" else "pairs.tsv")
    code, err = run_with_full_stdout([*command, target])
    assert code == 2
    assert error_lines(err) == [f"tolvanex {command[0]}: error: cannot write standard output: "
                                "No space left on device"]
    assert list(tmp_path.iterdir()) == []


def command_in_a_process(args, **kwargs):
    return subprocess.Popen([sys.executable, "-m", "tolvanex", *map(str, args)], text=True,
                            stderr=subprocess.PIPE, **kwargs)


@NETWORK
@COUPLING
@pytest.mark.parametrize("args", [
    ["mi", KINASE, "--top", "20", "-o", "scores.npy", "--pairs", "pairs.tsv"],
    ["enm", DATA / "1iep.pdb", "--plot", "plot.png", "--nmd", "modes.nmd"],
], ids=lambda args: args[0])
def test_a_reader_that_left_is_an_error_naming_standard_output_without_the_files(tmp_path,
                                                                                  args):
    # Once exit 1 and not a word: the run looked like a crash, or, to a
    # script that ignored the status, like a success.
    done = command_in_a_process(args, stdout=subprocess.PIPE, cwd=tmp_path)
    done.stdout.close()  # the reader leaves before the first line
    err = done.stderr.read()
    assert done.wait(timeout=120) == 2
    assert error_lines(err) == [f"tolvanex {args[0]}: error: cannot write standard output: "
                                "the reader closed the pipe"]
    assert err.endswith("the reader closed the pipe\n")  # nothing after, at the exit either
    assert "Traceback" not in err and "Exception ignored" not in err
    assert list(tmp_path.iterdir()) == []


@NETWORK
def test_an_output_that_is_a_closed_pipe_is_named_and_takes_the_others_with_it(tmp_path):
    # An output that is a pipe whose reader left (>(true)): an error that
    # names it, and no other output.
    reading, writing = os.pipe()
    os.close(reading)
    try:
        done = command_in_a_process(["enm", DATA / "1ubq.pdb", "-o", tmp_path / "table.csv",
                                     "--pdb", f"/dev/fd/{writing}"], pass_fds=(writing,))
    finally:
        os.close(writing)
    err = done.stderr.read()
    assert done.wait(timeout=120) == 2
    assert err.splitlines()[-1] == \
        f"tolvanex enm: error: cannot write --pdb /dev/fd/{writing}: Broken pipe"
    assert list(tmp_path.iterdir()) == []


@ON_DEV_FULL
@pytest.mark.parametrize("args", [["--version"], ["mi", "--help"], ["enm", "--help"],
                                  ["demo", "--help"]], ids=" ".join)
def test_help_and_version_on_a_full_device_or_a_closed_pipe(args):
    with open(FULL, "w") as full:
        done = command_in_a_process(args, stdout=full)
        err = done.stderr.read()
        assert done.wait(timeout=60) == 2
    prog = " ".join(["tolvanex", *args[:-1]])
    assert err == f"{prog}: error: cannot write standard output: No space left on device\n"
    done = command_in_a_process(args, stdout=subprocess.PIPE)
    done.stdout.close()
    err = done.stderr.read()
    assert done.wait(timeout=60) == 2
    assert err == f"{prog}: error: cannot write standard output: the reader closed the pipe\n"


@ON_DEV_FULL
@pytest.mark.parametrize("args", [["enm", "--no-such-option"], ["mi", "missing.fasta"]],
                         ids=" ".join)
def test_an_error_keeps_its_status_when_standard_error_is_full(args):
    # The error line itself failing once ended in a traceback and status 1.
    with open(FULL, "w") as full:
        done = subprocess.run([sys.executable, "-m", "tolvanex", *args], stderr=full,
                              timeout=60)
    assert done.returncode == 2


@NETWORK
def test_standard_output_and_null_device_as_outputs(tmp_path):
    # /dev/stdout on a file (> out.txt) was once followed to that file and
    # replaced: the table printed before it went to the file replaced.
    pdb = tmp_path / "predicted.pdb"
    assert run_cli(["enm", DATA / "1ubq.pdb", "--pdb", pdb])[0] == 0
    printed = tmp_path / "printed.txt"
    with open(printed, "w") as stdout:
        done = command_in_a_process(["enm", DATA / "1ubq.pdb", "--pdb", "/dev/stdout"],
                                    stdout=stdout)
        assert done.wait(timeout=60) == 0, done.stderr.read()
    text = printed.read_text()
    assert text.startswith("index  chain") and text.endswith(pdb.read_text())
    assert len(text.splitlines()) == 77 + len(pdb.read_text().splitlines())
    code, out, err = run_cli(["enm", DATA / "1ubq.pdb", "-o", tmp_path / "t.csv", "--pdb",
                              "/dev/null"])
    assert code == 0 and "wrote /dev/null" in err
    assert sorted(p.name for p in tmp_path.iterdir()) == ["predicted.pdb", "printed.txt", "t.csv"]


@NETWORK
def test_a_named_pipe_gets_the_whole_table(tmp_path):
    # Checking a pipe for writing once opened it: the reader saw an empty
    # stream, and the real write then waited for a reader forever.
    pipe = tmp_path / "table.csv"
    os.mkfifo(pipe)
    received = []
    reader = threading.Thread(target=lambda: received.append(pipe.read_text()))
    reader.start()
    done = command_in_a_process(["enm", DATA / "1ubq.pdb", "-o", pipe])
    try:
        assert done.wait(timeout=60) == 0, done.stderr.read()
    finally:
        done.kill()
        if reader.is_alive():  # unblock it
            with open(pipe, "w"):
                pass
        reader.join()
    lines = received[0].splitlines()
    assert lines[0].startswith("index,chain,residue") and len(lines) == 77


@NETWORK
def test_a_terminated_run_leaves_none_of_its_files(tmp_path):
    # Killed (SIGTERM) while it put its outputs in place, here waiting for
    # a named pipe's reader: the table already written under its temporary
    # name once stayed behind.
    pipe, scratch = tmp_path / "stream.pdb", tmp_path / "scratch"
    os.mkfifo(pipe)
    scratch.mkdir()  # where the pipe's bytes wait (TMPDIR)
    done = command_in_a_process(["enm", DATA / "1ubq.pdb", "-o", tmp_path / "table.csv",
                                 "--pdb", pipe], env={**os.environ, "TMPDIR": str(scratch)})
    try:
        for _ in range(600):
            if any(p.name.startswith(".table.csv.partial-") for p in tmp_path.iterdir()):
                break
            time.sleep(0.1)
        time.sleep(0.5)  # from the table's write to the pipe's open
        done.send_signal(signal.SIGTERM)
        assert done.wait(timeout=60) == 143
    finally:
        done.kill()
    assert done.stderr.read().splitlines()[-1] == "tolvanex enm: terminated"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["scratch", "stream.pdb"]
    assert list(scratch.iterdir()) == []


@NETWORK
def test_links_are_written_through_in_the_format_of_the_name_given(tmp_path):
    # A link to a file not made yet: checking it for writing once made the
    # file and removed the link. A link to a file whose name has another
    # extension: the table is the link's format (it once failed, after the
    # work, on the extension of the file linked to).
    dangling, new = tmp_path / "table.csv", tmp_path / "tables" / "new"
    new.parent.mkdir()
    dangling.symlink_to(new)
    other, existing = tmp_path / "pairs.csv", tmp_path / "pairs.dat"
    existing.write_text("old\n")
    other.symlink_to(existing)
    code, _, err = run_cli(["enm", DATA / "1ubq.pdb", "-o", dangling,
                            "--contact-correlations", other])
    assert code == 0, err
    assert dangling.is_symlink() and other.is_symlink()
    assert new.read_text().startswith("index,chain,residue,name,")
    assert existing.read_text().startswith("i,j,chain_i,")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["pairs.csv", "pairs.dat",
                                                          "table.csv", "tables"]


@NETWORK
def test_contact_correlations_may_be_given_twice_and_two_outputs_may_not_share_a_file(
        tmp_path):
    table, array = tmp_path / "pairs.csv", tmp_path / "pairs.npy"
    code, _, err = run_cli(["enm", DATA / "1ubq.pdb", "--contact-correlations", table,
                            "--contact-correlations", array])
    assert code == 0, err
    rows = table.read_text().splitlines()[1:]
    saved = np.load(array)
    assert len(rows) == len(saved) == 1416
    assert [float(row.split(",")[-1]) for row in rows] == saved["correlation"].tolist()
    # One file named twice: refused before any work, naming both.
    link = tmp_path / "link.csv"
    link.symlink_to(table)
    code, _, err = run_cli(["enm", DATA / "1ubq.pdb", "-o", table, "--contact-correlations",
                            link])
    assert code == 2 and err.count("\n") == 1
    assert f"--contact-correlations {link}: the same file as -o {table}" in err


@COUPLING
def test_mi_saves_the_weights_whatever_the_score(tmp_path):
    # --save-weights with a mutual-information score once wrote nothing
    # and said nothing; the weights are the alignment's, as OMES saves them.
    mine, theirs = tmp_path / "sumi.tsv", tmp_path / "omes.tsv"
    for method, path in (("sumi", mine), ("omes", theirs)):
        code, _, err = run_cli(["mi", DATA / "fn3_seed.sto", "--method", method, "--top", "0",
                                "--weight-identity", "0.5", "--save-weights", path])
        assert code == 0, err
    assert mine.read_text() == theirs.read_text()
    assert len(mine.read_text().splitlines()) == 99


@NETWORK
def test_a_picture_goes_to_exactly_its_path(tmp_path):
    # matplotlib appends .png to a name without an extension: a picture
    # meant for a device (/dev/stdout) landed in a new file beside it.
    structure = tolvanex.Structure(DATA / "1ubq.pdb")
    msf = structure.bfactors.astype(float)
    picture = tmp_path / "picture"
    tolvanex.plot_fluctuations(structure, msf, 1.0, picture, "1ubq")
    assert [p.name for p in tmp_path.iterdir()] == ["picture"]
    assert picture.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_a_rename_that_fails_undoes_those_before_it(tmp_path, monkeypatch):
    replaced, created, third = tmp_path / "a.txt", tmp_path / "b.txt", tmp_path / "c.txt"
    replaced.write_text("old\n")
    real = os.replace

    def refuses_the_third(source, target):
        if pathlib.Path(target) == third:
            raise OSError(errno.EXDEV, "Invalid cross-device link")
        real(source, target)
    monkeypatch.setattr(os, "replace", refuses_the_third)
    with pytest.raises(tolvanex.io.InputError,
                       match=re.escape(f"cannot write -c {third}: Invalid cross-device link")):
        with staged_outputs() as out:
            for path, option in ((replaced, "-a"), (created, "-b"), (third, "-c")):
                out.path(path, option).write_text("new\n")
    assert replaced.read_text() == "old\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.txt"]
