"""rehio's case files, city.fgrid and city.fflow: write_case's text read
back by the converter bit for bit in every style, its refusals of bad
arrays before anything is written, a case never left half written, and
read_case against the converter itself, number for number and refusal for
refusal.

    python3 case_test.py --fgrid2reh PROGRAM
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path
from unittest import mock

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "python"))

import rehio  # noqa: E402
from rehio import cases  # noqa: E402

FGRID2REH = None
EXAMPLE = HERE.parent.parent / "examples" / "small"
STYLES = [(reals, integers) for reals in ("shortest", "%.17g", "%.9g", "%15.7E", "%23.15E")
          for integers in ("free", "%10d")]


def convert(directory):
    """fgrid2reh run on directory, typed as its absolute name: (status, standard output)."""
    run = subprocess.run([str(FGRID2REH)], input=f"{directory}\n\n", capture_output=True, text=True)
    return run.returncode, run.stdout


def vertex_records(directory):
    """The nine doubles of every point of volume.reh, read with numpy alone."""
    data = Path(directory, "volume.reh").read_bytes()
    n = int(np.frombuffer(data, "<u4", 1, 148)[0])
    return np.frombuffer(data, "<f8", 9 * n, 152).reshape(n, 9)


def case_records(points, density, momentum, energy):
    """The first eight doubles of each vertex record, in the record's order."""
    return np.column_stack([points, density, energy, momentum])


def same_bits(a, b):
    return np.array_equal(np.ascontiguousarray(a).view(np.uint64), np.ascontiguousarray(b).view(np.uint64))


def outputs(directory):
    """The .reh files of a converted case, by name."""
    return {p.name: p.read_bytes() for p in sorted(Path(directory).glob("*.reh"))}


def listing(directory):
    """Every file of a directory with its bytes."""
    return {p.name: p.read_bytes() for p in sorted(Path(directory).iterdir())}


def awkward_case(seed=5, n=60):
    """A case whose doubles are random bit patterns and the values that
    printing and reading get wrong most often."""
    rng = np.random.default_rng(seed)
    bits = rng.integers(0, 2**64, size=(n, 8), dtype=np.uint64, endpoint=False).view(np.float64)
    # Random exponents give NaN and infinity too; keep those for the flow.
    points = np.where(np.isfinite(bits[:, :3]), bits[:, :3], 0.5)
    points[0] = [-0.0, 5e-324, 2.2250738585072011e-308]
    points[1] = [1.7976931348623157e308, -2.2250738585072009e-308, 0.1]
    points[2] = [9007199254740993.0, 1e23, 8.988465674311579e307]
    flow = np.where(np.isnan(bits[:, 3:]), np.nan, bits[:, 3:])
    flow[3, 0], flow[4, 1], flow[5, 2], flow[6, 3] = np.inf, -np.inf, np.nan, -np.nan
    flow[7] = [-0.0, 5e-324, 1e-320, 123456789.125, 0.30000000000000004]
    triangles = rng.integers(0, n, size=(40, 3))
    surface_ids = rng.integers(-1, 6, size=40)
    surface_ids[surface_ids < 0] = 2
    tetrahedra = rng.integers(0, n, size=(70, 4))
    return (points, triangles, surface_ids, tetrahedra, flow[:, 0], flow[:, 1:4], flow[:, 4])


class Scratch(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="case-"))

    def tearDown(self):
        shutil.rmtree(self.work)

    def directory(self, name, copy_of=None):
        path = self.work / name
        if copy_of is None:
            path.mkdir()
        else:
            shutil.copytree(copy_of, path)
        return path


class WriteCase(Scratch):
    def test_the_converter_reads_every_double_back_bit_for_bit(self):
        arrays = awkward_case()
        directory = self.directory("bits")
        rehio.write_case(directory, *arrays, flow_header=(7, -3))
        status, stdout = convert(directory)
        self.assertEqual(status, 0, stdout)
        points, triangles, surface_ids, tetrahedra, density, momentum, energy = arrays
        expected = case_records(points, density, momentum, energy)
        self.assertTrue(same_bits(vertex_records(directory)[:, :8], expected))
        # read_case gives back what was written, bit for bit as well.
        case = rehio.read_case(directory)
        self.assertTrue(same_bits(case_records(case.points, case.density, case.momentum, case.energy), expected))
        self.assertTrue(np.array_equal(case.triangles, triangles))
        self.assertTrue(np.array_equal(case.surface_ids, surface_ids))
        self.assertTrue(np.array_equal(case.tetrahedra, tetrahedra))
        self.assertEqual(case.flow_header, (7, -3))

    def test_every_style_is_read_by_the_converter(self):
        arrays = awkward_case(seed=9)
        points, triangles, surface_ids, tetrahedra, density, momentum, energy = arrays
        # The largest double: in the flow, which may round it up to infinity.
        points[1, 0], density[1] = 1.7e308, 1.7976931348623157e308
        exact = None
        for reals, integers in STYLES:
            with self.subTest(reals=reals, integers=integers):
                directory = self.directory(f"{reals}-{integers}".replace("%", "").replace(".", "_"))
                rehio.write_case(directory, *arrays, reals=reals, integers=integers)
                status, stdout = convert(directory)
                self.assertEqual(status, 0, stdout)
                # What the style keeps of each double: printf's rounding.
                form = {"shortest": "%r"}.get(reals, reals)
                written = np.vectorize(lambda v: float((form % v).strip()))(case_records(points, density, momentum,
                                                                                           energy))
                self.assertTrue(same_bits(vertex_records(directory)[:, :8],
                                          np.where(np.isnan(written), case_records(points, density, momentum,
                                                                                   energy), written)))
                case = rehio.read_case(directory)
                self.assertTrue(np.array_equal(case.tetrahedra, tetrahedra))
                self.assertTrue(np.array_equal(case.surface_ids, surface_ids))
                self.check_layout(directory, reals, integers)
                if reals in ("shortest", "%.17g"):
                    exact = exact or outputs(directory)
                    self.assertEqual(outputs(directory), exact)

    def check_layout(self, directory, reals, integers):
        """Five reals a line in fields of their width, eight integers a line
        in fields of ten, each column and block on lines of its own."""
        lines = Path(directory, "city.fflow").read_text().splitlines()
        n = int(lines[0].split()[0])
        per_line = 5 if reals in ("%15.7E", "%23.15E") else 1
        width = {"%15.7E": 15, "%23.15E": 23}.get(reals)
        column_lines = -(-n // per_line)
        self.assertEqual(len(lines), 1 + 5 * column_lines)
        for line in lines[1:1 + column_lines]:
            if width:
                self.assertEqual(len(line) % width, 0, line)
            self.assertLessEqual(len(line.split()), per_line)
        grid = Path(directory, "city.fgrid").read_text().splitlines()
        tail = grid[1 + 3 * column_lines:]
        if integers == "%10d":
            self.assertEqual(grid[0], "%10d%10d%10d" % (n, 40, 70))
            # 120 corners, 40 ids and 280 corners, eight a line, each block apart.
            self.assertEqual([len(line) for line in tail], [80] * 15 + [80] * 5 + [80] * 35)
        else:
            self.assertEqual(grid[0], f"{n} 40 70")
            self.assertEqual([len(line.split()) for line in tail], [3] * 40 + [1] * 40 + [4] * 70)

    def test_a_case_without_points_triangles_or_tetrahedra(self):
        for points, triangles, tetrahedra in (([], [], []), ([[0.0, 1.0, 2.0]], [], [])):
            directory = self.directory(f"empty-{len(points)}")
            n = len(points)
            rehio.write_case(directory, points, triangles, [], tetrahedra, np.zeros(n), np.zeros((n, 3)), np.zeros(n))
            status, stdout = convert(directory)
            self.assertEqual(status, 0, stdout)
            self.assertIn(f"File contains {n} points, 0 Triangles, and 0 Volume Tetrahedra", stdout)

    def test_bad_arrays_are_refused_before_anything_is_written(self):
        good = dict(zip(("points", "triangles", "surface_ids", "tetrahedra", "density", "momentum", "energy"),
                        awkward_case(seed=3, n=20)))
        huge = np.broadcast_to(np.zeros(3), (2**32, 3))
        table = [
            ("2-D points", dict(points=good["points"][:, :2]), "points must have the shape (any, 3), not (20, 2)"),
            ("complex points", dict(points=good["points"] + 0j), "points must hold real numbers"),
            ("points as text", dict(points=good["points"].astype(str)), "points must hold real numbers"),
            ("a NaN coordinate", dict(points=np.where(np.arange(60).reshape(20, 3) == 31, np.nan, good["points"])),
             "points[10, 1] is nan: coordinates must be finite"),
            ("an infinite coordinate", dict(points=np.where(np.arange(60).reshape(20, 3) == 2, -np.inf,
                                                             good["points"])),
             "points[0, 2] is -inf: coordinates must be finite"),
            ("corners as reals", dict(triangles=good["triangles"].astype(float)),
             "triangles must hold integers, not float64"),
            ("a corner past the last point", dict(tetrahedra=np.where(np.arange(280).reshape(70, 4) == 13, 20,
                                                                       good["tetrahedra"])),
             "tetrahedra[3, 1] is 20: the corners are 0-based point indices from 0 to 19"),
            ("a negative corner", dict(triangles=np.where(np.arange(120).reshape(40, 3) == 0, -1,
                                                          good["triangles"])),
             "triangles[0, 0] is -1: the corners are 0-based point indices from 0 to 19"),
            ("a surface id per triangle missing", dict(surface_ids=good["surface_ids"][:-1]),
             "surface_ids must have the shape (40,), not (39,)"),
            ("a surface id beyond 32 bits", dict(surface_ids=np.where(np.arange(40) == 5, 2**31,
                                                                      good["surface_ids"])),
             "surface_ids[5] is 2147483648: surface ids are 32-bit"),
            ("a density per point missing", dict(density=good["density"][1:]),
             "density must have the shape (20,), not (19,)"),
            ("momentum as one column", dict(momentum=good["energy"]), "momentum must have the shape (20, 3)"),
            ("more points than 32 bits count", dict(points=huge, density=huge[:, 0], momentum=huge,
                                                    energy=huge[:, 0]),
             "4294967296 points do not fit the case files' 32-bit counts"),
            ("three flow header integers", dict(flow_header=(1, 2, 3)), "flow_header must be two integers"),
            ("an unknown style of reals", dict(reals="%g"), "reals='%g' is no style of reals"),
            ("an unknown style of integers", dict(integers="%8d"), "integers='%8d' is no style of integers"),
            ("a coordinate that a style rounds past the largest double",
             dict(reals="%23.15E"),
             "points[1, 0] is 1.7976931348623157e+308, which reals='%23.15E' writes as 1.797693134862316E+308"),
            ("a surface id too wide for its field",
             dict(integers="%10d", surface_ids=np.where(np.arange(40) == 0, -123456789, good["surface_ids"])),
             "integers='%10d' cannot hold -123456789 apart from the number before it"),
        ]
        directory = self.directory("earlier", EXAMPLE)
        before = listing(directory)
        for name, change, message in table:
            with self.subTest(name):
                with self.assertRaises(ValueError) as caught:
                    rehio.write_case(directory, **{**good, **change})
                self.assertIn(message, str(caught.exception))
                self.assertEqual(listing(directory), before)
        with self.assertRaises(NotADirectoryError):
            rehio.write_case(self.work / "none", **good)
        self.assertFalse((self.work / "none").exists())


class NeverHalfWritten(Scratch):
    """A write that fails leaves the earlier case whole, and nothing of its own."""

    def written(self, directory):
        rehio.write_case(directory, *awkward_case(seed=11, n=30))

    def test_a_rename_that_fails_after_the_first_puts_the_earlier_case_back(self):
        for name, earlier in (("earlier", EXAMPLE), ("fresh", None)):
            with self.subTest(name):
                directory = self.directory(name, earlier)
                before = listing(directory)
                replace = os.replace
                calls = []

                def fail_second(source, target):
                    calls.append(target)
                    if len(calls) == 2:
                        raise PermissionError(13, "Permission denied", target)
                    replace(source, target)

                with mock.patch.object(cases.os, "replace", side_effect=fail_second):
                    with self.assertRaises(OSError) as caught:
                        self.written(directory)
                self.assertIn(f"Unable to put {directory / 'city.fflow'} in place", str(caught.exception))
                self.assertIn("the earlier files are in place as they were", str(caught.exception))
                self.assertEqual(listing(directory), before)

    def test_an_interruption_between_the_renames_puts_the_earlier_case_back(self):
        directory = self.directory("earlier", EXAMPLE)
        before = listing(directory)
        replace = os.replace

        def interrupted_after_first(source, target):
            replace(source, target)
            if target.endswith("city.fgrid"):
                raise KeyboardInterrupt

        with mock.patch.object(cases.os, "replace", side_effect=interrupted_after_first):
            with self.assertRaises(KeyboardInterrupt):
                self.written(directory)
        self.assertEqual(listing(directory), before)

    def test_a_write_that_fails_removes_its_temporaries(self):
        # A file-size limit that the grid's temporary reaches, as a full disk would.
        directory = self.directory("earlier", EXAMPLE)
        before = listing(directory)
        script = textwrap.dedent(f"""
            import resource, signal, sys
            sys.path.insert(0, {str(HERE.parent.parent / 'python')!r})
            sys.path.insert(0, {str(HERE)!r})
            import rehio, case_test
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (2000, 2000))
            try:
                rehio.write_case({str(directory)!r}, *case_test.awkward_case(seed=11, n=300))
            except OSError as error:
                print("refused:", error.errno)
            """)
        run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
        self.assertIn("refused: 27", run.stdout, run.stderr)
        self.assertEqual(listing(directory), before)


# Broken cases: the grid's and the flow's text; None is the example's file.
GRID = "4 2 1\n0 1 0 0\n0 0 1 0\n0 0 0 1\n1 2 3\n1 2 4\n0\n1\n1 2 3 4\n"
FLOW = "4 0 0\n" + "1.0 1.0 1.0 1.0\n" * 5
REFUSALS = [
    ("a grid cut short", GRID[:30], None),
    ("a word among the corners", GRID.replace("1 2 4", "1 abc 4"), None),
    ("a negative count", "-1" + GRID[1:], None),
    ("corner 0", GRID.replace("1 2 3 4", "1 2 0 4"), None),
    ("a corner past the last point", GRID.replace("1 2 4\n", "1 2 5\n"), None),
    ("a triangle of a grid without points", "0 1 0\n1 1 1\n0\n", "0 0 0\n"),
    ("a surface id beyond 32 bits", GRID.replace("\n0\n1\n", "\n0\n2147483648\n"), None),
    ("an infinite coordinate", GRID.replace("0 0 0 1", "0 0 1e999 1"), None),
    ("a NaN coordinate", GRID.replace("0 1 0 0", "0 nan 0 0"), None),
    ("a header larger than its file", "4 2 100\n" + GRID[6:], None),
    ("an exponent without digits", GRID.replace("0 0 1 0", "0 0 1e 0"), None),
    ("a bare 0x", GRID.replace("1 2 3 4", "1 2 0x 4"), None),
    ("0x1.8 as a count", "4 0x1.8 1\n" + GRID[6:], None),
    ("a NUL byte", GRID.replace("1 2 3\n", "1 2 \0\n"), None),
    ("a long token", GRID.replace("0 0 1 0", "0 0 " + "7" * 30 + "x" * 30 + " 0"), None),
    ("a flow for another grid", GRID, FLOW.replace("4 0 0", "5 0 0")),
    ("a flow header integer that is none", GRID, FLOW.replace("4 0 0", "4 0 x")),
    ("a flow cut short", GRID, FLOW[:-10]),
    ("an unfinished infinity", GRID, FLOW.replace("1.0 1.0 1.0 1.0\n", "1.0 infin 1.0 1.0\n", 1)),
    ("an unclosed nan(", GRID, FLOW[:-5] + "nan(\n"),
]


class ReadCase(Scratch):
    def write(self, name, grid, flow):
        directory = self.directory(name)
        (directory / "city.fgrid").write_bytes(grid.encode() if isinstance(grid, str) else grid)
        (directory / "city.fflow").write_bytes((flow if flow is not None else FLOW).encode())
        return directory

    def test_numbers_are_read_as_the_converter_reads_them(self):
        # Hexadecimal and octal integers, hexadecimal reals, two reals in one
        # token, CRLF, vertical tabs and form feeds, inf and nan of any case,
        # a NaN's sign, and whatever follows the last number.
        grid = ("0x4\t02 +1\r\n0x1.8p3 -0X.8P-1 1.0-2.0\v+.5e-3\f0 1. 1E2\r\n"
                "7 8e-400 0x1p-1074 1e308\r\n01 2 03 04 2 3\r\n-0 0x3\r\n1 2 3 4 garbage\r\n")
        flow = "4 -7 0x10\nINF -Infinity nan -NaN\n1 2 3 4\n" + "0.1 0.2 0.3 0.4\n" * 3 + "trailing words"
        directory = self.write("numbers", grid, flow)
        status, stdout = convert(directory)
        self.assertEqual(status, 0, stdout)
        case = rehio.read_case(directory)
        self.assertTrue(same_bits(case_records(case.points, case.density, case.momentum, case.energy),
                                  vertex_records(directory)[:, :8]))
        self.assertTrue(same_bits(case.points[:, 0], [12.0, -0.25, 1.0, -2.0]))
        self.assertTrue(same_bits(case.points[:, 1], [0.0005, 0.0, 1.0, 100.0]))
        self.assertTrue(same_bits(case.points[:, 2], [7.0, 0.0, 5e-324, 1e308]))
        self.assertTrue(same_bits(case.density, [np.inf, -np.inf, np.nan, -np.nan]))
        self.assertTrue(np.array_equal(case.triangles, [[0, 1, 2], [3, 1, 2]]))
        self.assertTrue(np.array_equal(case.surface_ids, [0, 3]))
        self.assertTrue(np.array_equal(case.tetrahedra, [[0, 1, 2, 3]]))
        self.assertEqual(case.flow_header, (-7, 16))

    def test_refusals_are_the_converters(self):
        for name, grid, flow in REFUSALS:
            with self.subTest(name):
                directory = self.write(name.replace(" ", "-"), grid, flow)
                status, stdout = convert(directory)
                self.assertEqual(status, 255, stdout)
                refusal = stdout.splitlines()[-1]
                with self.assertRaises(rehio.CaseFormatError) as caught:
                    rehio.read_case(str(directory))
                message = str(caught.exception)
                if refusal == "This fflow file doesn't match the fgrid file!":
                    self.assertIn(refusal, message)
                    self.assertTrue(message.startswith(f"{directory}/city.fflow, line 1: "), message)
                else:
                    self.assertEqual(message, refusal)

    def test_large_files_are_read_across_blocks(self):
        # Megabytes of plain numbers with a few of another shape among them,
        # and a refusal far into the file.
        rng = np.random.default_rng(17)
        n = 70000
        points = rng.random((n, 3)) * 100
        tetrahedra = rng.integers(0, n, size=(n, 4))
        # Octal corners that would read in range as decimals too.
        tetrahedra[500] = [7, 8, 9, 10]
        directory = self.directory("large")
        rehio.write_case(directory, points, [[0, 1, 2]], [1], tetrahedra, points[:, 0], points, points[:, 1])
        grid = (directory / "city.fgrid").read_text().splitlines()
        grid[1 + n + 12345] = float.hex(points[12345, 1])
        grid[1 + 3 * n + 2 + 500] = " ".join("0%o" % (c + 1) for c in tetrahedra[500])
        (directory / "city.fgrid").write_text("\n".join(grid) + "\n")
        status, stdout = convert(directory)
        self.assertEqual(status, 0, stdout)
        case = rehio.read_case(directory)
        self.assertTrue(same_bits(case.points, points))
        self.assertTrue(np.array_equal(case.tetrahedra, tetrahedra))
        self.assertTrue(same_bits(case_records(case.points, case.density, case.momentum, case.energy),
                                  vertex_records(directory)[:, :8]))
        grid[1 + 3 * n + 2 + n - 3] = "1 2 3 four"
        (directory / "city.fgrid").write_text("\n".join(grid) + "\n")
        status, stdout = convert(directory)
        self.assertEqual(status, 255, stdout)
        with self.assertRaises(rehio.CaseFormatError) as caught:
            rehio.read_case(directory)
        self.assertEqual(str(caught.exception), stdout.splitlines()[-1])
        self.assertEqual(caught.exception.line, 1 + 3 * n + 2 + n - 2)

    @unittest.skipUnless(hasattr(os, "mkfifo"), "no FIFOs here")
    def test_a_fifo_is_refused_without_waiting(self):
        for name in ("city.fgrid", "city.fflow"):
            with self.subTest(name):
                directory = self.directory(name, EXAMPLE)
                (directory / name).unlink()
                os.mkfifo(directory / name)
                with self.assertRaises(OSError) as caught:
                    rehio.read_case(directory)
                self.assertEqual(str(caught.exception), f'Unable to read "{directory / name}": not a regular file')


def main():
    global FGRID2REH
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--fgrid2reh", type=Path, required=True)
    args, rest = parser.parse_known_args()
    FGRID2REH = args.fgrid2reh.resolve()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
