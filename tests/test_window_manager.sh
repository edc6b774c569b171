#!/usr/bin/env bash
# The status window under a real window manager (openbox on a virtual X
# display), where it gets title-bar buttons it did not ask for: a minimise
# during an upload is undone at once (the main window and Cancel stay in
# reach), and the next upload after Start Over comes up normal and flashes
# like the first. Exits 77 (skipped) when Xvfb, openbox or xdotool are
# missing; scripts/install-deps.sh installs them.
#   test_window_manager.sh VINTRELLE_FLASH VINTRELLE_MODEM_SIM
set -euo pipefail
flash=$1
sim=$2
for tool in Xvfb openbox xdotool xprop xwininfo python3; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d /tmp/vf-wm-XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.log; do echo "--- $f"; tail -5 "$f"; done; exit 1; }

# Polls a condition every 0.1 s until it holds or the deadline passes.
wait_for() { # seconds command...
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

# A display of its own: Xvfb picks a free number and writes it.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for 20 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -1 "$work/display")"
export QT_QPA_PLATFORM=xcb # the suite runs with offscreen; this test needs the display
export XDG_STATE_HOME="$work/state" # the flashes' record lines stay in the scratch folder
unset VINTRELLE_RECORD
# The simulated modem is pinned on COM1; the ports found for the other
# numbers come from an empty layout, never this machine's serial ports.
mkdir -p "$work/no-serial-ports"
export VINTRELLE_SERIAL_ROOT="$work/no-serial-ports"
for n in 2 3 4; do unset "VINTRELLE_COM$n"; done
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_for 20 bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "openbox did not start"

# A valid Intel HEX file of about 64 KiB: some 6 s of line time at 115200 bit/s.
python3 - "$work/fw.hex" <<'PY'
import sys
lines = []
for i in range(3600):
    rec = [16, (i * 16 >> 8) & 0xFF, i * 16 & 0xFF, 0] + [(i * 7 + k) & 0xFF for k in range(16)]
    lines.append(":" + "".join("%02X" % b for b in rec) + "%02X" % (-sum(rec) & 0xFF))
lines.append(":00000001FF")
open(sys.argv[1], "w").write("\r\n".join(lines) + "\r\n")
PY
cd "$work"
"$sim" --port 1 -- "$flash" >"$work/sim.log" 2>&1 &
sim_pid=$!
pids+=($sim_pid)

viewable() { xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
normal() { viewable "$1" && xprop -id "$1" WM_STATE 2>/dev/null | grep -q "window state: Normal"; }
main_window() { xdotool search --onlyvisible --name '^Tarrowline Vintrelle Flash Utility \(' 2>/dev/null | head -1; }
status_window() { xdotool search --name '^Protocol Status$' 2>/dev/null | head -1; }
status_shown() { local s; s=$(status_window); [[ -n "$s" ]] && viewable "$s"; }
status_gone() { local s; s=$(status_window); [[ -z "$s" ]] || ! viewable "$s"; }
# FLASH! (Alt+F) until the status window shows: discovery enables it when done.
press_flash() {
    xdotool windowactivate --sync "$main" key --window "$main" alt+f 2>/dev/null || true
    wait_for 1 status_shown
}

main_shown() { [[ -n "$(main_window)" ]]; }
wait_for 30 main_shown || fail "the main window did not show"
main=$(main_window)
wait_for 60 press_flash || fail "FLASH! started no upload"
status=$(status_window)

# The window manager minimises the status window (and the main window with
# it); the window comes back at once, and the main window with it.
timeout 5 xdotool windowminimize --sync "$status" 2>/dev/null || true
wait_for 5 normal "$status" || fail "the status window stayed minimised"
wait_for 5 normal "$main" || fail "the main window stayed hidden"

wait_for 60 status_gone || fail "the first upload did not end"
# Start Over (Alt+S) once the run is complete, then FLASH! once discovery is.
start_over_and_flash() {
    xdotool windowactivate --sync "$main" key --window "$main" alt+s 2>/dev/null || true
    wait_for 10 press_flash
}
wait_for 90 start_over_and_flash || fail "FLASH! after Start Over started no upload"
normal "$status" || fail "the second upload's status window is not shown normal"
normal "$main" || fail "the main window is hidden during the second upload"
wait_for 60 status_gone || fail "the second upload did not end"
# The status window goes when the last byte is written; the boot loader's
# verdict and the restart come after. The run is over when the program lets
# the port go: a SIGTERM before that would cut the verdict wait short.
flash_pid=$(pgrep -P "$sim_pid" | head -1)
pty=$(head -1 "$work/sim.log")
port_released() { ! ls -l "/proc/$flash_pid/fd" 2>/dev/null | grep -q -- "-> $pty\$"; }
wait_for 60 port_released || fail "the second run did not let the port go"

# The program ends on SIGTERM; the simulator then reports what it received.
kill -TERM "$flash_pid" 2>/dev/null || true
wait "$sim_pid" || true
size=$(stat -c %s "$work/fw.hex")
grep -q "ATGBOOT5.*ATGBOOT5.*firmware bytes: $size" "$work/sim.log" ||
    fail "not two flashes of the whole file: $(tail -1 "$work/sim.log")"
# Each run is on record, as the window wrote it.
sha=$(sha256sum "$work/fw.hex" | cut -d' ' -f1)
recorded=$(grep -c "\"front_end\":\"window\".*\"sha256\":\"$sha\".*\"result\":\"flashed\",\"exit_code\":0," \
    "$work/state/vintrelle-flash/flashes.jsonl" 2>/dev/null || true)
[[ $recorded == 2 ]] || fail "not two flashes in the flash record ($recorded)"
echo "two uploads under openbox, the status window normal throughout"
