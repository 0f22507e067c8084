#!/usr/bin/env bash
# Installs the Debian packages that Korvel needs to build, run and test.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
packages=(
  # build
  g++ cmake ninja-build pkg-config lld
  libsqlite3-dev libzip-dev libdeflate-dev libpugixml-dev qt6-base-dev qt6-pdf-dev libgl-dev libgtest-dev libgmock-dev
  # run: Qt's own Spanish texts
  qt6-translations-l10n
  # Jet databases of the old platform (libmdb)
  mdbtools-dev
  # test oracles and tools
  openssl nettle-bin clang libreoffice-calc-nogui zip unzip
  # an independent strict XML parser: every part a save writes must be well-formed XML
  libxml2-utils
  # the independent Jet reader (mdb-export, mdb-schema) the import is compared with
  mdbtools
  # benchmark references (OpenSSL and nettle measured beside our crypto)
  libssl-dev nettle-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
