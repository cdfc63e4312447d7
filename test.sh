#!/usr/bin/env bash
# Sets up, builds and runs every test. FORMDIG_SANITIZE=1 builds the tests
# with AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize/.
set -euo pipefail
cd "$(dirname "$0")"
if [ "${FORMDIG_SANITIZE:-0}" = 1 ]; then
  build=build-sanitize
  tools/setup.sh "$build" -DFORMDIG_SANITIZE=ON -DFORMDIG_BENCH=OFF
  export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp"
else
  build=build
  tools/setup.sh "$build"
fi
# Real counterparts some tests use: mingw's windres reads the resource files
# a project gets; fpcres makes the resource objects Free Pascal links into
# Linux programs; lazbuild builds a recovered Lazarus project, which runs
# under Xvfb; mingw builds a small Windows program that 64-bit wine runs
# before and after its resources are patched; msgfmt checks the gettext
# templates. Where they do not install, those tests say so and skip.
tools/install-packages.sh binutils-mingw-w64-x86-64 fp-compiler lcl-utils lcl-2.2 lcl-gtk2-2.2 xvfb xauth ||
  echo "test.sh: windres, fpcres, lazbuild or Xvfb could not be installed; the tests that use them will skip"
tools/install-packages.sh gcc-mingw-w64-x86-64 gcc-mingw-w64-i686 wine64 gettext ||
  echo "test.sh: mingw, wine64 or gettext could not be installed; the tests that use them will skip"
# UPX itself packs a program whose stub the emulator then runs. Debian 12
# (bookworm) has no upx-ucl; other releases do.
if apt-cache show upx-ucl >/dev/null 2>&1; then
  tools/install-packages.sh upx-ucl ||
    echo "test.sh: upx-ucl could not be installed; the test that emulates UPX's stub will skip"
else
  echo "test.sh: upx-ucl is not in this system's package lists; the test that emulates UPX's stub will skip"
fi
# The PDB's consumers: LLVM's PDB dumper and symbolizer, and lldb.
tools/install-packages.sh llvm-15 lldb-15 ||
  echo "test.sh: llvm-15 or lldb-15 could not be installed; the tests that read PDBs with them will skip"
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j "$(nproc)"
