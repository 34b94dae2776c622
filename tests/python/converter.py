"""What the tests of the case files share: the converter that they run, and
how they run it and themselves.

    python3 TEST.py --fgrid2reh PROGRAM [unittest's arguments]
"""

import argparse
import subprocess
import sys
import unittest
from pathlib import Path

PROGRAM = None


def convert(directory):
    """fgrid2reh run on directory, typed as its absolute name: (status, standard output)."""
    run = subprocess.run([str(PROGRAM)], input=f"{directory}\n\n", capture_output=True, text=True)
    return run.returncode, run.stdout


def outputs(directory):
    """The .reh files of a converted case, by name."""
    return {p.name: p.read_bytes() for p in sorted(Path(directory).glob("*.reh"))}


def main(doc):
    """Runs the tests of the calling script with the converter it is given."""
    global PROGRAM
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--fgrid2reh", type=Path, required=True)
    args, rest = parser.parse_known_args()
    PROGRAM = args.fgrid2reh.resolve()
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)
