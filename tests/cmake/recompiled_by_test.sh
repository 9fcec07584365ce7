#!/usr/bin/env bash
# scripts/recompiled-by on a small project of its own, built by the real CMake and ninja in
# unity batches: a batch that holds a source not including the header fails the check and
# names that source, whether the record is read (--check) or the header is touched and the
# project built again; batches of its readers alone pass. The sources are told apart by the
# preprocessor: one reads the header through another header, one names it in an include
# the preprocessor skips; so they are when the target has a precompiled header. A build
# folder with an object not built is skipped (77).
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
project=$work/project
mkdir -p "$project"

cat >"$project/domain.h" <<'EOF'
#pragma once
inline int domain_value() { return 7; }
EOF
cat >"$project/through.h" <<'EOF'
#pragma once
#include "domain.h"
inline int through_value() { return domain_value() + 1; }
EOF
cat >"$project/other.h" <<'EOF'
#pragma once
inline int other_value() { return 3; }
EOF
cat >"$project/reads.cpp" <<'EOF'
#include "domain.h"
int reads() { return domain_value(); }
EOF
cat >"$project/reads_through.cpp" <<'EOF'
#include "through.h"
int reads_through() { return through_value(); }
EOF
cat >"$project/skipped.cpp" <<'EOF'
#include "other.h"
#if 0
#include "domain.h"
#endif
int skipped() { return other_value(); }
EOF
cat >"$project/alone.cpp" <<'EOF'
#include "domain.h"
int main() { return domain_value() == 7 ? 0 : 1; }
EOF
cat >"$project/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(recompiled_by_toy CXX)
set(CMAKE_UNITY_BUILD ON)
add_executable(toy alone.cpp reads.cpp reads_through.cpp skipped.cpp)
set_target_properties(toy PROPERTIES UNITY_BUILD_MODE GROUP)
set_source_files_properties(alone.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
set_source_files_properties(reads.cpp reads_through.cpp PROPERTIES UNITY_GROUP readers)
if(MIXED)
  set_source_files_properties(skipped.cpp PROPERTIES UNITY_GROUP readers)
else()
  set_source_files_properties(skipped.cpp PROPERTIES UNITY_GROUP others)
endif()
if(PRECOMPILED)
  target_precompile_headers(toy PRIVATE ${PRECOMPILED})
endif()
EOF

failures=0
fail() { echo "recompiled_by_test: $*" >&2; failures=$((failures + 1)); }
# Runs the script, keeping its output and status.
run() {
    local status=0
    "$root/scripts/recompiled-by" "$@" >"$work/out" 2>"$work/err" || status=$?
    echo "$status"
}
expect() {
    local name=$1 wanted=$2 status=$3
    shift 3
    [[ $status == "$wanted" ]] || { fail "$name: status $status, not $wanted"; cat "$work/out" "$work/err" >&2; }
    for line in "$@"; do
        grep -qE -- "$line" "$work/out" || { fail "$name: no line matching \"$line\""; cat "$work/out" >&2; }
    done
}
configure() {
    rm -rf "$work/build"
    cmake -S "$project" -B "$work/build" -G Ninja "$@" >/dev/null
}

configure -DMIXED=ON
expect "not built" 77 "$(run --check -C "$work/build" "$project/domain.h")"
grep -q "not built" "$work/err" || fail "not built: the reason is not said"

ninja -C "$work/build" >/dev/null
expect "mixed, from the record" 1 "$(run --check -C "$work/build" "$project/domain.h")" \
    "DOES NOT  .*skipped\.cpp" "includes  .*reads_through\.cpp" "includes  .*alone\.cpp" \
    "^2 units recompiled, holding 4 sources: 3 include .*domain\.h, 1 do not$"
expect "mixed, touched and built" 1 "$(run -C "$work/build" "$project/domain.h")" \
    "DOES NOT  .*skipped\.cpp" "^2 units recompiled in [0-9.]+ s of compile time, holding 4 sources: 3 include"

configure -DMIXED=OFF
ninja -C "$work/build" >/dev/null
expect "apart, from the record" 0 "$(run --check -C "$work/build" "$project/domain.h")" \
    "includes  .*reads\.cpp" "^2 units recompiled, holding 3 sources: 3 include .*domain\.h, 0 do not$"
grep -q "skipped" "$work/out" && fail "apart: a unit that does not read the header is listed"
expect "apart, touched and built" 0 "$(run -C "$work/build" "$project/domain.h")" \
    "^2 units recompiled in [0-9.]+ s of compile time, holding 3 sources: 3 include"
# Its own header's readers differ: other.h is read only by skipped.cpp, batched alone.
expect "another header" 0 "$(run --check -C "$work/build" "$project/other.h")" \
    "^1 units recompiled, holding 1 sources: 1 include .*other\.h, 0 do not$"

# Sources compiled with a precompiled header are told apart the same.
configure -DMIXED=ON -DPRECOMPILED=other.h
ninja -C "$work/build" >/dev/null
expect "mixed, precompiled apart" 1 "$(run --check -C "$work/build" "$project/domain.h")" \
    "DOES NOT  .*skipped\.cpp" "includes  .*reads_through\.cpp" \
    "^2 units recompiled, holding 4 sources: 3 include .*domain\.h, 1 do not$"

[[ $failures -eq 0 ]] || { echo "recompiled_by_test: $failures failure(s)" >&2; exit 1; }
echo "recompiled_by_test: every case passed"
