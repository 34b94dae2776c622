# Helpers of the package tests, sourced by each: failing with a reason, a
# fresh working folder, and the example converted as a user converts it.

set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

fresh_dir() {
  rm -rf "$1"
  mkdir -p "$1"
}

# The files of a folder, one relative path a line, sorted.
list_files() {
  (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
}

# The example case copied into a fresh folder, ready to be converted there.
copy_example() {
  fresh_dir "$2"
  cp "$1/examples/small/city.fgrid" "$1/examples/small/city.fflow" "$2/"
}

# check_contents SOURCE_DIR FOLDER DOC_PREFIX PLUGIN_PREFIX PROGRAM...
# FOLDER holds exactly the programs, the documents under DOC_PREFIX and the
# plugin's Python files under PLUGIN_PREFIX, the latter two as in the source.
check_contents() {
  local src=$1 folder=$2 docs=$3 plugin=$4
  shift 4
  local documents="README.md CHANGELOG.md docs/format.md" python f expected
  python=$( (cd "$src/tools/paraview" 2>/dev/null && ls -- *.py 2>/dev/null) || true)
  expected=$( (printf '%s\n' "$@"
               for f in $documents; do echo "$docs$f"; done
               for f in $python; do echo "$plugin$f"; done) | LC_ALL=C sort)
  [ "$(list_files "$folder")" = "$expected" ] ||
    fail "the package holds:$(echo; list_files "$folder")
where these were expected:$(echo; echo "$expected")"
  for f in $documents; do
    cmp "$src/$f" "$folder/$docs$f" || fail "$f differs from the source's"
  done
  for f in $python; do
    cmp "$src/tools/paraview/$f" "$folder/$plugin$f" || fail "plugin file $f differs from the source's"
  done
}

# check_example_run SOURCE_DIR CASE_DIR STDOUT_FILE STATUS OUTPUT_PREFIX
# The run ended with status 0, printed the example's transcript with the
# output names starting OUTPUT_PREFIX, and left exactly the expected files,
# byte for byte.
check_example_run() {
  local src=$1 case=$2 stdout=$3 status=$4 prefix=$5
  local here=$src/tests/package
  [ "$status" -eq 0 ] || fail "the conversion ended with status $status: $(cat "$stdout")"
  local template expected actual
  template=$(cat "$here/example_run.txt")
  expected=${template//@OUT@/"$prefix"}
  # Windows programs end their lines with CRLF.
  actual=$(tr -d '\r' <"$stdout")
  if [ "$actual" != "$expected" ]; then
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    fail "the console transcript differs from the expected one (< expected, > printed)"
  fi
  local files
  files=$( (echo city.fflow; echo city.fgrid; awk '{print $2}' "$here/example_output.sha256") | LC_ALL=C sort)
  [ "$(list_files "$case")" = "$files" ] || fail "the case folder holds $(list_files "$case" | tr '\n' ' ')where $(echo $files) were expected"
  (cd "$case" && sha256sum --check --quiet "$here/example_output.sha256") ||
    fail "output files differ from example_output.sha256, the Linux program's output"
}
