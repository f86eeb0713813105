#!/usr/bin/env bash
# Installs the built library into a prefix of its own, builds examples/embed against that prefix
# alone (CMake package, then pkg-config), runs both and checks what they print.
#   installed-example.sh SOURCE_DIR BINARY_DIR CXX
set -euo pipefail
source_dir=$1 binary_dir=$2 cxx=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/zentrova-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$binary_dir" --prefix "$prefix" >/dev/null

# Nothing installed may point back into the source or build tree.
if grep -rl -e "$source_dir" -e "$binary_dir" "$prefix" --include='*.cmake' --include='*.pc'; then
  echo "the installed package names the source or build tree (files above)" >&2
  exit 1
fi
for f in include/zentrova/engines/Zentrova.h lib*/cmake/Zentrova/ZentrovaConfig.cmake \
         lib*/cmake/Zentrova/ZentrovaConfigVersion.cmake lib*/pkgconfig/zentrova.pc; do
  compgen -G "$prefix/$f" >/dev/null || { echo "not installed: $f" >&2; exit 1; }
done

# The host comes with the library, and runs from the prefix.
[ -x "$prefix/bin/zentrova" ] || { echo "not installed: bin/zentrova" >&2; exit 1; }
"$prefix/bin/zentrova" --version | grep -q '^zentrova ' || { echo "the installed bin/zentrova does not run" >&2; exit 1; }

check_output() {
  local out=$1
  cat "$out"
  grep -qx 'Zentrova 1.0.0' "$out"
  grep -qx 'processed 50 blocks of 480 frames at 48000 Hz' "$out"
  grep -qx 'voice gain: 0.25' "$out"
  grep -qx 'clock ticks: 5' "$out"
  # The voice (a full-scale sine at half gain) plus the tone at 0.25 reaches above either alone.
  grep -qE '^output peak: 0\.(5[1-9]|6[0-9]|7[0-5])[0-9]*$' "$out"
}

# The CMake package, found through the prefix and nothing else. Linked with lld where there is one,
# as the build links its own programs: a sanitized library takes the default linker seconds longer,
# and CMake orders the libraries itself. The pkg-config program below keeps the default linker, as
# a user who copies zentrova.pc's flags would link it.
linker=()
if "$cxx" -fuse-ld=lld -x c++ - -o "$work/lld-check" <<<'int main() {}' 2>/dev/null; then
  linker=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld)
fi
cmake -S "$source_dir/examples/embed" -B "$work/example" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_BUILD_TYPE=Debug -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
      "${linker[@]}" >/dev/null
cmake --build "$work/example" >/dev/null
"$work/example/embed" >"$work/cmake.out"
check_output "$work/cmake.out"

# pkg-config, the same program.
export PKG_CONFIG_PATH="$(dirname "$(compgen -G "$prefix/lib*/pkgconfig/zentrova.pc")")"
[ "$(pkg-config --modversion zentrova)" = 1.0.0 ]
# shellcheck disable=SC2046
"$cxx" -std=c++20 "$source_dir/examples/embed/main.cpp" -o "$work/embed-pkg-config" \
       $(pkg-config --cflags --libs zentrova)
"$work/embed-pkg-config" >"$work/pkg-config.out"
check_output "$work/pkg-config.out"
