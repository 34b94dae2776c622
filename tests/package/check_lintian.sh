#!/usr/bin/env bash
# The .deb as Debian's own checker sees it: lintian reports no error, and no
# warning but those that lintian_explained.txt lists, each explained in the
# CONTRIBUTING.md (Making the packages).
# Usage: check_lintian.sh SOURCE_DIR PACKAGE_DIR VERSION LINTIAN
source "$1/tests/package/package_lib.sh"
src=$1 packages=$2 version=$3 lintian=$4

deb=$packages/fgrid2reh_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb: the package step makes it"

# Tags that may stand as warnings: the first word of each line that is no comment.
explained=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$src/tests/package/lintian_explained.txt" | awk '{print $1}')
# lintian fails with tags at error level, judged below with the warnings; a
# failure without any tag is lintian itself failing. It also complains on
# standard error when run as root, as CI runs it.
status=0
report=$("$lintian" --tag-display-limit 0 "$deb" 2>&1) || status=$?
[ "$status" -eq 0 ] || grep -q '^E: ' <<<"$report" ||
  fail "lintian could not check $deb (status $status):$(echo; echo "$report")"
errors=$(grep '^E: ' <<<"$report" || true)
warnings=$(grep '^W: ' <<<"$report" | while read -r _ _ tag _; do
             grep -qxF "$tag" <<<"$explained" || echo "$tag"
           done || true)
[ -z "$errors" ] || fail "lintian reports errors:$(echo; echo "$errors")"
[ -z "$warnings" ] || fail "lintian warns of tags that lintian_explained.txt does not explain:$(echo; grep '^W: ' <<<"$report")"
echo "$(basename "$deb"): lintian reports no error and no unexplained warning"
