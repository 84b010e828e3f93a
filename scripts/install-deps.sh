#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need (only what is missing).
set -euo pipefail
packages=(build-essential cmake pkg-config git python3
          libmariadb-dev mariadb-server mariadb-client mariadb-test
          qt6-base-dev qt6-base-dev-tools libgl-dev libgtest-dev
          fonts-liberation2 xvfb xauth x11-apps imagemagick
          libcli11-dev libxxhash-dev libzstd-dev zlib1g-dev libdeflate-dev zstd gzip qtkeychain-qt6-dev
          gnome-keyring dbus dbus-x11 libsecret-tools openbox trayer xdotool x11-utils wmctrl
          rclone)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
