#!/usr/bin/env bash
# Installs every Debian and npm package that the build, the app and the tests need.
# Idempotent: packages already present are left alone; safe to run on every CI start.
set -euo pipefail
cd "$(dirname "$0")/.."

debian_packages=(
    build-essential cmake ninja-build ccache pkg-config git
    qt6-base-dev qt6-declarative-dev qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev
    libqt6webenginecore6-bin
    libssh-dev libssl-dev nlohmann-json3-dev libsecret-1-dev libglib2.0-dev libsodium-dev libarchive-dev
    libgtest-dev googletest
    openssh-server openssh-client openssl minisign dpkg-dev
    gnome-keyring dbus dbus-x11 libsecret-tools
    xvfb xauth x11-utils xclip xdotool python3-xlib
    nodejs
    tmux screen procps iproute2 util-linux nftables python3-paramiko rsync linux-perf heaptrack
    clang libclang-rt-14-dev llvm
    g++-mingw-w64-x86-64-posix
    fonts-dejavu-core
)

missing=()
for p in "${debian_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages of the page's tests and tools (versions pinned in package-lock.json).
if [ -f package.json ]; then
    if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
        npm ci --no-audit --no-fund --loglevel=error
    fi
fi
