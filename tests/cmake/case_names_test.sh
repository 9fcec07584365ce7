#!/usr/bin/env bash
# Every case ctest knows has a name without a space: ctest's cost file keeps a case's
# seconds on a line "name runs seconds" split at spaces, so a case whose name holds one is
# never timed, and ctest starts it last on every run (cmake/korvel.cmake, NO_PRETTY_VALUES).
# Reads the cases the build listed (each test binary's "*_tests.cmake").
set -euo pipefail
build=$1
mapfile -t lists < <(find "$build/tests" -name '*_tests.cmake')
[[ ${#lists[@]} -gt 0 ]] || { echo "FAILED: no listed cases under $build/tests"; exit 1; }
mapfile -t spaced < <(grep -h '^add_test(\[=\[' "${lists[@]}" | sed 's/^add_test(\[=\[\(.*\)\]=\] .*/\1/' | grep ' ' || true)
if [[ ${#spaced[@]} -gt 0 ]]; then
  echo "FAILED: ${#spaced[@]} case name(s) with a space:"
  printf '  %s\n' "${spaced[@]}"
  exit 1
fi
echo "ok: $(grep -h -c '^add_test(' "${lists[@]}" | awk '{ s += $1 } END { print s }') cases, none with a space in its name"
