#!/usr/bin/env bash
# Whole-program timing beside the peers, on files the project generates.
#
#   bench/convert/convert_bench.sh [BUILD_DIR] [WORK_DIR]
#   RUNS=N (default 3): each command runs N times in a row;
#   the median wall time and the largest peak are printed.
#   FILES="X200 X12800 B12800" (the default): the single files to time; the
#   batch always runs (it needs B12800, made in any case).
#   BEFORE=PROGRAM: an earlier kelvane build, timed on the Bayer short path
#   (one file and the batch) in the same run, for before/after figures.
#
# Generates a 24 MP compressed X-Trans RAF at ISO 200 and at ISO 12800 and a
# 51 MP compressed Bayer RAF at ISO 12800 with the project's own writer,
# then times, one file at a time, `kelvane` with its default options (the
# Bayer file also through the short path: every noise-reduction and
# sharpening option off, 16-bit output), `dcraw_emu -4 -T -o 0 -q 3` and
# darktable-cli on the same file, and a batch of eight Bayer files (kelvane
# with batchImagesOneByOne off, against eight dcraw_emu runs at once).
# Prints wall time, peak memory and the ratios (the batch's peak also as a
# multiple of one file's), with the machine load before and after: the
# machine may be shared, so compare ratios within one run. Not run by CI.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
work=${2:-$(mktemp -d /tmp/kv_convert_bench.XXXXXX)}
kelvane=$build/app/kelvane
writer=$build/tools/rafwriter/kv_rafwriter
for tool in "$kelvane" "$writer" /usr/bin/time; do
  [ -x "$tool" ] || { echo "missing $tool (build first: cmake --build $build)" >&2; exit 2; }
done
runs=${RUNS:-3}
mkdir -p "$work"
echo "work folder: $work, $runs runs of each command"
echo "load before: $(uptime)"

make_raf() { # name preset iso
  [ -f "$work/$1" ] || "$writer" "$work/$1" --preset "$2" --form compressed --iso "$3" > /dev/null
}
files=${FILES:-X200 X12800 B12800}
case " $files " in *" X200 "*) make_raf X200.RAF xtrans-24mp 200 ;; esac
case " $files " in *" X12800 "*) make_raf X12800.RAF xtrans-24mp 12800 ;; esac
make_raf B12800.RAF bayer-51mp 12800

# Runs a command line (functions below are exported) $runs times, prints
# "label  median wall s  peak MB" (the peak of the largest single process,
# the largest over the runs), remembers both. Each run starts from the same
# state: the setup command (second argument, may be empty) runs before it.
declare -A wall peak
measure() { # label command-line [setup]
  local label=$1 cmd=$2 setup=${3:-}
  local log; log=$(mktemp)
  local times=() top=0 i secs kb
  for ((i = 0; i < runs; ++i)); do
    [ -n "$setup" ] && bash -c "$setup"
    if ! /usr/bin/time -f "%e %M" -o "$log" bash -c "$cmd" > "$log.out" 2>&1; then
      wall[$label]=
      printf "%-44s failed: %s\n" "$label" "$(tail -n 2 "$log.out" | tr '\n' ' ')"
      rm -f "$log" "$log.out"
      return
    fi
    read -r secs kb < "$log"
    times+=("$secs")
    [ "$kb" -gt "$top" ] && top=$kb
  done
  wall[$label]=$(printf "%s\n" "${times[@]}" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')
  peak[$label]=$((top / 1024))
  printf "%-44s %8.2f s %8.0f MB   (runs: %s)\n" "$label" "${wall[$label]}" "${peak[$label]}" "${times[*]}"
  rm -f "$log" "$log.out"
}
ratio() { # label a b
  if [ -n "${wall[$2]:-}" ] && [ -n "${wall[$3]:-}" ]; then
    awk -v a="${wall[$2]}" -v b="${wall[$3]}" -v l="$1" 'BEGIN { printf "%-44s %8.2f\n", l, a / b }'
  fi
}

prefs=$work/prefs
before=${BEFORE:-}
[ -z "$before" ] || [ -x "$before" ] || { echo "BEFORE=$before is not a program" >&2; exit 2; }
export kelvane prefs work before
fresh_out() { rm -f "$work"/*.dng "$work"/*.tif "$work"/*.tiff; }
kv_defaults() { rm -f "$prefs"; "$kelvane" --prefs "$prefs" --set batchImagesOneByOne=NO "$@"; }
kv_before() { rm -f "$prefs"; "$before" --prefs "$prefs" --set batchImagesOneByOne=NO "$@"; }
short_path="--set rawOptions_luminanceNoiseReductionLevel=1 --set rawOptions_colorNoiseReductionLevel=1 \
 --set rawOptions_sharpeningLevel=1 --set dngOptions_compressionOption=90"
dt() { darktable-cli "$1" "$work/dt_$(basename "$1").tif" --core --configdir "$work/dt" --library :memory:; }
batch_dcraw() { for i in 1 2 3 4 5 6 7 8; do dcraw_emu -4 -T -o 0 -q 3 "$work/batch/B$i.RAF" & done; wait; }
export -f kv_defaults kv_before dt batch_dcraw fresh_out

for f in $files; do
  measure "kelvane $f (defaults)" "kv_defaults '$work/$f.RAF'" fresh_out
  if [ "$f" = B12800 ]; then
    measure "kelvane $f (short path)" "kv_defaults $short_path '$work/$f.RAF'" fresh_out
    [ -z "$before" ] || measure "before: kelvane $f (short path)" "kv_before $short_path '$work/$f.RAF'" fresh_out
  fi
  if command -v dcraw_emu > /dev/null; then
    measure "dcraw_emu -q 3 $f" "dcraw_emu -4 -T -o 0 -q 3 '$work/$f.RAF'" fresh_out
  else
    echo "dcraw_emu not installed (libraw-bin): skipped"
  fi
  if command -v darktable-cli > /dev/null; then
    measure "darktable-cli $f" "dt '$work/$f.RAF'" fresh_out
  else
    echo "darktable-cli not installed: skipped"
  fi
  ratio "ratio kelvane/darktable $f" "kelvane $f (defaults)" "darktable-cli $f"
  ratio "ratio kelvane/dcraw_emu $f" "kelvane $f (defaults)" "dcraw_emu -q 3 $f"
done
ratio "ratio short path/dcraw_emu B12800" "kelvane B12800 (short path)" "dcraw_emu -q 3 B12800"
[ -z "$before" ] || ratio "before: ratio short path/dcraw_emu B12800" "before: kelvane B12800 (short path)" \
  "dcraw_emu -q 3 B12800"

# A batch of eight Bayer files, eight at a time.
mkdir -p "$work/batch"
for i in 1 2 3 4 5 6 7 8; do cp -n "$work/B12800.RAF" "$work/batch/B$i.RAF"; done
measure "kelvane batch of 8 (short path)" "kv_defaults $short_path '$work/batch'" "rm -f '$work'/batch/*.dng"
if [ -n "${peak[kelvane batch of 8 (short path)]:-}" ] && [ -n "${peak[kelvane B12800 (short path)]:-}" ]; then
  awk -v a="${peak[kelvane batch of 8 (short path)]}" -v b="${peak[kelvane B12800 (short path)]}" \
    'BEGIN { printf "%-44s %8.2f\n", "peak batch / peak one file (short path)", a / b }'
fi
[ -z "$before" ] || measure "before: kelvane batch of 8 (short path)" "kv_before $short_path '$work/batch'" \
  "rm -f '$work'/batch/*.dng"
if command -v dcraw_emu > /dev/null; then
  measure "dcraw_emu batch of 8" batch_dcraw "rm -f '$work'/batch/*.tiff"
  ratio "ratio batch kelvane/dcraw_emu" "kelvane batch of 8 (short path)" "dcraw_emu batch of 8"
  [ -z "$before" ] || ratio "before: ratio batch kelvane/dcraw_emu" "before: kelvane batch of 8 (short path)" \
    "dcraw_emu batch of 8"
fi
echo "load after: $(uptime)"
