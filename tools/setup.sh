#!/usr/bin/env bash
# Installs what building and testing need on Debian 12: the Debian packages
# (only those missing, so a second run is quick) and the page build's npm
# packages. Run as root, or as a user with sudo.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  cmake ninja-build g++ clang pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libsecret-1-dev libfontconfig-dev fontconfig
  nlohmann-json3-dev libbrotli-dev libgtest-dev libbenchmark-dev
  libx11-dev libxi-dev libayatana-appindicator3-1 libunity9
  xvfb xdotool openbox dbus dbus-x11 gnome-keyring libsecret-tools
  imagemagick x11-utils xclip pulseaudio libclang-rt-14-dev
  libglib2.0-bin desktop-file-utils appstream xdg-utils dpkg-dev file lintian
)
# Node.js may come from elsewhere than Debian; install Debian's only when
# there is none at all.
if ! command -v node >/dev/null 2>&1; then packages+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi

# One dpkg-query for all of them; a package it does not know is missing too.
installed=" $(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  awk '$2 == "install" && $3 == "ok" && $4 == "installed" { printf "%s ", $1 }' || true) "
missing=()
for p in "${packages[@]}"; do
  case "$installed" in *" $p "*) ;; *) missing+=("$p") ;; esac
done

if ((${#missing[@]})); then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "setup: these Debian packages are missing: ${missing[*]}" >&2
      echo "setup: installing them needs root, and sudo is not installed. Run as root:" >&2
      echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
      echo "setup: then run this command again." >&2
      exit 1
    fi
    sudo=(sudo)
  fi
  echo "setup: installing ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The page build's packages, exactly as locked; skipped when the installed
# tree already matches the lock file.
www="$here/www"
if [ ! -f "$www/node_modules/.package-lock.json" ] || [ "$www/package-lock.json" -nt "$www/node_modules/.package-lock.json" ]; then
  echo "setup: npm ci in www/"
  (cd "$www" && npm ci --no-audit --no-fund)
fi

# Node 18.20, the oldest Node the pages support, pinned in tools/node18: the
# tests also build the pages and run their tests under it, so an API that
# only newer Node has fails here first. Its package is built for x86-64.
node18="$here/tools/node18"
if [ "$(uname -m)" = x86_64 ] &&
   { [ ! -f "$node18/node_modules/.package-lock.json" ] || [ "$node18/package-lock.json" -nt "$node18/node_modules/.package-lock.json" ]; }; then
  echo "setup: npm ci in tools/node18/"
  (cd "$node18" && npm ci --no-audit --no-fund)
fi
