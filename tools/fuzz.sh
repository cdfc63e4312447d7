#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, then fuzzes each for SECONDS
# seconds from seeds the project's own writers make. Exits non-zero on any
# finding and says where its reproducer was saved.
#
#   tools/fuzz.sh SECONDS [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:?usage: tools/fuzz.sh SECONDS [TARGET...]}"
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(form_to_text text_to_form round_trip pe_image packed_image version_record extraction type_info recovered_program handler_code emulation elf_program macho_program write_back)

tools/install-packages.sh clang libclang-rt-14-dev cmake make pkg-config libgtest-dev libcli11-dev liblzma-dev nlohmann-json3-dev libgettextpo-dev libunicorn-dev llvm-15-dev libcapstone-dev
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFORMDIG_FUZZ=ON \
  -DFORMDIG_GUI=OFF -DFORMDIG_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target make_fuzz_seeds "${targets[@]/%/_fuzz}"

rm -rf "$build/seeds" "$build/tmp"
mkdir -p "$build/seeds" "$build/corpus" "$build/findings" "$build/tmp"
"$build/fuzz/make_fuzz_seeds" tests/demo "$build/seeds"

dictionary() {
  case "$1" in
    form_to_text) echo fuzz/form.dict ;;
    text_to_form|round_trip) echo fuzz/text.dict ;;
    *) echo fuzz/pe.dict ;;
  esac
}

failed=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  log="$build/findings/$target.log"
  echo "== $target: ${seconds} s"
  if TMPDIR="$PWD/$build/tmp" "$build/fuzz/${target}_fuzz" "$corpus" "$build/seeds/$target" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -dict="$(dictionary "$target")" -artifact_prefix="$build/findings/$target-" -print_final_stats=1 \
      >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$log" | tail -n 2 || true
  else
    failed=1
    echo "FINDING in $target; log: $log"
    grep -E 'Test unit written to|finding:|ERROR:|SUMMARY:' "$log" || tail -n 20 "$log"
  fi
done
rm -rf "$build/tmp"
exit "$failed"
