#!/usr/bin/env bash
# Installs what is missing, builds the optimised program for /usr in build/pkg and makes the
# Debian package build/pkg/ostrel_<version>_<arch>.deb from it. Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# Debian's hardening flags (stack protector, fortified functions, read-only relocations), without
# the debugging information that the package strips anyway.
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+bindnow dpkg-buildflags --get "$1"; }
cxxflags="$(flags CPPFLAGS) $(flags CXXFLAGS | sed 's/^-g //')"
cmake -S . -B build/pkg -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DOSTREL_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
cmake --build build/pkg --parallel "$(nproc)"
rm -f build/pkg/ostrel_*.deb
(cd build/pkg && cpack -G DEB >/dev/null)
ls build/pkg/ostrel_*.deb
