#!/usr/bin/env bash
# Builds the Debian package kavrol_<version>_<arch>.deb with CPack from a
# release build in a folder of its own (build-deb, or $KAVROL_BUILD_DIR: a
# release folder already built, such as build/, is used as it is), checks it
# with lintian when lintian is installed, and prints the package's path on
# its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
build=${KAVROL_BUILD_DIR:-build-deb}

if [ -f "$build/CMakeCache.txt" ]; then
  # A folder configured before: only an optimised build without sanitizers
  # makes a package.
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
  if grep -q '^KAVROL_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" ||
     ! [[ $type =~ ^(Release|RelWithDebInfo|MinSizeRel)$ ]]; then
    echo "build-deb.sh: $build is a $type${type:+ }build with sanitizers or without optimisation; use a release folder" >&2
    exit 1
  fi
else
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  # Debian's own choice: optimised with debugging information, which the
  # package leaves out (CPack strips what it installs).
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVROL_BUILD_TESTS=OFF \
    "${launcher[@]}" ${KAVROL_CMAKE_ARGS:-} >/dev/null
fi
cmake --build "$build" -j"$(nproc)" >/dev/null

log=$(cd "$build" && cpack -G DEB 2>&1) || { echo "$log" >&2; exit 1; }
package=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' <<<"$log" | tail -n 1)
if [ -z "$package" ] || [ ! -s "$package" ]; then
  echo "$log" >&2
  echo "build-deb.sh: cpack made no package" >&2
  exit 1
fi

if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$package" >&2
else
  echo "build-deb.sh: lintian is not installed; the package was not checked" >&2
fi
echo "$package"
