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

# check_contents SOURCE_DIR FOLDER DOC_PREFIX PLUGIN_PREFIX PYTHON_PREFIX MAN_PREFIX MAN_FORM OTHER...
# FOLDER holds exactly the documents under DOC_PREFIX, the plugin files
# under PLUGIN_PREFIX and rehio's modules under PYTHON_PREFIX/rehio/, as in
# the source; the manual pages under MAN_PREFIX,
# gzip-compressed as NAME.1.gz (MAN_FORM gz) or as in the source (text); and
# the OTHER files (the programs, files made for one system), whose contents
# the caller checks. The documents, plugin files, rehio's modules and manual
# pages are those that the build installs: source paths in
# FGRID2REH_DOCUMENTS, FGRID2REH_PLUGIN_FILES and FGRID2REH_PYTHON_FILES, and
# SOURCE:NAME pairs in FGRID2REH_MAN_PAGES (the page's file and the name it is
# installed as). Every link of the installed README leads to a file installed
# beside it, or to a heading of its own.
check_contents() {
  local src=$1 folder=$2 docs=$3 plugin=$4 python=$5 man=$6 man_form=$7
  shift 7
  local documents=${FGRID2REH_DOCUMENTS:?the test names the documents} f expected
  local plugin_files=${FGRID2REH_PLUGIN_FILES:?the test names the plugin files}
  local python_files=${FGRID2REH_PYTHON_FILES:?the test names the modules of rehio}
  local man_pages=${FGRID2REH_MAN_PAGES:?the test names the manual pages}
  local suffix=""
  [ "$man_form" = gz ] && suffix=.gz
  expected=$( (printf '%s\n' "$@"
               for f in $documents; do echo "$docs$f"; done
               for f in $plugin_files; do echo "$plugin$(basename "$f")"; done
               for f in $python_files; do echo "${python}rehio/$(basename "$f")"; done
               for f in $man_pages; do echo "$man${f#*:}$suffix"; done) | LC_ALL=C sort)
  [ "$(list_files "$folder")" = "$expected" ] ||
    fail "the package holds:$(echo; list_files "$folder")
where these were expected:$(echo; echo "$expected")"
  for f in $documents; do
    cmp "$src/$f" "$folder/$docs$f" || fail "$f differs from the source's"
  done
  for f in $plugin_files; do
    cmp "$src/$f" "$folder/$plugin$(basename "$f")" || fail "plugin file $f differs from the source's"
  done
  for f in $python_files; do
    cmp "$src/$f" "$folder/${python}rehio/$(basename "$f")" || fail "rehio's $f differs from the source's"
  done
  check_readme_links "$folder/${docs}README.md"
  local source name
  for f in $man_pages; do
    source=${f%%:*} name=${f#*:}
    if [ "$man_form" = gz ]; then
      gzip -dc "$folder/$man$name.gz" | cmp "$src/$source" - || fail "manual page $name.gz is not $source compressed"
    else
      cmp "$src/$source" "$folder/$man$name" || fail "manual page $name differs from $source"
    fi
  done
}

# The README's Markdown links [text](target): a web address is left alone, a
# file must lie where the link points from README's folder, and an anchor
# (#name, or FILE#name in the README itself) must be the anchor of one of its
# headings, as GitHub makes them (lower case, blanks as hyphens, punctuation
# dropped).
check_readme_links() {
  local readme=$1 folder target file anchor anchors
  folder=$(dirname "$readme")
  anchors=$(sed -n 's/^#\{1,6\} //p' "$readme" | tr '[:upper:]' '[:lower:]' |
            sed 's/[^a-z0-9 _-]//g; s/ /-/g')
  while read -r target; do
    case "$target" in
      http://* | https://* | mailto:*) continue ;;
    esac
    file=${target%%#*} anchor=""
    [ "$file" = "$target" ] || anchor=${target#*#}
    if [ -n "$file" ] && [ "$file" != README.md ]; then
      [ -e "$folder/$file" ] || fail "README links to $target, which is not installed beside it"
    elif [ -n "$anchor" ]; then
      grep -qx -- "$anchor" <<<"$anchors" || fail "README links to #$anchor, which none of its headings makes"
    fi
  done < <(grep -o '\](\([^)]*\))' "$readme" | sed 's/^](//; s/)$//')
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
