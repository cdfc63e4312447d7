#!/usr/bin/env bash
# Builds the Debian package formdig_<version>_<arch>.deb in build-deb/ from
# a release build, and prints its path.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-packages.sh dpkg-dev file
tools/setup.sh build-deb -DCMAKE_BUILD_TYPE=Release -DFORMDIG_BENCH=OFF
(cd build-deb && cpack -G DEB >/dev/null)
ls "$PWD"/build-deb/formdig_*.deb
