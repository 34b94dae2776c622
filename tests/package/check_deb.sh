#!/usr/bin/env bash
# The .deb as apt and dpkg see it: its fields, that apt would install it and
# nothing else, its files, and its programs converting the example once
# unpacked into a root of their own.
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
# packages that every Debian system has, apt itself among their users.
deps=$(field Depends)
[ -n "$deps" ] || fail "Depends is empty: the programs link the C and C++ runtimes"
while read -r dep; do
  [[ "$dep" =~ ^(libc6|libgcc-s1|libstdc\+\+6)(\ \(\>=\ [^\)]+\))?$ ]] || fail "Depends names $dep"
done < <(tr ',' '\n' <<<"$deps" | sed 's/^ *//')
[ "$(field Suggests)" = paraview ] || fail "Suggests is '$(field Suggests)', not paraview"
[ -z "$(field Recommends)" ] || fail "Recommends is '$(field Recommends)'"

# apt accepts the file and would install nothing besides it.
plan=$(apt-get install --simulate --no-install-recommends "$deb" 2>&1) || fail "apt refuses the package: $plan"
others=$(grep '^Inst ' <<<"$plan" | grep -v '^Inst fgrid2reh ' || true)
[ -z "$others" ] || fail "apt would also install: $others"

root=$work/root
fresh_dir "$root"
dpkg-deb --extract "$deb" "$root"
doc=usr/share/doc/fgrid2reh
check_contents "$src" "$root" $doc/ usr/share/fgrid2reh/paraview/ usr/share/man/man1/ gz \
  usr/bin/fgrid2reh usr/bin/reh-inspect $doc/copyright $doc/changelog.gz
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
echo "$(basename "$deb"): fields, apt's plan, files, changelog and the example conversion as expected"
