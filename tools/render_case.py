"""Renders a converted case to a PNG with ParaView: the surfaces inside the
domain (buildings, say) coloured by wind speed, |momentum| / density, a
horizontal slice through the volume near the ground coloured the same, the
outline of the domain, and a colour legend. y is up, as in the case files.

    pvpython tools/render_case.py CASEDIR OUT.png [--slice-height H] [--size W H]

CASEDIR holds volume.reh and the surface-<id>.reh files of one conversion.
The surfaces that lie on a face of the domain's box (ground, sky, sides)
would hide the inside and are left out. The reader plugin is loaded from
tools/paraview/ unless ParaView has it already (PV_PLUGIN_PATH). pvpython
needs a display; on a machine without a screen, Xvfb gives it one:

    xvfb-run -a -s -noreset pvpython tools/render_case.py CASEDIR OUT.png

(-noreset: a server that resets when ParaView's first, short connection
closes now and then refuses the next one.)
"""

import argparse
import os
import runpy
import sys

PLUGIN_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "paraview")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "python"))

import rehio  # noqa: E402  (the plain reading, to sort the surfaces)


def inner_surfaces(volume_path):
    """The surface files beside volume_path that have triangles and do not lie
    on a face of the domain's box, by block name (surface_<id>)."""
    header_min, header_max = _box(volume_path)
    inner = []
    for path in rehio.case_surface_files(volume_path):
        points = rehio.read_surface(path, fields=()).points
        if len(points) == 0:
            continue
        on_a_face = False
        for axis in range(3):
            low, high = points[:, axis].min(), points[:, axis].max()
            on_a_face = on_a_face or (low == high and low in (header_min[axis], header_max[axis]))
        if not on_a_face:
            inner.append(f"surface_{rehio.surface_id(path)}")
    return inner


def _box(volume_path):
    _, minimum, maximum = rehio.read_header(volume_path)
    return minimum[:3], maximum[:3]


def _load_plugin(simple):
    from paraview import servermanager
    if servermanager.ProxyManager().GetPrototypeProxy("sources", "RehReader") is not None:
        return
    # Debian's ParaView 5.11 on Python 3.11 needs getargspec put back before
    # its plugin loader is imported.
    runpy.run_path(os.path.join(PLUGIN_DIR, "usercustomize.py"))
    simple.LoadPlugin(os.path.join(PLUGIN_DIR, "reh_reader.py"), remote=False, ns={})


def render_case(case_dir, png_path, size=(1600, 900), slice_height=None, zoom=1.1):
    """Renders the case in case_dir to png_path; returns the slice's height."""
    from paraview import simple

    _load_plugin(simple)
    volume_path = os.path.join(case_dir, "volume.reh")
    minimum, maximum = _box(volume_path)
    if slice_height is None:
        slice_height = minimum[1] + 0.1 * (maximum[1] - minimum[1])
    inner = inner_surfaces(volume_path)

    case = simple.OpenDataFile(volume_path)
    case.ReadSurfaceFiles = 1
    speed = simple.Calculator(Input=case, ResultArrayName="WindSpeed",
                              Function="MomentumMagnitude/Density")
    volume = simple.ExtractBlock(Input=speed, Selectors=["/Root/volume"])
    centre = [(minimum[i] + maximum[i]) / 2 for i in range(3)]
    cut = simple.Slice(Input=volume)
    cut.SliceType = "Plane"
    cut.SliceType.Origin = [centre[0], slice_height, centre[2]]
    cut.SliceType.Normal = [0.0, 1.0, 0.0]

    view = simple.CreateView("RenderView")
    view.ViewSize = list(size)
    view.OrientationAxesVisibility = 0
    view.UseColorPaletteForBackground = 0
    view.Background = [1.0, 1.0, 1.0]

    lut = simple.GetColorTransferFunction("WindSpeed")
    lut.ApplyPreset("Turbo", True)
    shown = [cut]
    if inner:
        selectors = ["/Root/" + name for name in inner]
        shown.append(simple.ExtractBlock(Input=speed, Selectors=selectors))
    for source in shown:
        display = simple.Show(source, view)
        simple.ColorBy(display, ("POINTS", "WindSpeed"))
        display.LookupTable = lut
    outline = simple.Show(volume, view)
    outline.SetRepresentationType("Outline")
    outline.AmbientColor = outline.DiffuseColor = [0.2, 0.2, 0.2]
    simple.ColorBy(outline, None)

    # The colours span the speeds that the picture shows, not those of the
    # whole volume (a slice outside the domain shows none).
    ranges = [source.PointData["WindSpeed"] for source in shown]
    ranges = [array.GetRange() for array in ranges if array is not None]
    if ranges:
        lut.AutomaticRescaleRangeMode = "Never"
        lut.RescaleTransferFunction(min(r[0] for r in ranges), max(r[1] for r in ranges))
    bar = simple.GetScalarBar(lut, view)
    bar.Title = "wind speed\nmomentum magnitude / density"
    bar.HorizontalTitle = 1
    bar.ComponentTitle = ""
    bar.RangeLabelFormat = "%.1f"
    bar.TitleColor = bar.LabelColor = [0.1, 0.1, 0.1]
    bar.TitleFontSize = bar.LabelFontSize = max(10, round(size[1] / 45))
    bar.Orientation = "Vertical"
    bar.WindowLocation = "Any Location"
    bar.Position = [0.86, 0.4]
    bar.ScalarBarLength = 0.45
    bar.Visibility = 1

    # The first render fits the camera to the scene: have it before placing
    # the camera above the upwind corner, with the near sides and the slice in
    # view; then fit the scene again from there and go a little closer than
    # the fit, which leaves room for a sphere around the box.
    simple.Render(view)
    camera = view.GetActiveCamera()
    camera.SetFocalPoint(*centre)
    camera.SetViewUp(0.0, 1.0, 0.0)
    camera.SetPosition(centre[0] - 0.35, centre[1] + 1.0, centre[2] + 0.9)
    view.ResetCamera(False)
    camera.Dolly(zoom)
    simple.Render(view)
    simple.SaveScreenshot(png_path, view, ImageResolution=list(size))
    return slice_height


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("case_dir")
    parser.add_argument("png")
    parser.add_argument("--slice-height", type=float,
                        help="y of the slice (default: a tenth of the domain's height above its bottom)")
    parser.add_argument("--size", type=int, nargs=2, default=[1600, 900], metavar=("W", "H"))
    args = parser.parse_args()
    height = render_case(args.case_dir, args.png, tuple(args.size), args.slice_height)
    print(f"{args.png}: slice at y = {height:g}")


if __name__ == "__main__":
    main()
