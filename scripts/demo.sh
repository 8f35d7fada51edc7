#!/usr/bin/env bash
# The demo: prints a card to the simulated printer, as far as the system is built so far.
# Everything runs in a machine root of its own, removed on exit unless DEMO_KEEP=1.
set -euo pipefail
build=${1:-build/default}
bin="$build/bin"
root=$(mktemp -d /tmp/corvix-demo.XXXXXX)
export CORVIX_ROOT="$root"
address=${DEMO_PRINTER_ADDRESS:-127.0.0.77}
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "${DEMO_KEEP:-0}" = 1 ]; then echo "demo: kept $root"; else rm -rf "$root"; fi
}
trap cleanup EXIT

echo "demo: machine root $root"
out="$root/printer"
usb="$root/run/printer-usb.sock"
mkdir -p "$root/run"
# The secrets' set-up values, as set-up writes them.
"$bin/secrets-setup"
"$bin/printer-sim" --address "$address" --port 9100 --usb-socket "$usb" --output "$out" \
  --device-tree "$root/sys" --step-ms 50 >"$root/printer-sim.stdout" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$usb" ] && break; sleep 0.1; done
echo "demo: simulated printer on $address:9100 and on its USB socket; cards stored in $out"

# The print spooler of this root, with a queue on a USB port attached to the printer.
"$bin/spoolerd" --root "$root" >"$root/spoolerd.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$root/run/spoolerd.sock" ] && break; sleep 0.1; done
splctl() { "$bin/splctl" --root "$root" "$@"; }
# The language monitor in the system folder, the message library in the driver folder.
lm="Tarsen KWX Series Q Card Printer Language Monitor"
system="$root/drive_c/Windows/System32"
mkdir -p "$system/spool/drivers/x64/3" "$root/drive_c/ProgramData/KWX Series Q"
cp "$bin/CorvixLM.dll" "$bin/DBGHELP.DLL" "$system/"
cp "$bin/CorvixQVJ.dll" "$system/spool/drivers/x64/3/"
splctl add-monitor "$lm" CorvixLM.dll >/dev/null
splctl add-driver "KWX Series Q Card Printer" --monitor "$lm" >/dev/null
echo "demo: language monitor CorvixLM installed; the driver's queues print through it"
splctl add-usb-port USB001 --socket "$usb" >/dev/null
splctl add-queue "KWX Series Q" --port USB001 --driver "KWX Series Q Card Printer" >/dev/null
echo "demo: spooler running; queue \"KWX Series Q\" on USB001"

# Two cards composed by the message library, as the card-block stream the graphics driver
# spools; the language monitor reads it card by card and runs each card's printer actions.
"$bin/democard" --out "$root/cards.prn"
job=$(splctl print "KWX Series Q" "$root/cards.prn" --doc "Demo cards")
echo "demo: spooled as job $job"

# Wait for the printer to finish `n` cards.
wait_cards() {
  for _ in $(seq 100); do
    done_cards=$(grep -c "done" "$out/printer-sim.log" 2>/dev/null) || done_cards=0
    [ "$done_cards" -ge "$1" ] && return 0
    sleep 0.1
  done
  echo "demo: FAILED: the printer stored no card from the $2 queue" >&2
  tail -n 20 "$out/printer-sim.log" >&2 || true
  exit 1
}
# Wait until the language monitor has taken the finished job off the queue.
wait_gone() {
  for _ in $(seq 200); do
    [ -z "$(splctl jobs "$1")" ] && return 0
    sleep 0.1
  done
  echo "demo: FAILED: the job stayed on the queue \"$1\"" >&2
  splctl jobs "$1" >&2 || true
  exit 1
}
wait_cards 2 USB
wait_gone "KWX Series Q"
echo "demo: both cards printed, the job left the queue \"KWX Series Q\""

# A card that an application draws through GDI: the graphics driver in the driver folder, with
# the message and security libraries beside it, renders it and spools it as card blocks.
if [ -f "$bin/CorvixDrv.dll" ]; then
  # The message library already lies there, loaded by the language monitor: named, not copied.
  cp "$bin/TVLKAuthenEncDec.dll" "$system/spool/drivers/x64/3/"
  splctl add-driver "KWX Series Q Card Printer Driver" --monitor "$lm" \
    --driver "$bin/CorvixDrv.dll" --dependent CorvixQVJ.dll --dependent TVLKAuthenEncDec.dll \
    >/dev/null
  splctl add-queue "KWX Series Q GDI" --port USB001 --driver "KWX Series Q Card Printer Driver" \
    >/dev/null
  "$bin/cardprint" --root "$root" --setup "KWX Series Q GDI"
  "$bin/cardprint" --samples "$root/samples" >/dev/null
  job=$("$bin/cardprint" --root "$root" --queue "KWX Series Q GDI" "$root/samples/card.txt")
  echo "demo: cardprint drew the sample card through CorvixDrv; spooled as job $job"
  wait_cards 3 GDI
  wait_gone "KWX Series Q GDI"
  echo "demo: the card drawn through GDI printed, the job left the queue \"KWX Series Q GDI\""
  # A card with black text on its K panel, overlay and a magnetic stripe from text tags; the
  # card-type masks lie in the driver folder for the inhibit panels.
  cp "$build/share/driver-masks/"*.bmp "$system/spool/drivers/x64/3/"
  job=$("$bin/cardprint" --root "$root" --queue "KWX Series Q GDI" --set PrintSide=1 \
    --set KFrontDisableExtraction=0 --set KFrontMonoExtraction=2 --set MagEncodeEnabled=1 \
    --set MagEncodeType=1 --set MagEncodeCoercivity=2 "$root/samples/stripe.txt")
  echo "demo: cardprint drew a card with K text and stripe tags; spooled as job $job"
  wait_cards 4 GDI
  wait_gone "KWX Series Q GDI"
  stripe_card=$(ls -d "$out"/card-* | tail -n 1)
  echo "demo: its panels: $(ls "$stripe_card" | tr '\n' ' ')"
  echo "demo: its stripe: $(grep -o '<track[^>]*>[^<]*' "$stripe_card/job.xml" | tr '\n' ' ')"
  gdi_cards=4
else
  gdi_cards=2
fi

# The same card on a network queue: the network port monitor and its user interface from the
# system folder; the port added as the installer adds it (the printer's address as the preset,
# AddPortW through the monitor's user interface, the new port's name from "LastPort"); one TCP
# connection to the printer's port 9100 for the document.
cp "$bin/CorvixPM.dll" "$bin/CorvixPMUI.dll" "$root/drive_c/Windows/System32/"
monitor="Tarsen KWX Series Q Card Printer Network Port Monitor"
splctl add-monitor "$monitor" CorvixPM.dll >/dev/null
"$bin/regtool" --root "$root" set 'HKLM\Software\Tarsen\KWX Series Q Card Printer' IpAddress \
  REG_SZ "$address"
QT_QPA_PLATFORM=offscreen splctl add-port "$monitor" >/dev/null
port=$("$bin/regtool" --root "$root" get \
  "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\$monitor" LastPort | cut -f2)
splctl add-queue "KWX Series Q Network" --port "$port" --driver "KWX Series Q Card Printer" \
  >/dev/null
job=$(splctl print "KWX Series Q Network" "$root/cards.prn" --doc "Demo cards (network)")
echo "demo: port $port at $address added through CorvixPMUI; queue \"KWX Series Q Network\" on it;"
echo "      spooled as job $job"
wait_cards $((gdi_cards + 2)) network
wait_gone "KWX Series Q Network"
echo "demo: both cards printed, the job left the queue \"KWX Series Q Network\""

echo "demo: printer log:"
sed 's/^/  /' "$out/printer-sim.log"
for card in "$out"/card-*; do
  echo "demo: $(basename "$card") stored: $(ls "$card" | tr '\n' ' ')"
done
echo "demo: furthest step that works: a card-block stream of two cards, spooled through the print"
echo "      spooler to the language monitor CorvixLM, which starts, writes and ends each card at the"
echo "      printer, follows it until it left the printer and takes the job off the queue; by USB"
echo "      and by the network port monitor over TCP 9100; and a card that cardprint draws through"
echo "      GDI, rendered by the graphics driver CorvixDrv and spooled as card blocks"
echo "      with its K panel, overlay and magnetic stripe taken from text tags"
echo "demo: not yet built: error recovery"
