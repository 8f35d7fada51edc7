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
  # The driver UI CorvixUI is the driver's configuration file: the spooler runs its first-use
  # set-up on the new queue. Its resources, the card area editor and the test card pictures
  # lie beside it; the help viewer is in the system folder.
  cp "$bin/TVLKAuthenEncDec.dll" "$bin/CorvixRes.dll" "$bin/ZonePlanner.dll" \
    "$bin"/testcards/*.bmp "$system/spool/drivers/x64/3/"
  cp "$bin/hhctrl.ocx" "$system/"
  splctl add-driver "KWX Series Q Card Printer Driver" --monitor "$lm" \
    --driver "$bin/CorvixDrv.dll" --config "$bin/CorvixUI.dll" --dependent CorvixQVJ.dll \
    --dependent TVLKAuthenEncDec.dll --dependent CorvixRes.dll --dependent ZonePlanner.dll \
    >/dev/null
  splctl add-queue "KWX Series Q GDI" --port USB001 --driver "KWX Series Q Card Printer Driver" \
    >/dev/null
  for _ in $(seq 100); do
    splctl get-data "KWX Series Q GDI" --key CORVIX_SETTING Init 2>/dev/null | grep -q "dword 1" &&
      break
    sleep 0.1
  done
  for value in Init ReaderSN FwVersion; do
    echo "demo: \"KWX Series Q GDI\" $value: $(splctl get-data "KWX Series Q GDI" \
      --key CORVIX_SETTING "$value" 2>&1)"
  done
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
  # The printing preferences and the printer's properties, answered by a script and grabbed.
  shots="$build/demo"
  mkdir -p "$shots"
  printf 'dialog 0: wait 600; grab %s; press 1\ndialog 1001: wait 1\n' \
    "$shots/card-setup.png" >"$root/preferences.script"
  printf 'dialog 0: wait 1200; grab %s; press 2\ndialog 1008: wait 1\n' \
    "$shots/device.png" >"$root/properties.script"
  for sheet in preferences properties; do
    CORVIX_UI_SCRIPT="$root/$sheet.script" QT_QPA_PLATFORM=offscreen \
      "$bin/corvix-showsheet" "$sheet" "KWX Series Q GDI" 2>/dev/null | sed 's/^/demo: /'
  done
  echo "demo: card setup and device pages grabbed to $shots/card-setup.png and $shots/device.png"
  # The card setup page's test card: printed through the queue with the sheet's DEVMODE.
  printf 'dialog 0: wait 500; press 4252; wait 8000; press 2\nmessage *: press 1\n' \
    >"$root/testcard.script"
  CORVIX_UI_SCRIPT="$root/testcard.script" QT_QPA_PLATFORM=offscreen \
    "$bin/corvix-showsheet" preferences "KWX Series Q GDI" >"$root/testcard.log" 2>&1 || true
  wait_cards 5 "test card"
  wait_gone "KWX Series Q GDI"
  echo "demo: the card setup page's test card printed"
  gdi_cards=5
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

# The whole system installed from the setup media by setup-engine with the installer program,
# printing through the queue it made and kept across an upgrade (a machine root of its own).
bash "$(dirname "$0")/demo-install.sh" "$build"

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
echo "      with its K panel, overlay and magnetic stripe taken from text tags; the driver UI's"
echo "      sheets and their test card; and the whole system installed into a fresh root by the"
echo "      setup engine, printed through, upgraded keeping its queue's settings and removed"
