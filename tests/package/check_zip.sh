#!/usr/bin/env bash
# The Windows .zip as a user unpacks it: its files, programs that load no DLL
# but Windows' own, and fgrid2reh.exe converting the example under Wine into
# the files that the Linux program writes.
# Usage: check_zip.sh SOURCE_DIR PACKAGE_DIR VERSION WORK_DIR OBJDUMP WINE WINESERVER
# with WINEPREFIX set to the prefix to use.
source "$1/tests/package/package_lib.sh"
src=$1 packages=$2 version=$3 work=$4 objdump=$5 wine=$6 wineserver=$7

top=fgrid2reh-${version}-windows-x86_64
zip=$packages/$top.zip
[ -f "$zip" ] || fail "no $zip: the package step makes it"
fresh_dir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
[ "$(ls "$work/unpacked")" = "$top" ] || fail "the archive's top holds $(ls "$work/unpacked"), not the folder $top alone"
folder=$work/unpacked/$top

# The manual pages as text among the documents: Windows has no man.
check_contents "$src" "$folder" "" paraview/ python/ docs/ text fgrid2reh.exe reh-inspect.exe \
  python/pyproject.toml python/README.md
for f in pyproject.toml README.md; do
  cmp "$src/python/$f" "$folder/python/$f" || fail "python/$f differs from the source's"
done

# Linked statically: every DLL that a program imports comes with Windows.
for exe in fgrid2reh.exe reh-inspect.exe; do
  headers=$("$objdump" -p "$folder/$exe")
  grep -q 'file format pei-x86-64' <<<"$headers" || fail "$exe is not a 64-bit Windows program"
  for dll in $(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers"); do
    case "${dll,,}" in
      kernel32.dll | msvcrt.dll | advapi32.dll | user32.dll | shell32.dll | ws2_32.dll | ntdll.dll | api-ms-win-*) ;;
      *) fail "$exe needs $dll beside it" ;;
    esac
  done
done

# One Wine session for the programs below, kept by a persistent server: a
# program started while a session closes can fail to start. The prefix is
# this test's own, so a server left from an interrupted run is ended first.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
"$wineserver" --kill >/dev/null 2>&1 && "$wineserver" --wait || true
"$wineserver" --persistent || fail "no Wine server could be started for $WINEPREFIX"
trap '"$wineserver" --kill >/dev/null 2>&1 || true' EXIT
"$wine" wineboot --init >/dev/null 2>&1 || fail "Wine could not make its prefix $WINEPREFIX"

printed=$("$wine" "$folder/reh-inspect.exe" --version | tr -d '\r')
[ "$printed" = "reh-inspect (fgrid2reh) $version" ] ||
  fail "reh-inspect.exe --version prints '$printed', the package carries $version"

# Typed as a Windows user pastes it from the Explorer: a drive letter and
# backslashes, the line ending in CRLF.
case=$work/example
copy_example "$src" "$case"
typed=$("$wine" winepath --windows "$case" 2>/dev/null | tr -d '\r')
[[ "$typed" == [A-Z]:\\* ]] || fail "winepath gave '$typed' for $case"
status=0
printf '%s\r\n\r\n' "$typed" | "$wine" "$folder/fgrid2reh.exe" >"$work/stdout.txt" 2>"$work/stderr.txt" || status=$?
check_example_run "$src" "$case" "$work/stdout.txt" "$status" "$typed\\"
echo "$(basename "$zip"): files, imports and the example conversion under Wine as expected"
