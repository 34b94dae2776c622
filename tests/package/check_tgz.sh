#!/usr/bin/env bash
# The .tar.gz holds what the .deb installs under /usr: the same files, byte
# for byte, with the same modes, under one folder named for the package.
# Usage: check_tgz.sh SOURCE_DIR PACKAGE_DIR VERSION WORK_DIR
source "$1/tests/package/package_lib.sh"
packages=$2 version=$3 work=$4

arch=$(dpkg --print-architecture)
deb=$packages/fgrid2reh_${version}_${arch}.deb
top=fgrid2reh-${version}-linux-$(uname -m)
tgz=$packages/$top.tar.gz
[ -f "$deb" ] || fail "no $deb: the package step makes it"
[ -f "$tgz" ] || fail "no $tgz: the package step makes it"

fresh_dir "$work/deb"
fresh_dir "$work/tgz"
dpkg-deb --extract "$deb" "$work/deb"
tar -xzf "$tgz" -C "$work/tgz"
[ "$(ls "$work/tgz")" = "$top" ] || fail "the archive's top holds $(ls "$work/tgz"), not the folder $top alone"

modes() { (cd "$1" && find . -type f -printf '%m %P\n' | LC_ALL=C sort); }
[ "$(modes "$work/tgz/$top")" = "$(modes "$work/deb/usr")" ] ||
  fail "files or modes differ:$(echo; diff <(modes "$work/deb/usr") <(modes "$work/tgz/$top"))"
diff -r "$work/deb/usr" "$work/tgz/$top" || fail "file contents differ"
echo "$(basename "$tgz"): the files of $(basename "$deb"), $(modes "$work/deb/usr" | wc -l) of them"
