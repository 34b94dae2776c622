"""rehio meeting what a shared case directory holds: FIFOs and directories at
every name a reader opens (city.fgrid, a surface-<id>.reh, volume.reh, any
.reh), and files cut or rewritten while they are read. Each is refused at
once with an error that names the file and says what it is, or changed;
none blocks, kills the reader or gives zeros. Every scenario runs in a child
process with a time limit, so that a wait or a signal fails the test instead
of holding or killing it; the cuts and rewrites happen at chosen reads, on
the readers' one read seam, never after a guessed delay.

    python3 hazards_test.py --cases DIR

DIR holds the cases of tests/paraview/convert_cases.py.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
PYTHON_DIR = HERE.parent.parent / "python"
CASES = None
LIMIT = 120

# Run in the child: reads through rehio and says what each gave, as JSON.
CHILD = """
import json, os, sys
sys.path.insert(0, {python!r})
import meshio, rehio
from rehio import positioned

def outcome(call):
    try:
        value = call()
        return ["value", value if isinstance(value, (str, int, list, type(None))) else type(value).__name__]
    except rehio.RehLayoutError as error:
        return ["layout", str(error)]
    except OSError as error:
        return ["os", type(error).__name__, str(error), error.filename]

{body}
"""


def run_child(body, **values):
    """Runs body in a child process; returns what it printed as JSON."""
    code = CHILD.format(python=str(PYTHON_DIR), body=body.format(**{k: repr(str(v)) for k, v in values.items()}))
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=LIMIT)
    if run.returncode != 0:
        raise AssertionError(f"the reader's process ended with status {run.returncode}:\n{run.stderr}")
    return json.loads(run.stdout)


class Fifos(unittest.TestCase):
    """A FIFO that nobody writes at each name the readers open."""

    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="hazards-"))
        self.case = self.work / "small"
        shutil.copytree(CASES / "small", self.case)

    def tearDown(self):
        shutil.rmtree(self.work)

    def make_fifo(self, name):
        path = self.case / name
        if path.exists():
            path.unlink()
        os.mkfifo(path)
        return path

    def test_fifo_at_volume_reh_is_said_to_be_one(self):
        path = self.make_fifo("volume.reh")
        found = run_child("""
path = {path}
print(json.dumps([outcome(lambda: rehio.read_volume(path)), outcome(lambda: rehio.read_volume_piece(path, 1, 2)),
                  outcome(lambda: rehio.read_reh(path)), outcome(lambda: meshio.read(path)),
                  outcome(lambda: rehio.case_surfaces(path, ["surface-1"])), outcome(lambda: rehio.read_header(path))]))
""", path=path)
        self.assertEqual(found, [["os", "RehFileError", f"{path}: not a regular file", str(path)]] * 6)

    def test_fifos_at_the_surfaces_and_the_grid_leave_the_rest_readable(self):
        surface = self.make_fifo("surface-3.reh")
        self.make_fifo("city.fgrid")
        other = self.make_fifo("notes.reh")
        (self.case / "surface-9.reh").mkdir()
        volume = self.case / "volume.reh"
        found = run_child("""
volume, surface, other = {volume}, {surface}, {other}
regions = rehio.case_regions(volume)
print(json.dumps([
    regions,
    [[name, same, None if error is None else str(error)]
     for name, _, same, error in rehio.case_surfaces(volume, [rehio.region_name(r) for r in regions])],
    outcome(lambda: len(rehio.read_volume(volume).tetras)),
    outcome(lambda: rehio.read_volume(volume).unlisted),
    outcome(lambda: rehio.read_surface(surface)),
    outcome(lambda: rehio.kind_of(other)),
    outcome(lambda: rehio.read_reh(other)),
    outcome(lambda: rehio.region_label(surface)),
]))
""", volume=volume, surface=surface, other=other)
        regions, surfaces, tetras, unlisted, read_surface, kind, read_other, label = found
        self.assertEqual(regions[0], "volume")
        self.assertIn("surface-1 (40 triangles)", regions)
        self.assertIn("surface-3", regions)
        self.assertIn("surface-9", regions)
        by_name = {name: [same, error] for name, same, error in surfaces}
        self.assertEqual(by_name["surface-3"], [False, f"{surface}: not a regular file"])
        self.assertEqual(by_name["surface-9"], [False, f"{self.case / 'surface-9.reh'}: is a directory"])
        self.assertEqual(by_name["surface-1"], [True, None])
        # The volume reads whole; with no grid file to count, no count.
        self.assertEqual((tetras, unlisted), (["value", 300], ["value", None]))
        self.assertEqual(read_surface[:3], ["os", "RehFileError", f"{surface}: not a regular file"])
        self.assertEqual(kind, ["value", "volume"])
        self.assertEqual(read_other[:3], ["os", "RehFileError", f"{other}: not a regular file"])
        self.assertEqual(label, ["value", "surface-3"])


# Reads a fresh copy of a file through a reader for each (act, at) asked
# for, doing something to it at read number at (from 1): "cut" cuts it to
# half its length, "rewrite" writes other bytes over it in place, "fail"
# makes that read fail as a disk does. Prints what the reader gave each time
# and how many reads it made.
SEAM = """
import shutil
original_file, path, reader, asked = {original}, {path}, {reader}, json.loads({asked})
original = positioned.PositionedFile._read_some
calls, act, at = [0], None, 0

def read_some(self, view, offset):
    calls[0] += 1
    if calls[0] == at:
        if act == "cut":
            os.truncate(path, os.path.getsize(path) // 2)
        elif act == "rewrite":
            with open(path, "r+b") as f:
                data = f.read()
                f.seek(0)
                f.write(bytes(b ^ 0x55 for b in data))
        elif act == "fail":
            raise OSError(5, "Input/output error")
    return original(self, view, offset)

positioned.PositionedFile._read_some = read_some
readers = {{"volume": lambda: rehio.read_volume(path), "repeats": lambda: rehio.read_volume(path, keep_repeats=True),
           "piece": lambda: rehio.read_volume_piece(path, 1, 2), "surface": lambda: rehio.read_surface(path)}}
found = []
for act, at in asked:
    shutil.copy(original_file, path)
    # Its time of change well before the rewrite's.
    os.utime(path, (1e9, 1e9))
    calls[0] = 0
    found.append([outcome(lambda: len(readers[reader]().points)), calls[0]])
print(json.dumps(found))
"""


class ChangedWhileRead(unittest.TestCase):
    """A file cut, or rewritten in place with its length kept, at each read
    that a reader makes of it: an error naming the file that says it changed,
    whatever the bytes read so far would have given."""

    def check_every_read(self, name, reader):
        with tempfile.TemporaryDirectory() as work:
            path = Path(work, name)

            def read(asked):
                return run_child(SEAM, original=CASES / "small" / name, path=path, reader=reader,
                                 asked=json.dumps(asked))

            [[untouched, reads]] = read([["none", 0]])
            self.assertEqual(untouched[0], "value")
            self.assertGreater(reads, 2)
            asked = [[act, at] for act in ("cut", "rewrite") for at in range(1, reads + 1)]
            changed = ["os", "RehFileError", f"{path}: changed while it was read", str(path)]
            for (act, at), (found, _) in zip(asked, read(asked)):
                with self.subTest(act=act, at=at):
                    self.assertEqual(found, changed)
            [[failed, _]] = read([["fail", reads]])
            self.assertEqual((failed[0], failed[3]), ("os", str(path)))

    def test_volume_read_whole(self):
        self.check_every_read("volume.reh", "volume")
        self.check_every_read("volume.reh", "repeats")

    def test_volume_read_in_pieces(self):
        self.check_every_read("volume.reh", "piece")

    def test_surface(self):
        self.check_every_read("surface-1.reh", "surface")


def main():
    global CASES
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cases", type=Path, required=True)
    args, rest = parser.parse_known_args()
    CASES = args.cases.resolve()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
