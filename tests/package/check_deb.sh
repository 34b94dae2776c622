#!/usr/bin/env bash
# The .deb as apt and dpkg see it: its fields, that apt would install it and
# nothing else, its files, its programs converting the example once unpacked
# into a root of their own, and its reh-paraview opening the converted example
# in pvbatch with a clean environment, rehio found where Python looks.
# Usage: check_deb.sh SOURCE_DIR PACKAGE_DIR VERSION WORK_DIR
source "$1/tests/package/package_lib.sh"
src=$1 packages=$2 version=$3 work=$4

arch=$(dpkg --print-architecture)
deb=$packages/fgrid2reh_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $deb: the package step makes it"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = fgrid2reh ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', not $arch"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer is '$(field Maintainer)'"
# A summary line, then a longer description.
[ "$(field Description | wc -l)" -ge 2 ] || fail "Description has no long description: '$(field Description)'"
# The programs need the C and C++ runtime libraries and nothing else: the
# packages that every Debian system has, apt itself among their users; rehio
# needs python3.
deps=$(field Depends)
[ -n "$deps" ] || fail "Depends is empty: the programs link the C and C++ runtimes"
while read -r dep; do
  [[ "$dep" =~ ^(libc6|libgcc-s1|libstdc\+\+6|python3)(\ \(\>=\ [^\)]+\))?$ ]] || fail "Depends names $dep"
done < <(tr ',' '\n' <<<"$deps" | sed 's/^ *//')
tr ',' '\n' <<<"$deps" | sed 's/^ *//' | grep -qx python3 || fail "Depends does not name python3, which rehio needs"
# rehio needs numpy, which apt installs with it unless told to leave recommendations out.
[ "$(field Recommends)" = python3-numpy ] || fail "Recommends is '$(field Recommends)', not python3-numpy"
[ "$(field Suggests)" = "paraview, python3-meshio" ] || fail "Suggests is '$(field Suggests)'"

# apt accepts the file and would install nothing besides it.
plan=$(apt-get install --simulate --no-install-recommends "$deb" 2>&1) || fail "apt refuses the package: $plan"
others=$(grep '^Inst ' <<<"$plan" | grep -v '^Inst fgrid2reh ' || true)
[ -z "$others" ] || fail "apt would also install: $others"

root=$work/root
fresh_dir "$root"
dpkg-deb --extract "$deb" "$root"
doc=usr/share/doc/fgrid2reh
python_dir=usr/lib/python3/dist-packages
check_contents "$src" "$root" $doc/ usr/share/fgrid2reh/paraview/ $python_dir/ usr/share/man/man1/ gz \
  usr/bin/fgrid2reh usr/bin/reh-inspect $doc/copyright $doc/changelog.gz \
  usr/bin/reh-paraview usr/share/applications/reh-paraview.desktop usr/share/mime/packages/fgrid2reh.xml
for pair in tools/paraview/reh-paraview:usr/bin/reh-paraview \
            tools/paraview/reh-paraview.desktop:usr/share/applications/reh-paraview.desktop \
            tools/paraview/fgrid2reh-mime.xml:usr/share/mime/packages/fgrid2reh.xml; do
  cmp "$src/${pair%%:*}" "$root/${pair#*:}" || fail "${pair#*:} is not ${pair%%:*}"
done
[ -x "$root/usr/bin/reh-paraview" ] || fail "usr/bin/reh-paraview is not executable"
# Debian's own files, whose form lintian checks (check_lintian.sh): the
# changelog's newest entry is this version's.
head=$(gzip -dc "$root/$doc/changelog.gz" | head -1)
[ "$head" = "fgrid2reh ($version) unstable; urgency=medium" ] ||
  fail "the changelog's newest entry is '$head', not one for $version: CHANGELOG.md needs a section '## $version (YYYY-MM-DD)'"

# The copyright file gives the MIT licence (Expat, in Debian's words) with
# LICENSE's text, word for word.
copyright=$root/$doc/copyright
grep -qx 'License: Expat' "$copyright" || fail "the copyright file names no Expat (MIT) licence"
sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' | cmp -s - "$src/LICENSE" ||
  fail "the copyright file's licence text is not LICENSE's"

[ "$("$root/usr/bin/reh-inspect" --version)" = "reh-inspect (fgrid2reh) $version" ] ||
  fail "reh-inspect --version prints '$("$root/usr/bin/reh-inspect" --version)', the package carries $version"

# The example, typed as an absolute directory, as a user who installed the
# package types it.
case=$work/example
copy_example "$src" "$case"
status=0
printf '%s\n\n' "$case" | "$root/usr/bin/fgrid2reh" >"$work/stdout.txt" 2>"$work/stderr.txt" || status=$?
check_example_run "$src" "$case" "$work/stdout.txt" "$status" "$case/"
"$root/usr/bin/reh-inspect" "$case"/*.reh >/dev/null || fail "reh-inspect refuses the files it converted"

# rehio lies where Debian's python3 and pvpython look for modules; imported
# from there, with nothing set.
pythons=python3
if command -v pvpython >/dev/null; then
  pythons="python3 pvpython"
elif [ -n "${FGRID2REH_REQUIRE_PARAVIEW:-}" ]; then
  fail "FGRID2REH_REQUIRE_PARAVIEW is set, but there is no pvpython"
fi
for python in $pythons; do
  looks=$(env -i PATH=/usr/bin:/bin HOME="$work" $python -c "import sys; print('/$python_dir' in sys.path)" 2>/dev/null | tail -1)
  [ "$looks" = True ] || fail "$python does not look in /$python_dir"
done
imported=$(env -i PATH=/usr/bin:/bin python3 -c "
import sys
sys.path.insert(sys.path.index('/$python_dir'), '$root/$python_dir')
import rehio
print(rehio.__file__, len(rehio.read_volume('$case/volume.reh').tetras))")
[ "$imported" = "$root/$python_dir/rehio/__init__.py 300" ] || fail "python3 imported rehio as: $imported"

# Removing the package takes the byte code that Python writes beside rehio
# and the plugin with it; the modules themselves are dpkg's to remove.
control=$work/control
fresh_dir "$control"
dpkg-deb --control "$deb" "$control"
[ -x "$control/prerm" ] || fail "the package has no executable prerm to remove rehio's byte code"
plugin_dir=usr/share/fgrid2reh/paraview
for module in $python_dir/rehio/files $plugin_dir/reh_reader; do
  mkdir -p "$root/${module%/*}/__pycache__"
  touch "$root/${module%/*}/__pycache__/${module##*/}.cpython-311.pyc"
done
DPKG_ROOT=$root "$control/prerm" remove || fail "prerm remove failed"
for folder in $python_dir/rehio $plugin_dir; do
  [ ! -e "$root/$folder/__pycache__" ] || fail "prerm remove left $folder/__pycache__"
done
[ -f "$root/$python_dir/rehio/__init__.py" ] && [ -f "$root/$plugin_dir/reh_reader.py" ] ||
  fail "prerm remove took modules that dpkg removes"

# reh-paraview, as a user types it, in a clean environment: pvbatch opens the
# example through the plugin, which reads it with the package's rehio.
if command -v pvbatch >/dev/null; then
  opened=$(env -i PATH=/usr/bin:/bin HOME="$work" "$root/usr/bin/reh-paraview" pvbatch \
             "$src/tests/package/open_case.py" "$case/volume.reh" 2>"$work/pvbatch.txt") ||
    fail "reh-paraview pvbatch could not open the example:$(echo; cat "$work/pvbatch.txt")"
  # Every tetrahedron of the grid: the 60 that no cell block lists added from
  # city.fgrid, and so no note on them.
  [ "$opened" = "360 tetrahedra, 60 unlisted, 60 added from the grid, rehio from $root/$python_dir/rehio" ] ||
    fail "reh-paraview pvbatch gave '$opened'$(echo; cat "$work/pvbatch.txt")"
  ! grep -q "are listed in no cell block" "$work/pvbatch.txt" ||
    fail "pvbatch told of unlisted tetrahedra that it added:$(echo; cat "$work/pvbatch.txt")"
elif [ -n "${FGRID2REH_REQUIRE_PARAVIEW:-}" ]; then
  fail "FGRID2REH_REQUIRE_PARAVIEW is set, but there is no pvbatch to open the example with"
else
  echo "no pvbatch: reh-paraview not tried"
fi
echo "$(basename "$deb"): fields, apt's plan, files, changelog and the example conversion as expected"
