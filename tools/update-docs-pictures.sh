#!/usr/bin/env bash
# Copies the pictures the window tests take of the windows into docs/ (the
# main window, the about box, each view of the recovery browser), and draws
# the demo's base form, for the README. Run ./test.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p docs
for picture in main_window about_box browser_overview browser_picture browser_text browser_events browser_code \
               browser_classes browser_strings browser_search browser_japanese; do
  cp "build/tests/screenshots/$picture.png" "docs/$picture.png"
done
build/cli/formdig-cli render --code-page 932 build/tests/demo/demo.exe TBASEFORM -o docs >/dev/null
ls docs
