#!/usr/bin/env bash
# Installs the Debian packages that building and testing kwart need. Safe to run again:
# packages that are already there are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  qt6-base-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-translations-l10n
  fontconfig fonts-dejavu-core
  libcups2-dev cups cups-client cups-bsd
  gnuplot-nox hp2xx pstoedit ghostscript hershey-fonts-data python3
  tzdata
  clang clang-format libclang-rt-14-dev llvm
  libcpp-httplib-dev chromium
  libsystemd-dev systemd
  dpkg-dev file lintian man-db groff-base
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
