#!/usr/bin/env bash
# Installs every build and test dependency with apt-get. Idempotent; silent when nothing is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libpugixml-dev uuid-dev libsqlite3-dev sqlite3 libssl-dev zlib1g-dev libpng-dev
  libacl1-dev libgif-dev
  iproute2 snmp libsnmp-dev
  libfreetype-dev libfontconfig-dev fonts-liberation2 libpixman-1-dev
  libpcsclite-dev pcscd vsmartcard-vpcd
  qt6-base-dev qt6-tools-dev libqt6opengl6-dev fonts-liberation2
  libcurl4-openssl-dev python3-pyftpdlib
)

# net-snmp's agent for a discovery test: unpacked into a folder, never installed as a service.
snmpd_dir=/opt/corvix-deps/snmpd
install_snmpd() {
  [ -x "$snmpd_dir/usr/sbin/snmpd" ] && return 0
  local as=() tmp
  [ "$(id -u)" -ne 0 ] && as=(sudo)
  tmp=$(mktemp -d)
  if ! (cd "$tmp" && apt-get download -q snmpd >/dev/null 2>&1); then
    "${as[@]}" apt-get update -q >/dev/null 2>&1 || true
    (cd "$tmp" && apt-get download -q snmpd >/dev/null 2>&1) || true
  fi
  if ls "$tmp"/snmpd_*.deb >/dev/null 2>&1; then
    "${as[@]}" mkdir -p "$snmpd_dir" && "${as[@]}" dpkg-deb -x "$tmp"/snmpd_*.deb "$snmpd_dir"
  else
    echo "install-deps: net-snmp's agent could not be fetched; its test will skip" >&2
  fi
  rm -rf "$tmp"
}

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && { install_snmpd; exit 0; }

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "install-deps: run as root (missing: ${missing[*]})" >&2; exit 1; }
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q >/dev/null
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
install_snmpd
echo "install-deps: done"
