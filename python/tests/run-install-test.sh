#!/usr/bin/env bash
# Installs the rovikdrive package into a scratch place and runs the package's
# tests against that copy:
#   cmake-install  `cmake --install` of the build into a scratch prefix;
#   pip-install    `pip install --no-build-isolation .` from what a clone of
#                  this work tree holds, offline, into a virtual environment
#                  that sees the system's packages (setuptools, wheel, pytest).
set -euo pipefail
how=$1 python=$2 source_dir=$3 build_dir=$4 helper_dir=$5 site_dir=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A signal ends the script through its EXIT trap too, with the usual status.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

case $how in
  cmake-install)
    cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
    export PYTHONPATH="$work/prefix/$site_dir:$helper_dir"
    ;;
  pip-install)
    mkdir "$work/src"
    # Tracked files and new ones that are not ignored; none of the build trees.
    git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
      (cd "$source_dir" && while IFS= read -r -d '' file; do
        [ -e "$file" ] && printf '%s\0' "$file"
      done) | (cd "$source_dir" && xargs -0 cp --parents -t "$work/src")
    "$python" -m venv --system-site-packages "$work/venv"
    python="$work/venv/bin/python"
    (cd "$work/src" && find . | sort >"$work/before")
    (cd "$work/src" && "$python" -m pip install --quiet --no-build-isolation --no-index .)
    # The build's own files go elsewhere: the source tree is as it was.
    if ! (cd "$work/src" && find . | sort | diff "$work/before" - >&2); then
      echo "pip install left the files above (>) in the source tree" >&2
      exit 1
    fi
    export PYTHONPATH="$helper_dir"
    ;;
  *)
    echo "usage: run-install-test.sh cmake-install|pip-install PYTHON SOURCE BUILD HELPERS SITEDIR" >&2
    exit 2
    ;;
esac

# Run from elsewhere, so that nothing in the source or build tree is imported.
cd "$work"
package=$("$python" -c 'import rovikdrive; print(rovikdrive.__file__)')
case $package in
  "$work"/*) echo "rovikdrive from $package" ;;
  *) echo "rovikdrive was imported from $package, not from the installed copy" >&2; exit 1 ;;
esac
# Not exec: the scratch place is removed afterwards. pytest's own temporary
# folders go into it too.
status=0
"$python" -m pytest -p no:cacheprovider -q -rs --basetemp="$work/pytest" \
  "$source_dir/python/tests" || status=$?
exit "$status"
