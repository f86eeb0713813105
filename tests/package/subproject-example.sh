#!/usr/bin/env bash
# A project that adds Zentrova with add_subdirectory, then the example: configured with GoogleTest
# and Google Benchmark out of reach, it must get the library and none of Zentrova's test,
# benchmark or host programs, and building the example must build the library and nothing else.
# (The build is planned, not run: compiling the whole library once more would cost minutes, and
# the installed-package test already builds and runs the example.)
#   subproject-example.sh SOURCE_DIR CXX
set -euo pipefail
source_dir=$1 cxx=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/zentrova-subproject-XXXXXX")
trap "rm -rf \"$work\"" EXIT

mkdir "$work/parent"
cat >"$work/parent/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.22)
project(Parent LANGUAGES C CXX)
add_subdirectory("$source_dir" zentrova)
add_subdirectory("$source_dir/examples/embed" embed)
CMAKE

cmake -S "$work/parent" -B "$work/build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" --no-warn-unused-cli \
      -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null

targets=$(ninja -C "$work/build" -t targets all | sed -n 's/^\([^:]*\): .*/\1/p')
grep -qx embed <<<"$targets" || { echo "no example target" >&2; exit 1; }
unwanted=$(grep -E '(^|/)(tests_[A-Za-z0-9_]*|[a-z0-9_]*_bench|zentrova_host|tools/zentrova)$' <<<"$targets" || true)
if [ -n "$unwanted" ]; then
  echo "these came along with the library:" >&2
  echo "$unwanted" >&2
  exit 1
fi
if grep -q 'add_test' "$work/build/zentrova/CTestTestfile.cmake" 2>/dev/null; then
  echo "the library's tests were registered in the parent project" >&2
  exit 1
fi
echo "targets of the parent project: $(grep -cv '^$' <<<"$targets"), none of Zentrova's tests, benchmarks or host"

# What building the example runs: the library's objects and archive, the example, nothing else.
commands=$(ninja -C "$work/build" -t commands embed)
grep -q 'ar qc zentrova/libzentrova.a' <<<"$commands" || { echo "the example would not build the library" >&2; exit 1; }
grep -qE -- '-o embed/embed +zentrova/libzentrova.a' <<<"$commands" || { echo "the example would not link the library" >&2; exit 1; }
outputs=$(grep -oE -- ' -o [^ ]+' <<<"$commands" | sed 's/^ -o //')
others=$(grep -vE '^(zentrova/CMakeFiles/zentrova.dir/.*\.o|embed/CMakeFiles/embed.dir/main.cpp.o|embed/embed)$' <<<"$outputs" || true)
if [ -n "$others" ]; then
  echo "building the example would also build:" >&2
  echo "$others" >&2
  exit 1
fi
echo "building the example: $(wc -l <<<"$outputs") objects and programs, the library's and the example's only"
