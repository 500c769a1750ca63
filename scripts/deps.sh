#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when any is missing.
set -euo pipefail
packages=(cmake ninja-build ccache g++ qt6-base-dev qt6-serialport-dev libqt6serialport6 qt6-translations-l10n
  qt6-l10n-tools qt6-tools-dev qt6-websockets-dev libqt6sql6-sqlite
  chromium chromium-driver python3-selenium
  libgtest-dev libbenchmark-dev fonts-wqy-microhei xvfb xauth imagemagick xdotool socat
  libqrencode-dev zbar-tools
  libmosquitto-dev mosquitto mosquitto-clients
  ser2net python3 libavahi-client-dev avahi-daemon avahi-utils dbus clang libclang-rt-14-dev dpkg-dev desktop-file-utils lintian man-db)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
