#!/usr/bin/env bash
# Builds the Debian package from a clean copy of the tree as a user would
# (dpkg-buildpackage -b), puts it through Debian's own checks (lintian, the
# desktop entry and AppStream validators, the hardening check, the manual
# pages, the bash completion), checks what it holds, then installs it, runs
# the installed programs against the simulator and the package's own test
# (debian/tests), purges it and looks for anything of it left behind.
#   tests/test_package.sh SOURCE_DIR WORK_PARENT
# Installing needs root; as another user that one step is left out, said so
# in the output. A missing checking tool is a failure, never a skip.
set -euo pipefail

SOURCE_DIR=$(cd "${1:?usage: test_package.sh SOURCE_DIR WORK_PARENT}" && pwd)
WORK_PARENT=$(cd "${2:?usage: test_package.sh SOURCE_DIR WORK_PARENT}" && pwd)

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
die() { echo "FAIL: $*" >&2; exit 1; }

# -- every tool the checks use: named by the package that brings it
missing=()
for tool in dpkg-buildpackage:dpkg-dev dh:debhelper lintian:lintian desktop-file-validate:desktop-file-utils \
            appstreamcli:appstream hardening-check:devscripts man:man-db systemd-analyze:systemd; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool%%:*} (package ${tool#*:})")
done
((${#missing[@]} == 0)) || die "missing tools: ${missing[*]}; run scripts/install-deps.sh"

# A fixed place under the build folder, so that a compiler cache (when one
# is on PATH) finds the same paths from one run to the next.
work=$WORK_PARENT/package-check
installed_by_us=false
cleanup() {
    if $installed_by_us; then
        dpkg --purge vintrelle-flash >/dev/null 2>&1 || echo "FAIL: could not purge vintrelle-flash" >&2
    fi
    rm -rf "$work"
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work/src" "$work/scratch"

# -- a clean copy: what git tracks or would track (the tree as edited, without
# build folders); a tree without git is copied without its build folders
if git -C "$SOURCE_DIR" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$SOURCE_DIR" && git ls-files -z --cached --others --exclude-standard \
        | while IFS= read -r -d '' f; do [[ -e $f ]] && printf '%s\0' "$f"; done \
        | tar --null -T - -cf -) | tar -C "$work/src" -xf -
else
    tar -C "$SOURCE_DIR" --exclude='./build*' -cf - . | tar -C "$work/src" -xf -
fi
# The tests' own tree (debian/tests), as clean as the build's was before it.
cp -a "$work/src" "$work/test-src"

version=$(sed -nE 's/^project\([A-Za-z]+ VERSION ([0-9.]+).*/\1/p' "$SOURCE_DIR/CMakeLists.txt")
[[ -n $version ]] || die "no project VERSION in CMakeLists.txt"
arch=$(dpkg --print-architecture)

# -- the build: no tests inside it, every core, the cache when there is one
start=$SECONDS
(
    cd "$work/src"
    export DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)"
    # debhelper gives the build a HOME of its own, where ccache would find
    # an empty cache every time: name the user's cache.
    if command -v ccache >/dev/null && cache=$(ccache -k cache_dir 2>/dev/null) && [[ -n $cache ]]; then
        export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_DIR=$cache
    fi
    dpkg-buildpackage -b -us -uc
) >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log" >&2; die "dpkg-buildpackage failed"; }
echo "package: built in $((SECONDS - start)) s"
deb=$work/vintrelle-flash_${version}_${arch}.deb
changes=$work/vintrelle-flash_${version}_${arch}.changes
[[ -f $deb && -f $changes ]] || { ls -l "$work" >&2; die "no $(basename "$deb") and its .changes"; }

# -- lintian: no error, no warning, with the explanations of what it says.
# Informational tags it may show, and why they stay:
#   hardening-no-fortify-functions [usr/bin/vintrelle-modem-sim]: the
#     simulator's only fortifiable calls are read()s into buffers of known
#     size, which the compiler proves safe and so leaves unchecked. It is
#     built with -D_FORTIFY_SOURCE=2 like the rest (checked below from the
#     build log).
lintian --info --display-info --fail-on error,warning "$changes" >"$work/lintian.log" 2>&1 \
    || fail "lintian reports errors or warnings"
sed 's/^/lintian: /' "$work/lintian.log"

# -- the control data
dpkg-deb -f "$deb" >"$work/control"
field() { sed -n "s/^$1: //p" "$work/control"; }
changelog_version=$(cd "$work/src" && dpkg-parsechangelog -S Version)
[[ $changelog_version == "$version" ]] || fail "debian/changelog is at $changelog_version, the project at $version"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', the project's is '$version'"
[[ $(field Section) == comm ]] || fail "Section is '$(field Section)'"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer has no address: '$(field Maintainer)'"
depends=$(field Depends)
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6; do
    [[ ", $depends" == *", $lib (>= "* ]] || fail "Depends does not name $lib with a version: $depends"
done

# -- the contents: exactly these files, all under /usr and owned by root
dpkg-deb -c "$deb" >"$work/listing"
if awk '$2 != "root/root" { print }' "$work/listing" | grep .; then fail "files not owned by root"; fi
if grep -Ev ' \./(usr/.*)?$' "$work/listing"; then fail "files outside /usr"; fi
doc=usr/share/doc/vintrelle-flash
expected=(
    usr/bin/vintrelle-flash usr/bin/vintrelle-modem-sim
    usr/share/applications/vintrelle-flash.desktop
    usr/share/metainfo/org.tarrowline.vintrelle_flash.metainfo.xml
    usr/share/bash-completion/completions/vintrelle-flash
    usr/share/man/man1/vintrelle-flash.1.gz usr/share/man/man1/vintrelle-modem-sim.1.gz
    usr/share/icons/hicolor/{48x48,64x64,128x128,256x256}/apps/vintrelle-flash.png
    $doc/copyright $doc/changelog.gz $doc/README.md.gz $doc/serial-access.md $doc/examples/70-vintrelle.rules
    $doc/examples/vintrelle-station.service $doc/examples/vintrelle-station.default
)
diff -u <(printf '%s\n' "${expected[@]}" | sort) \
        <(awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$work/listing" | sort) >"$work/files.diff" \
    || fail "the package's files are not the expected ones (- missing, + unexpected):"$'\n'"$(cat "$work/files.diff")"

root=$work/root
dpkg-deb -x "$deb" "$root"
for prog in vintrelle-flash vintrelle-modem-sim; do
    f=$root/usr/bin/$prog
    [[ -x $f ]] || { fail "usr/bin/$prog missing"; continue; }
    [[ $(file -b "$f") == ELF*", stripped"* ]] || fail "usr/bin/$prog: $(file -b "$f")"
    if readelf -d "$f" | grep -qE '\((RUNPATH|RPATH)\)'; then fail "$prog carries a library search path"; fi
    # PIE, stack protector, fortify, full RELRO, bind-now. Not control flow
    # protection: Debian 12's C start files carry no CET marks, so no program
    # linked there has them (/usr/bin/ls has none either). The simulator's
    # fortify is seen in its build instead (see lintian's
    # hardening-no-fortify-functions above).
    skip=(--nocfprotection)
    [[ $prog == vintrelle-modem-sim ]] && skip+=(--nofortify)
    hardening-check "${skip[@]}" "$f" >"$work/hardening" 2>&1 \
        || fail "hardening-check $prog:"$'\n'"$(cat "$work/hardening")"
done
# Every compile of the package build had the hardening flags.
grep -E '^\[[0-9]+/[0-9]+\] .* -c ' "$work/build.log" >"$work/compiles" || fail "no compile lines in the build log"
for flag in -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection; do
    if grep -v -e " $flag " "$work/compiles" | grep .; then fail "compiled without $flag"; fi
done
help=$work/help-flash
"$root/usr/bin/vintrelle-flash" --help >"$help"
"$root/usr/bin/vintrelle-flash" --version | grep -qF " $version" || fail "vintrelle-flash --version does not say $version"
"$root/usr/bin/vintrelle-modem-sim" --version | grep -qF " $version" || fail "vintrelle-modem-sim --version does not say $version"

# -- the desktop entry and the AppStream metadata, as Debian's tools see them
desktop-file-validate "$root/usr/share/applications/vintrelle-flash.desktop" || fail "desktop-file-validate"
metainfo=$root/usr/share/metainfo/org.tarrowline.vintrelle_flash.metainfo.xml
appstreamcli validate --pedantic --no-net "$metainfo" >"$work/appstream" 2>&1 \
    || fail "appstreamcli validate:"$'\n'"$(cat "$work/appstream")"
grep -q '<launchable type="desktop-id">vintrelle-flash.desktop</launchable>' "$metainfo" \
    || fail "the metainfo does not launch the desktop entry"
grep -qE '<image[^>]*>https://[^<]*/main-window\.png</image>' "$metainfo" || fail "the metainfo names no main-window.png"
grep -qE "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"

# -- the station's example unit as systemd reads it, the program at its
# packaged path in this extracted tree (the manual page is checked below)
unit=$work/vintrelle-station.service
sed "s#/usr/bin/vintrelle-flash#$root/usr/bin/vintrelle-flash#" "$root/$doc/examples/vintrelle-station.service" >"$unit"
if ! systemd-analyze verify --man=no "$unit" >"$work/unit-check" 2>&1 || [[ -s $work/unit-check ]]; then
    fail "systemd-analyze verify vintrelle-station.service:"$'\n'"$(cat "$work/unit-check")"
fi
grep -q '^EnvironmentFile=/etc/default/vintrelle-station$' "$unit" || fail "the unit reads no /etc/default/vintrelle-station"

# -- the manual pages: groff finds nothing to warn about, and every option
# the program's --help names is in its page
for prog in vintrelle-flash vintrelle-modem-sim; do
    page=$root/usr/share/man/man1/$prog.1.gz
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >"$work/$prog.man" 2>"$work/$prog.man-warnings" \
        || fail "man -l $prog"
    [[ ! -s $work/$prog.man-warnings ]] || fail "man -l $prog warns: $(cat "$work/$prog.man-warnings")"
    "$root/usr/bin/$prog" --help | grep -oE '(^|[ ,[])--?[A-Za-z][A-Za-z0-9-]*' | sed 's/^[ ,[]//' | sort -u >"$work/$prog.options"
    while read -r opt; do
        grep -qF -- "$opt" "$work/$prog.man" || fail "$prog(1) lacks $opt"
    done <"$work/$prog.options"
done
for section in SYNOPSIS OPTIONS "EXIT STATUS" ENVIRONMENT FILES APD.TRC APD.LOG; do
    grep -q "$section" "$work/vintrelle-flash.man" || fail "vintrelle-flash(1) lacks $section"
done

# -- the bash completion, reading the options from the packaged program
mkdir -p "$work/scratch/complete/firmware" && touch "$work/scratch/complete/"{new.hex,OLD.HEX,notes.txt}
# The ports offered are those the program finds: none here, one adapter and
# the console in the laid-out machine below, never this machine's.
serial_root="$work/scratch/no-serial-ports"
mkdir -p "$serial_root"
complete_case() { # words... -> what completing the last word offers, sorted
    (cd "$work/scratch/complete" && PATH="$root/usr/bin:$PATH" VINTRELLE_SERIAL_ROOT="$serial_root" bash -c '
        source "$1"; shift
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        _vintrelle_flash vintrelle-flash "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ \
        "$root/usr/share/bash-completion/completions/vintrelle-flash" vintrelle-flash "$@")
}
while IFS='|' read -r words want; do
    # shellcheck disable=SC2086
    got=$(complete_case $words "") || true
    [[ $got == "$want" ]] || fail "completing '$words ' offers '$got', not '$want'"
done <<'EOF'
--speed|115200 19200 38400 57600 
--port|1 2 3 4 
-p|1 2 3 4 
--baud|115200 19200 38400 57600 
-b|115200 19200 38400 57600 
--file|OLD.HEX firmware new.hex 
--list --speed|115200 19200 38400 57600 
EOF
got=$(complete_case --) || true
while read -r opt; do
    [[ $opt != --* || " $got" == *" $opt "* ]] || fail "completing '--' does not offer $opt"
done <"$work/vintrelle-flash.options"
got=$(complete_case --speed=1) || true
[[ $got == "115200 19200 " ]] || fail "completing '--speed=1' offers '$got'"
serial_root="$work/scratch/serial-root"
mkdir -p "$serial_root"/dev "$serial_root"/sys/class/tty/{ttyUSB0,ttyS0}/device "$serial_root"/sys/class/tty/console
touch "$serial_root"/dev/{ttyUSB0,ttyS0}
echo 4 >"$serial_root"/sys/class/tty/ttyS0/type
echo ttyS0 >"$serial_root"/sys/class/tty/console/active
got=$(complete_case --device "") || true
[[ $got == "$serial_root/dev/ttyUSB0 " ]] || fail "completing '--device ' offers '$got', not the one port found"
got=$(complete_case -p "") || true
[[ " $got" == *" $serial_root/dev/ttyUSB0 "* && " $got" == *" 1 2 3 4 "* && $got != *ttyS0* ]] ||
    fail "completing '-p ' offers '$got', not 1 to 4 and the one port found"

# -- installed: the programs run from /usr/bin, the simulator answers
# --list, the package's own test passes, and a purge leaves nothing behind
if [[ $(id -u) -ne 0 ]]; then
    echo "package: NOT INSTALLED: installing needs root (run as $(id -un)); every other check ran"
elif dpkg-query -W -f='${Status}' vintrelle-flash 2>/dev/null | grep -q 'ok installed'; then
    echo "package: NOT INSTALLED: vintrelle-flash is installed on this machine already; left alone"
else
    # One installation at a time on this machine, whatever runs this test.
    exec 9>/run/lock/vintrelle-flash-package-test.lock
    flock 9
    installed_by_us=true
    dpkg -i "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "dpkg -i"; }
    [[ $(command -v vintrelle-flash) == /usr/bin/vintrelle-flash ]] || fail "vintrelle-flash is not found on PATH as /usr/bin/vintrelle-flash"
    /usr/bin/vintrelle-flash --version | grep -qF " $version" || fail "installed vintrelle-flash --version"
    MANWIDTH=80 man -P cat vintrelle-flash 2>/dev/null | grep -q -- '--list' || fail "man vintrelle-flash shows no --list"
    # The simulated modem on COM1; the ports the program finds for the other
    # numbers come from an empty layout, never this machine's.
    mkdir -p "$work/scratch/no-serial-ports"
    (cd "$work/scratch" && env -u VINTRELLE_COM2 -u VINTRELLE_COM3 -u VINTRELLE_COM4 \
        VINTRELLE_SERIAL_ROOT="$work/scratch/no-serial-ports" \
        timeout 60 /usr/bin/vintrelle-modem-sim --port 1 -- /usr/bin/vintrelle-flash --list) \
        >"$work/list.out" 2>"$work/list.err" || fail "vintrelle-flash --list against the simulator: $(cat "$work/list.out" "$work/list.err")"
    grep -q '^COM1 .*Tarrowline Vintrelle modem found' "$work/list.out" || fail "--list found no modem on COM1: $(cat "$work/list.out")"
    # The package's own test (debian/tests: simulated modems, no hardware):
    # by autopkgtest on this machine (its null virt server) against the
    # package just installed, else the test's command. Given the .deb itself,
    # autopkgtest would make an apt source of it and end with an apt-get
    # update over the network: twice the time, and no run without a network.
    test_start=$SECONDS
    if command -v autopkgtest >/dev/null; then
        test_how="autopkgtest (null virt server)"
        autopkgtest --no-built-binaries --summary-file "$work/autopkgtest.summary" "$work/test-src/" \
            -- null >"$work/autopkgtest.log" 2>&1 || true
        test_result=$(cat "$work/autopkgtest.summary" 2>/dev/null || true)
    else
        test_how="its command against the installed package (autopkgtest is not installed)"
        test_result="simulated-modems FAIL"
        (cd "$work/test-src" && debian/tests/simulated-modems) >"$work/autopkgtest.log" 2>&1 \
            && test_result="simulated-modems PASS"
    fi
    [[ $test_result =~ ^simulated-modems\ +PASS$ ]] \
        || fail "debian/tests by $test_how: ${test_result:-no result}"$'\n'"$(tail -n 40 "$work/autopkgtest.log")"
    echo "package: debian/tests by $test_how in $((SECONDS - test_start)) s: $(echo $test_result)"
    # What dpkg put on the machine, files and folders of the package's own.
    dpkg -L vintrelle-flash >"$work/installed-paths"
    dpkg --purge vintrelle-flash >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "dpkg --purge"; }
    installed_by_us=false
    if dpkg-query -W -f='${db:Status-Abbrev}' vintrelle-flash 2>/dev/null | grep -q '^i'; then
        fail "still installed after the purge"
    fi
    # Folders shared with other packages (/usr/bin, ...) stay; the package's
    # own files and its documentation folder must not.
    while read -r path; do
        if [[ -e $path && ! -d $path ]]; then fail "left behind: $path"; fi
    done <"$work/installed-paths"
    if [[ -e /usr/share/doc/vintrelle-flash ]]; then fail "left behind: /usr/share/doc/vintrelle-flash"; fi
    flock -u 9
    echo "package: installed, --version and --list from /usr/bin, purged: nothing left"
fi

if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "package: all checks passed ($((SECONDS)) s)"
