#!/usr/bin/env bash
# Builds the libFuzzer targets of this folder with clang, ASan and UBSan, outside the CI build.
#   tests/fuzz/build_fuzzers.sh <configured build dir (for generated/)> <output dir>
# Run, for example:  <output dir>/xlsx_reader_fuzz -max_total_time=300 -rss_limit_mb=2048 <corpus dir>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
gen=$(cd "${1:?build dir}" && pwd)/generated
out=$(mkdir -p "${2:?output dir}" && cd "$2" && pwd)
flags=(-std=c++20 -O1 -g -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -I"$root" -I"$gen")
libs=(-lzip -lexpat -licuuc -licui18n -licudata -lcurl -lssl -lcrypto -lre2 -lpthread)
objects=()
for src in "$root"/app/common/*.cpp "$root"/app/file_importer/xlsx_reader.cpp "$root"/app/zip_archive/zip_archive.cpp \
           "$root"/app/whatsapp_scheduler/whatsapp_scheduler.cpp "$root"/app/export_manager/safe_write.cpp \
           "$root"/app/export_manager/export_errors.cpp; do
  obj="$out/$(basename "$(dirname "$src")")_$(basename "$src" .cpp).o"
  [ "$obj" -nt "$src" ] || clang++-14 "${flags[@]}" -c "$src" -o "$obj"
  objects+=("$obj")
done
for target in xlsx_reader_fuzz scheduler_file_fuzz; do
  clang++-14 "${flags[@]}" -fsanitize=fuzzer "$root/tests/fuzz/$target.cpp" "${objects[@]}" "${libs[@]}" -o "$out/$target"
done
