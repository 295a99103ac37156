#!/usr/bin/env bash
# The packages work as a user gets them. Makes the Debian package and the portable archive
# from the built program (once, into a scratch folder), installs the package with
# `apt-get install ./<package>.deb`, starts the installed program on the fixtures' display
# until its window shows, removes the package and checks that nothing of it stays; then
# unpacks the portable archive in a folder of its own, checks that its marker lists its files,
# and starts that program the same way.
#
# Usage: package_test.sh <build folder> [cpack]; DISPLAY and the session bus come from the
# fixtures' env.sh. It changes the system's packages: CTest runs it under a lock of its own.
# QL_KEEP_WORK=1 keeps the scratch folder (packages and logs) for a look afterwards.
set -euo pipefail
build_dir=$(cd "$1" && pwd)
cpack=${2:-cpack}
: "${DISPLAY:?DISPLAY is not set: source the fixtures\' env.sh first}"

fail() {
    echo "package test: $*" >&2
    exit 1
}
if dpkg -s quillon >/dev/null 2>&1; then
    fail "a quillon package is installed already; this test installs and removes its own"
fi

work=$(mktemp -d)
app_pid=
installed=
cleanup() {
    if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
    if [ -n "$installed" ]; then DEBIAN_FRONTEND=noninteractive apt-get remove -y quillon >/dev/null 2>&1 || true; fi
    [ -n "${QL_KEEP_WORK:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

(cd "$build_dir" && "$cpack" -G "DEB;TGZ" -B "$work/packages" >"$work/cpack.log") ||
    fail "cpack failed: $(cat "$work/cpack.log")"
deb=$(ls "$work"/packages/quillon_*_amd64.deb)
tgz=$(ls "$work"/packages/quillon-*-Linux.tar.gz)
version=$(dpkg-deb -f "$deb" Version)
# The portable folder's marker is the archive's alone: the updater never touches /usr.
if dpkg-deb -c "$deb" | grep quillon-portable.txt >/dev/null; then fail "the Debian package holds quillon-portable.txt"; fi

# Starts program $1, waits until a window of that process titled "Quillon" is visible, ends it.
start_until_window_shows() {
    local program=$1 log=$2
    mkdir -p "$work/home"
    HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
        XDG_CACHE_HOME=$work/home/.cache QTWEBENGINE_DISABLE_SANDBOX=1 "$program" >"$log" 2>&1 &
    app_pid=$!
    if ! timeout 90 xdotool search --sync --onlyvisible --pid "$app_pid" --name '^Quillon$' >/dev/null; then
        fail "$program showed no window within 90 s: $(tail -20 "$log")"
    fi
    kill "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    app_pid=
}

# The Debian package: installed with its dependencies, started from the menu entry's command.
DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" >"$work/apt-install.log" 2>&1 ||
    fail "apt-get install failed: $(tail -20 "$work/apt-install.log")"
installed=1
[ "$(dpkg-query -W -f '${Status}' quillon)" = "install ok installed" ] || fail "the package is not installed"
desktop=/usr/share/applications/com.ostrand.quillon.desktop
[ -f "$desktop" ] || fail "no menu entry"
grep -qx 'Exec=quillon' "$desktop" || fail "the menu entry does not start quillon"
grep -qx 'Icon=com.ostrand.quillon' "$desktop" || fail "the menu entry names no icon"
[ -f /usr/share/icons/hicolor/scalable/apps/com.ostrand.quillon.svg ] || fail "no icon"
[ "$(command -v quillon)" = /usr/bin/quillon ] || fail "quillon is not on the PATH"
[ "$(quillon --version)" = "Quillon $version" ] || fail "the installed program reports $(quillon --version)"
start_until_window_shows quillon "$work/installed.log"

# Removed cleanly: no package left, none of its files.
DEBIAN_FRONTEND=noninteractive apt-get remove -y quillon >"$work/apt-remove.log" 2>&1 ||
    fail "apt-get remove failed: $(tail -20 "$work/apt-remove.log")"
installed=
if dpkg -s quillon >/dev/null 2>&1 && [ "$(dpkg-query -W -f '${Status}' quillon)" != "deinstall ok config-files" ]; then
    fail "the package is still installed"
fi
for file in /usr/bin/quillon "$desktop" /usr/share/icons/hicolor/scalable/apps/com.ostrand.quillon.svg; do
    [ ! -e "$file" ] || fail "$file stayed after removal"
done

# The portable archive: one folder with the program at its top, run from where it lands.
mkdir -p "$work/elsewhere/deeper"
tar -xzf "$tgz" -C "$work/elsewhere/deeper"
folders=("$work"/elsewhere/deeper/*)
[ ${#folders[@]} -eq 1 ] && [ -d "${folders[0]}" ] || fail "the portable archive is not one folder"
portable=${folders[0]}/quillon
[ -x "$portable" ] || fail "the portable folder has no program at its top"
# Its marker lists exactly the files it holds: all that an update of this folder replaces.
listed=$(grep -v '^#' "${folders[0]}/quillon-portable.txt" 2>/dev/null | sort | tr '\n' ' ')
held=$(cd "${folders[0]}" && find . -mindepth 1 ! -type d -printf '%P\n' | sort | tr '\n' ' ')
[ "$listed" = "quillon quillon-portable.txt " ] && [ "$held" = "$listed" ] ||
    fail "the portable folder's quillon-portable.txt lists \"$listed\" but the folder holds \"$held\""
[ "$("$portable" --version)" = "Quillon $version" ] || fail "the portable program reports $("$portable" --version)"
start_until_window_shows "$portable" "$work/portable.log"
echo "package test: $deb and $tgz install, start and remove"
