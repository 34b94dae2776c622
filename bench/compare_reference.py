#!/usr/bin/env python3
"""Side by side: the converter against the plain reference converter of the
tests (fscanf reading, a full rescan of the tetrahedra for every box), on one
cached case, alternating runs. Checks that both print the same lines and
write the same bytes, then reports the median whole-conversion times and
their ratio.

    python3 bench/compare_reference.py [--runs 3] [--case tetra-6m | --dir DIR]
"""

import filecmp
import shutil
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True
import bench_lib as lib  # noqa: E402


def written_files(directory):
    surfaces, volume = lib.output_files(directory)
    return surfaces + [volume]


def main():
    parser = lib.argument_parser(__doc__, runs_help="runs of each program (default 3)",
                                 build_dir_help="build directory holding fgrid2reh and reference_convert")
    parser.add_argument("--case", default="tetra-6m", choices=sorted(lib.CASES))
    parser.add_argument("--dir", help="the case in this directory instead, made by any generator")
    args = parser.parse_args()

    programs = lib.find_programs(args.build_dir)
    reference = Path(args.build_dir) / "bench" / "reference_convert"
    if not reference.is_file():
        sys.exit(f"missing {reference}: cmake --build --preset bench")
    case = lib.existing_case(args.dir) if args.dir else lib.ensure_case(programs, args.case)

    ours, theirs = [], []
    with tempfile.TemporaryDirectory(dir=case.directory.parent) as kept:
        kept = Path(kept)
        for run in range(args.runs):
            result = lib.run_converter(programs.converter, case.directory)
            lib.check_run(result, ["done"])
            ours.append(result.marks["done"])
            if run == 0:
                for path in written_files(case.directory):
                    shutil.copy(path, kept / path.name)
                our_lines = result.lines
            lib.remove_outputs(case.directory)

            result = lib.run_converter(reference, case.directory)
            lib.check_run(result, ["done"])
            theirs.append(result.marks["done"])
            if run == 0:
                same = result.lines == our_lines
                for path in written_files(case.directory):
                    same = same and filecmp.cmp(path, kept / path.name, shallow=False)
                if not same:
                    sys.exit("the two programs differ on this case")
            lib.remove_outputs(case.directory)
            lib.log(f"run {run + 1}/{args.runs}: ours {ours[-1]:.3f} s, reference {theirs[-1]:.3f} s")

    o, t = lib.median(ours), lib.median(theirs)
    print(f"case {case.name}: {case.tetras} tetrahedra, {lib.mb(case.text_bytes):.1f} MB of case text")
    print(f"identical lines and bytes: yes")
    print(f"fgrid2reh            {o:8.3f} s   (median of {args.runs})")
    print(f"reference converter  {t:8.3f} s   (median of {args.runs})")
    print(f"speed-up             {t / o:8.1f}x")


if __name__ == "__main__":
    main()
