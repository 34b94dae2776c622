"""Makes the converted cases that the ParaView tests open, afresh each time:

  OUT/small   the example case of examples/small (120 points, 8 surface ids,
              two of them carried by no triangle)
  OUT/blocks  a make_case grid of 455,112 tetrahedra, enough for the
              quadrants to be bisected into 8 cell blocks, with tetrahedra
              listed in more than one block
  OUT/chain   100,000 tetrahedra on four points near 1e-201 in a domain
              of +-1e100, and 40 more about it: the bisection follows the
              four points some 3,150 levels down, 3,598 cell blocks

    python3 convert_cases.py --fgrid2reh PROGRAM --make-case PROGRAM --examples DIR --out DIR
"""

import argparse
import random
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


def write_chain_case(directory):
    """The case of OUT/chain: four points that 100,000 tetrahedra share keep
    every box around them full until it is a few doubles wide, so that the
    cell blocks follow them from a domain of 1e100 down to 1e-216."""
    rng = random.Random(7)
    near = (0.1e-200, 0.2e-200, 0.3e-200)
    points = [(-1e100,) * 3, (1e100,) * 3, near, (3 * near[0], near[1], near[2]),
              (near[0], 3 * near[1], near[2]), (near[0], near[1], 3 * near[2])]
    points += [tuple(rng.uniform(-1e100, 1e100) for _ in range(3)) for _ in range(30)]
    tetras = [(3, 4, 5, 6)] * 100000 + [tuple(rng.sample(range(7, len(points) + 1), 4)) for _ in range(40)]
    directory.mkdir(parents=True)
    with open(directory / "city.fgrid", "w") as grid:
        grid.write(f"{len(points)} 1 {len(tetras)}\n")
        for axis in range(3):
            grid.write("\n".join(repr(p[axis]) for p in points) + "\n")
        grid.write("1 2 7\n0\n")
        grid.write("\n".join(" ".join(map(str, t)) for t in tetras) + "\n")
    with open(directory / "city.fflow", "w") as flow:
        flow.write(f"{len(points)} 0 0\n")
        for field in range(5):
            flow.write("\n".join(str(1.0 + field + i / 100) for i in range(len(points))) + "\n")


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
    chain = args.out / "chain"
    write_chain_case(chain)
    for case in (small, blocks, chain):
        convert(args.fgrid2reh, case)


if __name__ == "__main__":
    main()
