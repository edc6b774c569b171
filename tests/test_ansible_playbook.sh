#!/usr/bin/env bash
# The playbook for many PCs (packaging/ansible/flash-racks.yml) against this
# machine as two hosts of the group "racks" (connection: local), each with a
# simulated rack of its own (its serial folders under VINTRELLE_SERIAL_ROOT,
# so no real port is touched) and a flash record of its own: every modem is
# flashed byte for byte (the simulators judge the bytes against the file),
# and the CSV on the control machine holds every host's whole record, an
# earlier line included: the host, then the columns of --history --csv, the
# SHA-256 that of the file the modems received. Exits 77 (skipped) when
# ansible-playbook is missing; scripts/install-deps.sh installs it.
#   test_ansible_playbook.sh VINTRELLE_FLASH VINTRELLE_MODEM_SIM PLAYBOOK
set -euo pipefail
flash=$(realpath "$1")
sim=$(realpath "$2")
playbook=$(realpath "$3")
for tool in ansible-playbook python3 sha256sum; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
for n in 1 2 3 4; do unset "VINTRELLE_COM$n"; done
unset VINTRELLE_RECORD VINTRELLE_SERIAL_ROOT

work=$(mktemp -d /tmp/vf-ansible-XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.log; do echo "--- $f"; tail -20 "$f"; done; exit 1; }

# A small valid Intel HEX file, with a comma and quotes in its name.
fw="$work/fw, \"v2\".hex"
python3 "$(dirname "$0")/../scripts/sample_firmware.py" "$fw" 1024
sha=$(sha256sum "$fw" | cut -d' ' -f1)
size=$(stat -c %s "$fw")

# Two racks: two modems on bench1, one on bench2.
start_rack() { # host modems
    mkdir -p "$work/$1/root/dev/serial/by-id"
    "$sim" --modems "$2" --expect "$fw" --by-id "$work/$1/root/dev/serial/by-id" >"$work/$1-sim.log" 2>&1 &
    pids+=($!)
}
start_rack bench1 2
start_rack bench2 1
deadline=$((SECONDS + 30))
until [[ $(ls "$work"/bench1/root/dev/serial/by-id | wc -l) == 2 && $(ls "$work"/bench2/root/dev/serial/by-id | wc -l) == 1 ]]; do
    ((SECONDS < deadline)) || fail "the simulators did not start"
    sleep 0.1
done

# bench2 flashed before: its record has a line already.
mkdir -p "$work/bench2/state/vintrelle-flash"
earlier='{"started":"2026-01-02T03:04:05.000Z","ended":"2026-01-02T03:04:30.000Z","host":"bench2","user":"tech","program_version":"1.0.0","front_end":"window","port":"COM3","device":"/dev/ttyUSB2","adapter":null,"identification_before":"Tarrowline Vintrelle 33.6 v2.13","identification_after":null,"file":"/srv/old.hex","size":4096,"sha256":"0000000000000000000000000000000000000000000000000000000000000000","speed":57600,"verdict":"successful","restart":"starting","result":"flashed","exit_code":0,"seconds":25.0}'
echo "$earlier" >"$work/bench2/state/vintrelle-flash/flashes.jsonl"

python3 - "$work" "$flash" <<'EOF' >"$work/hosts.yml"
import json, sys
work, flash = sys.argv[1], sys.argv[2]
hosts = {}
for h in ('bench1', 'bench2'):
    hosts[h] = {
        'ansible_connection': 'local',
        'ansible_python_interpreter': '/usr/bin/python3',
        'vintrelle_flash': flash,
        'work_folder': f'{work}/{h}/flash',
        'flash_environment': {'VINTRELLE_SERIAL_ROOT': f'{work}/{h}/root',
                              'XDG_STATE_HOME': f'{work}/{h}/state'},
    }
print(json.dumps({'racks': {'hosts': hosts}}))
EOF
# The firmware's name has blanks: extra variables as JSON, not key=value.
python3 -c 'import json, sys; print(json.dumps({"firmware": sys.argv[1], "record_csv": sys.argv[2]}))' \
    "$fw" "$work/all.csv" >"$work/vars.json"

(cd "$work" && ANSIBLE_NOCOLOR=1 ANSIBLE_HOST_KEY_CHECKING=0 ANSIBLE_LOCAL_TEMP="$work/.ansible-tmp" ANSIBLE_REMOTE_TEMP="$work/.ansible-tmp" \
    ansible-playbook -i hosts.yml "$playbook" -e @vars.json \
    >"$work/ansible.log" 2>&1) || fail "the playbook failed"

# The simulators' own account: each modem took the whole file once.
for p in "${pids[@]}"; do kill -TERM "$p"; done
wait 2>/dev/null || true
pids=()
received=$(cat "$work"/bench*-sim.log | grep -c "firmware bytes: $size .*verdicts: 1" || true)
[[ $received == 3 ]] || fail "the modems did not each get the file once ($received of 3)"

header=$("$flash" --history --csv --record /nonexistent/none.jsonl 2>/dev/null)
python3 - "$work/all.csv" "$header" "$sha" "$fw" "$earlier" <<'EOF' || fail "the CSV is not what the hosts recorded"
import csv, json, os, sys
path, header, sha, fw, earlier = sys.argv[1:6]
work = os.path.dirname(path)
rows = list(csv.reader(open(path, newline='')))
assert rows[0] == ['host'] + header.split(','), rows[0]
body = rows[1:]
assert [r[0] for r in body] == ['bench1', 'bench1', 'bench2', 'bench2'], [r[0] for r in body]
lines = [dict(zip(rows[0], r), host_name=r[0]) for r in body]
old = json.loads(earlier)
assert lines[2]['sha256'] == old['sha256'] and lines[2]['front_end'] == 'window', lines[2]
assert lines[2]['adapter'] == '' and lines[2]['seconds'] in ('25.0', '25'), lines[2]
for line in lines[:2] + lines[3:]:
    assert line['front_end'] == 'rack', line
    assert line['sha256'] == sha, (line['sha256'], sha)
    # The file as each host has it, in its work folder.
    assert line['file'] == f"{work}/{line['host_name']}/flash/{os.path.basename(fw)}", (line['file'], fw)
    assert line['result'] == 'flashed' and line['exit_code'] == '0', line
    assert line['identification_before'] == 'Tarrowline Vintrelle 33.6 v2.14', line
    assert line['adapter'].startswith('usb-Tarrowline_Vintrelle_Simulator_SIM0'), line
    assert line['port'] in ('COM1', 'COM2'), line
assert sorted(l['port'] for l in lines[:2]) == ['COM1', 'COM2']
EOF
# The table of results: each port as the rack's own table says it.
python3 - "$work/rack-results.txt" <<'EOF' || fail "rack-results.txt is not the ports' results"
import re, sys
rows = [re.split(r'  +', l.strip()) for l in open(sys.argv[1]) if l.strip()]
assert rows[0] == ['host', 'port', 'device', 'result', 'exit status'], rows[0]
body = sorted((r[0], r[1], r[3], r[4]) for r in rows[1:])
assert body == [('bench1', 'COM1', 'flashed', '0'), ('bench1', 'COM2', 'flashed', '0'),
                ('bench2', 'COM1', 'flashed', '0')], body
EOF
echo "ok: 3 modems on 2 hosts flashed; one table of their results; one CSV of both records (4 lines)"
