#!/usr/bin/env bash
# Installs what the build needs on a Debian machine, then configures and
# builds formdig in build/ (or the folder given as $1 with more CMake options).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake make binutils pkg-config libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev liblzma-dev nlohmann-json3-dev libgettextpo-dev libunicorn-dev llvm-15-dev libcapstone-dev
          qt6-base-dev qt6-tools-dev qt6-l10n-tools qt6-translations-l10n libgl-dev fonts-ipafont-gothic fonts-liberation2
          dpkg-dev file desktop-file-utils appstream man-db groff-base)
tools/install-packages.sh "${packages[@]}"

build_dir="${1:-build}"
shift || true
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build_dir" -j "$(nproc)"
