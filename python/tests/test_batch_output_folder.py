"""An output folder the batch cannot write into is refused before any pair
is solved: one line naming the problem, exit status 2, nothing written."""
import os

import pytest

from kestrel.batch import main

from conftest import batch_command, python_environment
from pairs import write_manifest

NOBODY = 65534


def problem_line(capsys, manifest, out):
    status = main([str(manifest), "--out", str(out)])
    lines = capsys.readouterr().err.splitlines()
    assert status == 2 and len(lines) == 1, lines
    return lines[0]


@pytest.mark.parametrize("case", ["out is a file", "a pair's folder is a file", "long name"])
def test_an_output_folder_problem_is_one_line_before_anything_runs(folder, capsys, case):
    names = ["a", "b"]
    out = folder / "out"
    if case == "out is a file":
        out.write_text("not a folder")
        expected = f"kestrel.batch: the output folder {out} exists and is not a folder"
    elif case == "a pair's folder is a file":
        out.mkdir()
        (out / "b").write_text("not a folder")
        expected = (f"kestrel.batch: the pair 'b' (line 3 of the manifest): {out / 'b'} exists "
                    "and is not a folder")
    else:
        names[1] = "n" * 300
        expected = (f"kestrel.batch: the pair '{'n' * 37}...' (line 3 of the manifest): its name "
                    f"is 300 bytes long, but a file name in {folder} may have at most 255")
    manifest = write_manifest(folder / "pairs.csv", [(name, "l.png", "r.png") for name in names])
    assert problem_line(capsys, manifest, out) == expected
    assert sorted(path.name for path in folder.iterdir()) == sorted(["pairs.csv"] + (
        ["out"] if case != "long name" else []))
    assert not (out.is_dir() and any(out.rglob("*.json")))


def test_an_output_folder_the_user_cannot_write_into(processes, folder):
    """As another user (nobody) where the tests run as root, whose rights
    ignore a folder's permissions; else through the permissions."""
    out = folder / "out"
    out.mkdir()
    manifest = write_manifest(folder / "pairs.csv", [("a", "l.png", "r.png")])
    keywords = {}
    if os.geteuid() == 0:
        folder.chmod(0o755)
        keywords["user"] = NOBODY
    else:
        out.chmod(0o555)
    run = processes.run(batch_command(manifest, "--out", out),
                        env=dict(python_environment(), PYTHONDONTWRITEBYTECODE="1"), **keywords)
    assert run.returncode == 2
    assert run.stderr.splitlines() == [
        f"kestrel.batch: cannot write into the output folder {out}: Permission denied"]
    assert list(out.iterdir()) == []
