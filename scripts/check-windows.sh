#!/usr/bin/env bash
# Compiles every Windows source of src/platform/ to an object with the MinGW-w64 cross
# compiler, so that a Windows file that stops compiling fails here although this system
# never links it. The Windows sources use the Windows API and the C++ library only.
set -euo pipefail
cd "$(dirname "$0")/.."
compiler=${QL_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# core/identity.h as CMake's configure_file makes it, from the values in CMakeLists.txt.
cmake_value() { sed -n "$1" CMakeLists.txt | head -n 1; }
product=$(cmake_value 's/^set(QUILLON_PRODUCT_NAME "\([^"]*\)")$/\1/p')
app_id=$(cmake_value 's/^set(QUILLON_APP_ID "\([^"]*\)")$/\1/p')
version=$(cmake_value 's/^project(quillon VERSION \([^ )]*\).*/\1/p')
description=$(cmake_value 's/^project(quillon .*DESCRIPTION "\([^"]*\)".*/\1/p')
if [ -z "$product" ] || [ -z "$app_id" ] || [ -z "$version" ]; then
    echo "check-windows: cannot read the application identity from CMakeLists.txt" >&2
    exit 1
fi
mkdir -p "$work/generated/core" "$work/include"
sed -e "s|@QUILLON_PRODUCT_NAME@|$product|" -e "s|@QUILLON_APP_ID@|$app_id|" \
    -e "s|@PROJECT_VERSION@|$version|" -e "s|@PROJECT_DESCRIPTION@|$description|" \
    src/core/identity.h.in >"$work/generated/core/identity.h"
# Header-only libraries come from this system's /usr/include, one by one: the rest of that
# folder is Linux's and must not be seen.
ln -s /usr/include/nlohmann "$work/include/nlohmann"

flags=(-std=c++20 -Wall -Wextra -Werror -DWIN32_LEAN_AND_MEAN -DUNICODE -D_UNICODE
    -Isrc -I"$work/generated" -isystem "$work/include")
failed=0
for source in src/platform/*_windows.cpp; do
    if "$compiler" "${flags[@]}" -c "$source" -o "$work/$(basename "$source" .cpp).o"; then
        echo "ok   $source"
    else
        echo "FAIL $source"
        failed=1
    fi
done
exit $failed
