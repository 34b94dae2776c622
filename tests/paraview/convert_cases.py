"""Makes the converted cases that the ParaView tests open, afresh each time:

  OUT/small   the example case of examples/small (120 points, 8 surface ids,
              two of them carried by no triangle)
  OUT/blocks  a make_case grid of 455,112 tetrahedra, enough for the
              quadrants to be bisected into 8 cell blocks, with tetrahedra
              listed in more than one block

    python3 convert_cases.py --fgrid2reh PROGRAM --make-case PROGRAM --examples DIR --out DIR
"""

import argparse
import shutil
import subprocess
import sys
from pathlib import Path


def convert(fgrid2reh, directory):
    # Typed as a name relative to its parent: the reply is one word of at
    # most 127 characters, whatever the build directory's path.
    run = subprocess.run([str(fgrid2reh.resolve())], input=f"{directory.name}\n\n", cwd=directory.parent,
                         capture_output=True, text=True)
    if run.returncode != 0 or not (directory / "volume.reh").exists():
        sys.exit(f"fgrid2reh failed on {directory} (status {run.returncode}):\n{run.stdout}{run.stderr}")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--fgrid2reh", type=Path, required=True)
    parser.add_argument("--make-case", type=Path, required=True)
    parser.add_argument("--examples", type=Path, required=True)
    parser.add_argument("--out", type=Path, required=True)
    args = parser.parse_args()

    shutil.rmtree(args.out, ignore_errors=True)
    small = args.out / "small"
    small.mkdir(parents=True)
    for name in ("city.fgrid", "city.fflow"):
        shutil.copy(args.examples / "small" / name, small / name)
    blocks = args.out / "blocks"
    subprocess.run([str(args.make_case), str(blocks), "--tetras", "450000"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for case in (small, blocks):
        convert(args.fgrid2reh, case)


if __name__ == "__main__":
    main()
