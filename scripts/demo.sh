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
if [[ ! -f "$DEMO_DIR/sample.hex" ]]; then
    # A small Intel HEX image: 64 records of 16 bytes.
    python3 - "$DEMO_DIR/sample.hex" <<'PY'
import sys
lines = []
for i in range(64):
    addr = i * 16
    data = bytes((addr + k) & 0xFF for k in range(16))
    rec = bytes([16, addr >> 8, addr & 0xFF, 0]) + data
    lines.append(":" + rec.hex().upper() + "%02X" % ((-sum(rec)) & 0xFF))
lines.append(":00000001FF")
open(sys.argv[1], "w", newline="\r\n").write("\n".join(lines) + "\n")
PY
fi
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
