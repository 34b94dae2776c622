"""python3 -m rehio convert IN OUT: a mesh converted between anything meshio
reads and writes and the files of fgrid2reh, which meshio's own command
line cannot load.

    python3 -m rehio convert case/city.fgrid case.vtu       # a case, for ParaView or VTK
    python3 -m rehio convert case/volume.reh volume.vtu     # a converted volume
    python3 -m rehio convert mesh.vtu case/city.fgrid       # a case from any mesh with its parts

A directory stands for its case, DIR/city.fgrid. A case is written from a
mesh with "tetra" and "triangle" cells, the triangles' surface ids and the
point data Density, Momentum and Energy (see rehio.meshio_case)."""

import argparse
import os
import sys

from .case_numbers import CaseFormatError
from .case_text import INTEGER_STYLES, REAL_STYLES
from .cases import GRID_NAME
from .layouts import RehLayoutError


def _case_name(path):
    return os.path.join(path, GRID_NAME) if os.path.isdir(path) else path


def convert(arguments):
    import meshio
    source, target = _case_name(arguments.input), _case_name(arguments.output)
    options = {}
    if arguments.reals or arguments.integers:
        writes_case = arguments.output_format == "fgrid" or (
            not arguments.output_format and target.lower().endswith(".fgrid"))
        if not writes_case:
            raise ValueError("--reals and --integers are for case files (.fgrid) only")
        options = {key: value for key, value in (("reals", arguments.reals), ("integers", arguments.integers))
                   if value}
    mesh = meshio.read(source, file_format=arguments.input_format)
    meshio.write(target, mesh, file_format=arguments.output_format, **options)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m rehio", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    command = commands.add_parser("convert", help="convert a mesh between formats",
                                  description="Reads IN with meshio and writes OUT with meshio; .reh files and "
                                              "case files (.fgrid, with their .fflow) are among the formats.")
    command.add_argument("input", metavar="IN")
    command.add_argument("output", metavar="OUT")
    command.add_argument("--input-format", help="meshio's name of IN's format, where its name does not say")
    command.add_argument("--output-format", help="meshio's name of OUT's format, where its name does not say")
    command.add_argument("--reals", choices=list(REAL_STYLES), help="for a case: how its reals are written")
    command.add_argument("--integers", choices=list(INTEGER_STYLES), help="for a case: how its integers are written")
    arguments = parser.parse_args(argv)
    try:
        import meshio
    except ImportError:
        print("rehio convert: meshio is not installed (Debian: apt install python3-meshio)", file=sys.stderr)
        return 1
    try:
        convert(arguments)
    except (meshio.ReadError, meshio.WriteError, CaseFormatError, RehLayoutError, OSError, ValueError) as error:
        print(f"rehio convert: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
