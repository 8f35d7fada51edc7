#!/usr/bin/env bash
# Gives every libFuzzer target of a fuzz build a short run over its seed corpus. The targets run
# side by side, as many at once as there are processors, so that more targets do not make the
# run longer. Any crash, leak or sanitizer report fails the run.
set -euo pipefail
build=$(realpath "${1:-build/fuzz}")
seconds=${FUZZ_SECONDS:-30}
jobs=${FUZZ_JOBS:-$(nproc)}
list="$build/fuzz-targets.txt"
[ -f "$list" ] || { echo "run-fuzz: no $list (configure the fuzz preset first)" >&2; exit 1; }
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

# One target: its log and its status go to the results folder.
run_one() {
  local name=$1 corpus=$2 max_len=$3
  local exe="$build/fuzz/$name"
  if [ ! -x "$exe" ]; then
    echo "run-fuzz: $name was not built" >"$results/$name.log"
    echo 1 >"$results/$name.status"
    return
  fi
  # libFuzzer adds what it finds to the first folder, so the checked-in seeds come second.
  local work
  work=$(mktemp -d)
  mkdir -p "$work/corpus"
  local seeds=()
  [ -n "$corpus" ] && [ -d "$corpus" ] && seeds=("$(realpath "$corpus")")
  local limit=()
  [ -n "$max_len" ] && limit=(-max_len="$max_len")
  local rc=0
  (cd "$work" && "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      "${limit[@]}" -print_final_stats=0 "$work/corpus" "${seeds[@]}" >"$work/log" 2>&1) || rc=$?
  mv "$work/log" "$results/$name.log"
  echo "$rc" >"$results/$name.status"
  rm -rf "$work"
}

names=()
running=0
while IFS='=' read -r name corpus max_len; do
  [ -n "$name" ] || continue
  names+=("$name")
  echo "run-fuzz: $name for ${seconds}s"
  run_one "$name" "$corpus" "${max_len:-}" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done <"$list"
wait

status=0
for name in "${names[@]}"; do
  if [ "$(cat "$results/$name.status" 2>/dev/null || echo 1)" != 0 ]; then
    echo "run-fuzz: $name FAILED" >&2
    tail -n 60 "$results/$name.log" >&2
    status=1
  else
    echo "run-fuzz: $name: $(tail -n 1 "$results/$name.log")"
  fi
done
exit $status
