#!/usr/bin/env bash
# Copies the pictures the window tests take of both windows into docs/, and
# draws the demo's base form, for the README. Run ./test.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p docs
for picture in main_window about_box; do
  cp "build/tests/screenshots/$picture.png" "docs/$picture.png"
done
build/cli/formdig-cli render --code-page 932 build/tests/demo/demo.exe TBASEFORM -o docs >/dev/null
ls docs
