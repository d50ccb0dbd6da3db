#!/bin/sh
# Installs what the network tools need (training machines only; CI does not train).
set -e
cd "$(dirname "$0")"
missing=""
for p in $(cat packages.txt); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi
