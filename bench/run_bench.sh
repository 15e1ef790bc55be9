#!/usr/bin/env bash
# The benchmark of a whole run (`make bench`, after the build in build/):
#   1. a sample installation of 1,000,000 messages (10% bulk copies, 10% bulk
#      old messages, a fixed date) is made once into
#      build/bench/samples/messages-N as drive C: (the BBS in C:\WC, the
#      manifest in C:\MANIFEST.TXT), and made again only when missing;
#   2. the whole run at log level 1 (Brief), then 2 (Complete), each on a
#      fresh copy: its time against a warm read of the message files, peak
#      memory, reads per message visited, exit code and summary;
#   3. the cost of deleting every fifth message of the largest base, on a
#      fresh copy, as the run's deletion queue deletes them;
#   4. the rebuild of the largest base as vellox REPAIR makes it, on a fresh
#      copy: its time and peak memory;
#   5. beside SQLite (when the bench was built with libsqlite3-dev): the
#      sample's messages in one SQLite table with the six indexes, in a file
#      beside the message bases of a fresh copy; the walk in author order
#      that reads every head, and the deletion of the messages that the
#      Brief run of step 2 removed, timed for both, with the ratios.
#
# Another size: BENCH_MESSAGES=100000 make bench, or bench/run_bench.sh 100000.
# BUILD names the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build}
messages=${1:-${BENCH_MESSAGES:-1000000}}
today=3/15/2024
duplicates=10
old=10

case $messages in
  '' | *[!0-9]*) echo "run_bench: the message count must be a number, not '$messages'" >&2; exit 2 ;;
esac
for program in "$build/tools/vellox-sample" "$build/bench/bench_run_bench"; do
  if [ ! -x "$program" ]; then
    echo "run_bench: $program is missing; build first (make bench does)" >&2
    exit 1
  fi
done

root=$(cd "$build" && pwd)/bench
samples=$root/samples
sample=$samples/messages-$messages-d$duplicates-o$old
work=$root/work
after=$root/after-brief-run
mkdir -p "$samples"

# The sample: written into a folder of its own and moved in place when
# complete, so that an interrupted one is never taken for made.
if [ ! -f "$sample/MANIFEST.TXT" ]; then
  echo "Making the sample of $messages messages in $sample (once) ..."
  rm -rf "$sample.partial"
  mkdir -p "$sample.partial"
  started=$(date +%s)
  VELLOX_DRIVES="C=$sample.partial" "$build/tools/vellox-sample" --messages "$messages" \
    --duplicates "$duplicates" --old "$old" --today "$today" --manifest 'C:\MANIFEST.TXT' 'C:\WC' >/dev/null
  rm -rf "$sample"
  mv "$sample.partial" "$sample"
  echo "  made in $(( $(date +%s) - started )) s"
fi

fresh_copy() {
  rm -rf "$work"
  cp -a "$sample" "$work"
}

echo "Sample: $messages messages, $duplicates% bulk copies, $old% bulk old, dated $today"
echo "        $(du -sh "$sample" | cut -f1) in $sample"
echo
rm -rf "$after"
for level in 1 2; do
  fresh_copy
  "$build/bench/bench_run_bench" run "$work" "$level"
  echo
  # What the Brief run left: the messages it removed are deleted again
  # beside SQLite.
  if [ "$level" = 1 ]; then mv "$work" "$after"; fi
done
fresh_copy
"$build/bench/bench_run_bench" delete "$work"
echo
fresh_copy
"$build/bench/bench_run_bench" repair "$work"
echo
fresh_copy
"$build/bench/bench_run_bench" sqlite "$sample" "$after" "$work"
rm -rf "$work" "$after"
