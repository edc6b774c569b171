#!/usr/bin/env bash
# Builds the .deb from a build tree, unpacks it into a scratch root and checks
# that it holds the two programs, the desktop entry and the icons, declares its
# dependencies, and holds exactly what `cmake --install --strip` puts into a
# prefix.
#   tests/test_package.sh BUILD_DIR [CMAKE [CPACK]]
set -euo pipefail

BUILD_DIR=$(cd "${1:?usage: test_package.sh BUILD_DIR [CMAKE [CPACK]]}" && pwd)
CMAKE=${2:-cmake}
CPACK=${3:-cpack}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vf-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# -- the package, built beside the tree rather than in it
[[ -f $BUILD_DIR/CPackConfig.cmake ]] || { echo "FAIL: no CPackConfig.cmake in $BUILD_DIR" >&2; exit 1; }
"$CPACK" --config "$BUILD_DIR/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 \
    || { cat "$scratch/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
debs=("$scratch"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { ls -l "$scratch/out" >&2; echo "FAIL: expected one .deb" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb") ($(stat -c %s "$deb") bytes)"

# -- the control data
dpkg-deb -I "$deb" >"$scratch/info"
field() { sed -n "s/^ $1: //p" "$scratch/info"; }
[[ $(field Package) == vintrelle-flash ]] || fail "Package is '$(field Package)'"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', the project's is '$version'"
[[ $(field Section) == utils ]] || fail "Section is '$(field Section)'"
[[ $(field Maintainer) == "Vintrelle Flash Utility developers" ]] || fail "Maintainer is '$(field Maintainer)'"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
echo "Depends: $depends"
# The libraries the programs load at start must all be named, with versions.
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6; do
    [[ ", $depends" == *", $lib (>= "* ]] || fail "Depends does not name $lib with a version"
done

# -- the contents
dpkg-deb -c "$deb" >"$scratch/listing"
if grep -Ev ' \./(usr/)?$| \./usr/' "$scratch/listing" >"$scratch/outside"; then
    fail "files outside /usr: $(cat "$scratch/outside")"
fi
if awk '$2 != "root/root" { print }' "$scratch/listing" | grep -q .; then
    fail "files not owned by root"
fi
dpkg -x "$deb" "$scratch/root"
root=$scratch/root
for prog in vintrelle-flash vintrelle-modem-sim; do
    f=$root/usr/bin/$prog
    if [[ ! -x $f ]]; then fail "usr/bin/$prog missing or not executable"; continue; fi
    kind=$(file -b "$f")
    [[ $kind == ELF*executable* ]] || fail "usr/bin/$prog is not an ELF program: $kind"
    [[ $kind == *", stripped"* ]] || fail "usr/bin/$prog still carries its symbols: $kind"
done
# The programs must run from the package alone, not from the build tree.
if [[ -x $root/usr/bin/vintrelle-modem-sim ]]; then
    (cd "$scratch" && "$root/usr/bin/vintrelle-modem-sim" --help >"$scratch/help" 2>&1) \
        || fail "vintrelle-modem-sim --help failed: $(cat "$scratch/help")"
    grep -q '^Usage: vintrelle-modem-sim' "$scratch/help" || fail "vintrelle-modem-sim --help prints no usage"
fi
if command -v readelf >/dev/null; then
    for f in "$root"/usr/bin/*; do
        if readelf -d "$f" | grep -E '\((RUNPATH|RPATH)\)' | grep -qF "$BUILD_DIR"; then
            fail "$(basename "$f") loads libraries from the build directory"
        fi
    done
fi

desktop=$root/usr/share/applications/vintrelle-flash.desktop
if [[ -f $desktop ]]; then
    key() { sed -n "s/^$1=//p" "$desktop"; }
    [[ $(head -1 "$desktop") == '[Desktop Entry]' ]] || fail "desktop entry does not start with [Desktop Entry]"
    [[ $(key Type) == Application ]] || fail "desktop Type is '$(key Type)'"
    [[ $(key Name) == "Tarrowline Vintrelle Flash Utility" ]] || fail "desktop Name is '$(key Name)'"
    exec_prog=$(key Exec | awk '{ print $1 }')
    [[ $exec_prog == vintrelle-flash ]] || fail "desktop Exec is '$(key Exec)'"
    [[ -x $root/usr/bin/$exec_prog ]] || fail "desktop Exec '$exec_prog' is not in the package's usr/bin"
    [[ $(key Icon) == vintrelle-flash ]] || fail "desktop Icon is '$(key Icon)'"
    grep -Eq '^Categories=(.*;)?Utility;' "$desktop" || fail "desktop Categories lack Utility: $(key Categories)"
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$desktop" || fail "desktop-file-validate"
    fi
else
    fail "usr/share/applications/vintrelle-flash.desktop missing"
fi

# The icon the desktop entry names, in every size, each a square PNG of that size.
for size in 48 64 128 256; do
    icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/vintrelle-flash.png
    if [[ ! -f $icon ]]; then fail "icon ${size}x${size} missing"; continue; fi
    file -b "$icon" | grep -q "^PNG image data, $size x $size," || fail "icon ${size}x${size} is $(file -b "$icon")"
done

# -- `cmake --install --strip` into a prefix gives the very same files
DESTDIR=$scratch/destdir "$CMAKE" --install "$BUILD_DIR" --prefix /usr --strip >"$scratch/install.log" 2>&1 \
    || { cat "$scratch/install.log" >&2; fail "cmake --install"; }
inventory() { (cd "$1" && find . \( -type f -o -type l \) -print0 | sort -z | xargs -0r sha256sum); }
inventory "$root" >"$scratch/from-deb"
inventory "$scratch/destdir" >"$scratch/from-install"
diff -u "$scratch/from-deb" "$scratch/from-install" >"$scratch/diff" \
    || fail "the .deb and cmake --install differ:"$'\n'"$(cat "$scratch/diff")"

echo "files:"
sed 's/^[0-9a-f]*  /  /' "$scratch/from-deb"
if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "package: all checks passed"
