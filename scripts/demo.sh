#!/usr/bin/env bash
# Installs what is missing, builds, and starts the utility against a
# simulated Tarrowline Vintrelle modem on COM1, in a demo folder that holds a
# sample firmware file. Without a display it runs on a virtual one (Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/install-deps.sh
bash scripts/build.sh build-demo -DVF_BUILD_TESTS=OFF

DEMO_DIR="$ROOT/build-demo/demo"
mkdir -p "$DEMO_DIR"
# Six seconds of upload at the simulator's 115200 bit/s (68 KiB of Intel
# HEX): long enough to watch the "Protocol Status" window. Written every time,
# so a demo folder from an older checkout gets it too.
python3 scripts/sample_firmware.py "$DEMO_DIR/sample.hex" 24576
# Only the simulated modem: the machine's own serial ports (a kernel console
# among them, on many headless machines) are not looked at. COM2 to COM4 read
# "No modem found!", their tooltips say that no port was found for them.
mkdir -p "$DEMO_DIR/no-ports/dev/serial/by-id" "$DEMO_DIR/no-ports/sys/class/tty"
export VINTRELLE_SERIAL_ROOT="$DEMO_DIR/no-ports"
cd "$DEMO_DIR"
# COM2 to COM4 are the machine's own serial ports as the port finder finds
# them; the kernel's console (console=ttyS0 on most virtual machines) and
# ports another program holds are left out, so the demo sends them nothing.
RUN=("$ROOT/build-demo/sim/vintrelle-modem-sim" --port 1 -- "$ROOT/build-demo/app/vintrelle-flash")
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
    echo "demo: no display found; running on a virtual display (xvfb-run)"
    exec xvfb-run -a -s "-screen 0 1024x768x24" "${RUN[@]}"
fi
exec "${RUN[@]}"
