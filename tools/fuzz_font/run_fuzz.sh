#!/bin/sh
# Builds the font reader's fuzz target with clang and runs it for a bounded
# time (not part of CI).  Usage: tools/fuzz_font/run_fuzz.sh [SECONDS] [JOBS]
# Seeds are small subsets of the two embedded fonts (made with fontTools when
# /usr/bin/python3 has it, else the whole fonts); findings go to
# build-fuzz/fuzz_font/findings/.
set -eu
seconds="${1:-60}"
jobs="${2:-1}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-fuzz"
cmake -S "$root" -B "$build" -G Ninja -DORVANE_FUZZ=ON -DORVANE_BUILD_BENCHMARKS=OFF \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzz_font -j3
work="$build/fuzz_font"
mkdir -p "$work/corpus" "$work/seeds" "$work/findings"
maxlen=65536
if ! /usr/bin/python3 "$root/tools/fuzz_font/make_seeds.py" "$work/seeds" 2>/dev/null; then
  cp "$root/ivra_latex/src/font/data/latinmodern-math.otf" "$root/ivra_latex/src/font/data/STIXTwoMath-Regular.otf" "$work/seeds/"
  maxlen=1048576
fi
# The variable test fonts seed the variation tables (fvar, avar, HVAR, MVAR,
# gvar, CFF2 blends, a GDEF store).
cp "$root"/ivra_latex/tests/font/data/variable_*.ttf "$root"/ivra_latex/tests/font/data/variable_*.otf \
  "$root"/ivra_latex/tests/font/data/truetype_outlines.ttf "$work/seeds/"
cd "$work"
exec "$build/tools/fuzz_font/fuzz_font" -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" \
  -max_len="$maxlen" -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10 \
  -artifact_prefix="$work/findings/" corpus seeds
