#!/usr/bin/env bash
# Takes the README's pictures from the real program on a virtual display
# (Xvfb), talking to the simulated modem on COM1:
#   docs/images/main-window.png    the main window after discovery
#   docs/images/status-window.png  the "Protocol Status" window during an upload
#   docs/images/flash-log.png      the main window after a successful flash
#
#   scripts/screenshots.sh            builds into build/ first
#   BUILD_DIR=other scripts/screenshots.sh
#   SKIP_BUILD=1 scripts/screenshots.sh   uses what BUILD_DIR already holds
#   STATUS_AFTER=20 ...               seconds into the upload for the status shot
# Needs xvfb-run, xdotool and ImageMagick (scripts/install-deps.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${BUILD_DIR:-build}
[[ $BUILD_DIR = /* ]] || BUILD_DIR="$ROOT/$BUILD_DIR"
OUT="$ROOT/docs/images"

if [[ -z "${VF_ON_XVFB:-}" ]]; then
    if [[ -z "${SKIP_BUILD:-}" ]]; then
        bash scripts/build.sh "$BUILD_DIR"
    fi
    exec xvfb-run -a -s "-screen 0 1024x768x24" env VF_ON_XVFB=1 BUILD_DIR="$BUILD_DIR" bash "$0" "$@"
fi

SIM="$BUILD_DIR/sim/vintrelle-modem-sim"
APP="$BUILD_DIR/app/vintrelle-flash"
for exe in "$SIM" "$APP"; do
    [[ -x $exe ]] || { echo "screenshots: $exe is missing; build first" >&2; exit 1; }
done
mkdir -p "$OUT"
WORK=$(mktemp -d)
SIM_PID=""
cleanup() {
    if [[ -n $SIM_PID ]] && kill -0 "$SIM_PID" 2>/dev/null; then
        kill "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

# Intel HEX of about BYTES characters (16 data bytes a record, an extended
# address record at every 64 KiB).
make_hex() {
    python3 - "$1" "$2" <<'PY'
import sys
path, size = sys.argv[1], int(sys.argv[2])
def rec(kind, addr, data):
    body = bytes([len(data), (addr >> 8) & 0xFF, addr & 0xFF, kind]) + data
    return ":" + body.hex().upper() + "%02X" % ((-sum(body)) & 0xFF)
lines, total, offset = [], 0, 0
while total < size:
    if offset % 0x10000 == 0:
        lines.append(rec(4, 0, bytes([(offset >> 24) & 0xFF, (offset >> 16) & 0xFF])))
    lines.append(rec(0, offset & 0xFFFF, bytes((offset + k) & 0xFF for k in range(16))))
    total += len(lines[-1]) + 2
    offset += 16
lines.append(":00000001FF")
open(path, "w", newline="\r\n").write("\n".join(lines) + "\n")
PY
}

# Waits up to $2 seconds for a visible window titled $1; prints its id.
wait_window() {
    local id
    for ((i = 0; i < $2 * 10; ++i)); do
        if id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) && [[ -n $id ]]; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    echo "screenshots: no window \"$1\" after $2 s" >&2
    return 1
}

# Saves window $1 (cut out of the whole screen) as $2.
shoot() {
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$1")"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$2"
    echo "screenshots: $2 (${WIDTH}x${HEIGHT})"
}

# Clicks at (x, y) of the main window's client area: the part below the
# menu bar, whose height is the window's minus the 425-pixel client.
click_client() {
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$1")"
    xdotool mousemove $((X + $2)) $((Y + HEIGHT - 425 + $3)) click 1
}

FLASH_X=$((208 + 37)) FLASH_Y=$((392 + 12))   # FLASH! is 75 x 25 at 208,392
SPEED_X=$((8 + 68 + 40)) SPEED_Y=$((164 + 14 + 10)) # the speed box in its panel
MAIN="^Tarrowline Vintrelle Flash Utility"

start_run() { # folder, simulator options...
    local dir=$1
    shift
    cd "$dir"
    # COM2 to COM4 find no port of the machine's: the pictures show a modem on
    # COM1 and nothing else, on any machine.
    VINTRELLE_SERIAL_ROOT="$dir/no-serial-ports" "$SIM" "$@" --port 1 -- "$APP" >/dev/null 2>"$dir/sim.log" &
    SIM_PID=$!
}

end_run() {
    local id pid
    id=$(xdotool search --name "$MAIN" 2>/dev/null | head -1) || true
    if [[ -n $id ]]; then
        pid=$(xdotool getwindowpid "$id" 2>/dev/null) || pid=""
        [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
    fi
    wait "$SIM_PID" 2>/dev/null || true
    SIM_PID=""
    cd "$ROOT"
}

# (a) and (c): a small firmware file at the default 115200.
mkdir -p "$WORK/small"
make_hex "$WORK/small/vintrelle-v2.15.hex" 4096
start_run "$WORK/small"
win=$(wait_window "$MAIN" 20)
sleep 5   # discovery: COM1 answers, COM2-COM4 have no device
shoot "$win" "$OUT/main-window.png"
click_client "$win" $FLASH_X $FLASH_Y
# A few kilobytes go out in about a second (too briefly to catch the status
# window); then the verdict and the restart of the modem code.
sleep 15
shoot "$win" "$OUT/flash-log.png"
end_run

# (b): 1 MiB at 19200, so that the upload lasts minutes.
mkdir -p "$WORK/large"
make_hex "$WORK/large/vintrelle-v2.15.hex" $((1024 * 1024))
start_run "$WORK/large" --speed 19200
win=$(wait_window "$MAIN" 20)
sleep 5
click_client "$win" $SPEED_X $SPEED_Y
xdotool key ctrl+a type 19200
click_client "$win" $FLASH_X $FLASH_Y
status=$(wait_window "^Protocol Status$" 30)
# Wait until the figures have settled: a pseudo-terminal's kernel buffer
# swallows the first tens of kilobytes at once, which makes the throughput
# of the first seconds read far above the line's pace.
sleep "${STATUS_AFTER:-60}"
shoot "$status" "$OUT/status-window.png"
end_run
