#!/usr/bin/env bash
# Runs a build's test suite under valgrind's memcheck. Any memory error or
# definite or indirect leak makes the test it came from fail.
#   Serial/test/reliability/run-memcheck.sh build/default
# Left out: InstalledPackage.*, a shell script that builds a consumer with
# the compiler (nothing of ours runs in its own process), and the command-line
# tool's tests that run it (Rovikctl.Rovikctl*), which time the tool's output
# against deadlines that a program under valgrind cannot keep, and the Python
# package's tests (Python.*): the interpreter does not free its memory at exit,
# and the install tests run the compiler; and the node tests (RovikdWeb.*,
# RovikdSoak.*).
set -euo pipefail
build=${1:?usage: run-memcheck.sh BUILD_DIRECTORY}
here=$(cd "$(dirname "$0")" && pwd)
exec ctest --test-dir "$build" -T memcheck -j "$(nproc)" --timeout 600 --output-on-failure \
  -E '^(InstalledPackage\.|Rovikctl\.Rovikctl|Python\.|RovikdWeb\.|RovikdSoak\.|ChildProcess\.ChildProcess\.AProgramThatCannotStartThrows$)' \
  --overwrite "MemoryCheckCommand=$(command -v valgrind)" \
  --overwrite "MemoryCheckCommandOptions=--error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect --num-callers=30" \
  --overwrite "MemoryCheckSuppressionFile=$here/memcheck.supp"
