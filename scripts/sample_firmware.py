#!/usr/bin/env python3
"""Writes a sample firmware file: valid Intel HEX (data records of 16 bytes,
an extended linear address record at each 64 KiB, one end-of-file record,
CR LF line ends), the same bytes every time.

    sample_firmware.py FILE DATA_BYTES

At 115200 bit/s the modem takes about 11 520 characters a second, and each
16 bytes of data are 45 characters of HEX: 24576 data bytes (a 68 KiB file)
take six seconds, 2048 bytes half a second.
"""
import sys


def record(kind, address, data):
    body = bytes([len(data), (address >> 8) & 0xFF, address & 0xFF, kind]) + data
    return ":" + body.hex().upper() + "%02X" % (-sum(body) & 0xFF)


def main():
    if len(sys.argv) != 3 or not sys.argv[2].isdigit():
        sys.exit(__doc__)
    path, size = sys.argv[1], int(sys.argv[2])
    lines = []
    for start in range(0, size, 16):
        if start % 0x10000 == 0 and start > 0:
            lines.append(record(4, 0, (start >> 16).to_bytes(2, "big")))
        data = bytes((start * 7 + k * 13) & 0xFF for k in range(min(16, size - start)))
        lines.append(record(0, start & 0xFFFF, data))
    lines.append(record(1, 0, b""))
    with open(path, "w", newline="\r\n", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
