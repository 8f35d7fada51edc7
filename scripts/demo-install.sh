#!/usr/bin/env bash
# The installed system: setup-engine installs it from the setup media into a machine root of its
# own with the installer program (the network port through the port monitor's user interface),
# the demo cards print through the queue it made, and an upgrade keeps that queue's settings.
# The root is removed on exit unless DEMO_KEEP=1.
set -euo pipefail
build=${1:-build/default}
bin="$build/bin"
media="$build/setup-media"
address=${DEMO_INSTALL_PRINTER_ADDRESS:-127.0.0.79}
root=$(mktemp -d /tmp/corvix-install-demo.XXXXXX)
export CORVIX_ROOT="$root"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ "${DEMO_KEEP:-0}" = 1 ]; then echo "demo: kept $root"; else rm -rf "$root"; fi
}
trap cleanup EXIT
fail() {
  echo "demo: FAILED: $*" >&2
  tail -n 20 "$root/spoolerd.log" >&2 || true
  exit 1
}
[ -x "$bin/setup-engine" ] && [ -f "$media/x64/CorvixInstall64.exe" ] ||
  fail "no setup-engine or setup media in $build"

echo "demo: install: machine root $root"
# The machine before the install: Windows' own libraries (the platform's stand-ins) in its
# system folder, its empty folders, a printer and the print spooler.
system="$root/drive_c/Windows/System32"
mkdir -p "$system" "$root/drive_c/Windows/Temp" "$root/drive_c/Windows/inf" \
  "$root/drive_c/ProgramData" "$root/run"
for f in DBGHELP.DLL Setupapi.dll hhctrl.ocx; do
  [ -f "$bin/$f" ] && cp "$bin/$f" "$system/"
done
out="$root/printer"
"$bin/printer-sim" --address "$address" --port 9100 --no-udp --output "$out" --step-ms 50 \
  >"$root/printer-sim.stdout" 2>&1 &
pids+=($!)
"$bin/spoolerd" --root "$root" >"$root/spoolerd.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$root/run/spoolerd.sock" ] && break; sleep 0.1; done
[ -S "$root/run/spoolerd.sock" ] || fail "spoolerd did not start"
splctl() { "$bin/splctl" --root "$root" "$@"; }

# The install: the engine's own folders and keys, the port preset, then CorvixInstall64.exe.
QT_QPA_PLATFORM=offscreen "$bin/setup-engine" install --media "$media" --port network \
  --printer "$address" --location "Demo room" --comment "Installed by setup-engine" |
  sed 's/^/demo: /' || fail "setup-engine install"
queue="Tarsen KWX Series Q Network Card Printer"
echo "demo: installed monitors: $(splctl monitors | tr '\n' ';' | sed 's/;$//')"
echo "demo: installed drivers: $(splctl drivers | tr '\n' ';' | sed 's/;$//')"
echo "demo: installed queues: $(splctl queues | tr '\n' ';' | sed 's/;$//')"

wait_cards() {
  for _ in $(seq 200); do
    done_cards=$(grep -c "done" "$out/printer-sim.log" 2>/dev/null) || done_cards=0
    [ "$done_cards" -ge "$1" ] && return 0
    sleep 0.1
  done
  tail -n 20 "$out/printer-sim.log" >&2 || true
  fail "the printer stored no card from $2"
}
wait_gone() {
  for _ in $(seq 200); do
    [ -z "$(splctl jobs "$queue")" ] && return 0
    sleep 0.1
  done
  fail "the job stayed on the queue \"$queue\""
}

# The demo cards through the installed queue: the card-block stream, then a card drawn through
# GDI and rendered by the installed graphics driver.
"$bin/democard" --out "$root/cards.prn"
job=$(splctl print "$queue" "$root/cards.prn" --doc "Demo cards (installed)")
wait_cards 2 "the card-block stream"
wait_gone
echo "demo: install: job $job printed both cards through \"$queue\""
"$bin/cardprint" --samples "$root/samples" >/dev/null
job=$("$bin/cardprint" --root "$root" --queue "$queue" "$root/samples/card.txt")
wait_cards 3 "cardprint"
wait_gone
echo "demo: install: cardprint's card (job $job) printed through the installed CorvixDrv"

# The installed toolbox for that queue, offscreen, its main window grabbed by a script.
toolbox="$root/drive_c/Program Files (x86)/Tarsen/KWX Series Q/KWXToolBox/KWXToolbox.exe"
if [ -x "$toolbox" ]; then
  shots="$(cd "$build" && pwd)/demo"
  mkdir -p "$shots"
  rm -f "$shots/toolbox.png"
  printf 'form Form1: wait 3000; grab %s; close\nmessage *: press 1\n' "$shots/toolbox.png" \
    >"$root/toolbox.script"
  (cd "$(dirname "$toolbox")" && CORVIX_UI_SCRIPT="$root/toolbox.script" \
    CORVIX_UI_TRACE="$root/toolbox.trace" QT_QPA_PLATFORM=offscreen \
    timeout 60 "$toolbox" "$queue" >"$root/toolbox.log" 2>&1) ||
    echo "demo: install: the toolbox ended with $?" >&2
  if [ -f "$shots/toolbox.png" ]; then
    echo "demo: install: the installed toolbox's main window grabbed to $shots/toolbox.png"
  else
    echo "demo: install: the installed toolbox did not show its main window" >&2
    tail -n 15 "$root/toolbox.trace" "$root/toolbox.log" >&2 2>/dev/null || true
  fi
fi

# The upgrade: the queue's settings saved, the system removed and installed again, the
# settings restored. First the queue's settings change from the installed defaults: its stored
# DEVMODE gets another brightness (written while the spooler is stopped, as a tool would).
regtool() { "$bin/regtool" --root "$root" "$@"; }
printers="HKLM\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\$queue"
devmode() { regtool get "$printers" "Default DevMode" | awk -F'\t' '{print $NF}' | tr -d ' '; }
brightness() { devmode | cut -c467-468; }
start_spooler() {
  "$bin/spoolerd" --root "$root" >>"$root/spoolerd.log" 2>&1 &
  spooler=$!
  pids+=("$spooler")
  for _ in $(seq 50); do [ -S "$root/run/spoolerd.sock" ] && break; sleep 0.1; done
}
before=$(devmode)
if [ ${#before} -gt 470 ]; then
  kill "${pids[1]}"
  wait "${pids[1]}" 2>/dev/null || true
  rm -f "$root/run/spoolerd.sock"
  regtool set "$printers" "Default DevMode" REG_BINARY "${before:0:466}07${before:468}" >/dev/null
  start_spooler
  echo "demo: upgrade: the queue's brightness set from $((16#${before:466:2})) to $((16#$(brightness))) before the upgrade"
fi
QT_QPA_PLATFORM=offscreen "$bin/setup-engine" upgrade --media "$media" --printer "$address" |
  sed 's/^/demo: /' || fail "setup-engine upgrade"
after=$(brightness)
if [ -n "$after" ] && [ "$((16#$after))" = 7 ]; then
  echo "demo: upgrade: the queue's settings came back through the settings files (brightness 7)"
else
  echo "demo: upgrade: the queue's brightness did not come back (${after:-none})" >&2
fi
echo "demo: upgrade: queue \"$queue\" is back; its CfgChange: $(splctl get-data "$queue" \
  --key CORVIX_SETTING CfgChange 2>&1)"
job=$(splctl print "$queue" "$root/cards.prn" --doc "Demo cards (upgraded)")
wait_cards 5 "the upgraded queue"
wait_gone
echo "demo: upgrade: job $job printed both cards through the upgraded queue"

"$bin/setup-engine" uninstall | sed 's/^/demo: /' || fail "setup-engine uninstall"
echo "demo: uninstall: queues left: $(splctl queues | wc -l)"
