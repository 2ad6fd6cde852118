#!/usr/bin/env bash
# End to end on Windows: tavrelon-monitor.exe under wine, on a virtual X
# server, with its COM1 mapped to one end of a socat pseudo-terminal pair and
# Debian's pymodbus serving 253 as slave 1 on the other end. The operator's
# click on "打开串口" (COM1 and a period of 1 s are the window's defaults)
# comes from drive_window.exe as real mouse input. Passes when the slave has
# answered the window's requests, and the journal the window keeps under the
# wine prefix (%LOCALAPPDATA%\tavrelon-monitor\journal) holds those readings,
# 25.3, once the window has been closed.
#
#   monitor_under_wine.sh MONITOR_EXE DRIVE_WINDOW_EXE WORK_DIR PEERS_DIR
#
# The wine prefix WORK_DIR/prefix is this test's own (COM1 is changed in it)
# and kept between runs; its first start takes some 15 s.
set -euo pipefail
monitor=$1 driver=$2 work=$3 peers=$4
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
mkdir -p "$work"
run=$(mktemp -d "$work/run.XXXXXX")
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$run"
}
trap cleanup EXIT
fail() { echo "monitor_under_wine: $*" >&2; exit 1; }

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot --init >/dev/null 2>&1
    "$wineserver" -w
fi

socat "pty,raw,echo=0,link=$run/a" "pty,raw,echo=0,link=$run/b" &
pids+=($!)
for _ in $(seq 100); do [ -e "$run/a" ] && [ -e "$run/b" ] && break; sleep 0.05; done
[ -e "$run/a" ] || fail "socat made no pseudo-terminal pair"

# COM1 is the host device named in the registry; wine makes its link in
# dosdevices from there when its server starts.
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$run/a" /f >/dev/null 2>&1
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w
ln -sfn "$run/a" "$WINEPREFIX/dosdevices/com1"

/usr/bin/python3 "$peers/modbus_slave.py" --port "$run/b" --values 253 >"$run/slave.out" &
pids+=($!)
for _ in $(seq 300); do grep -qx ready "$run/slave.out" && break; sleep 0.05; done
grep -qx ready "$run/slave.out" || fail "the pymodbus slave did not start"

journal_dir=$(find "$WINEPREFIX/drive_c/users" -maxdepth 4 -path '*/AppData/Local' -type d | head -n1)/tavrelon-monitor/journal
rm -rf "$journal_dir"

# The window on a virtual X server, its platform Windows' own; wine passes
# no QT_* variables, so nothing of the build machine's Qt reaches it.
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    set -e
    "$1" "$2" >"$4/monitor.out" 2>"$4/monitor.err" &
    monitor=$!
    "$1" "$3" open
    # Ten requests at the default period of 1 s.
    for _ in $(seq 300); do [ "$(grep -c "^served 253" "$4/slave.out")" -ge 10 ] && break; sleep 0.1; done
    "$1" "$3" close
    wait "$monitor"
' sh "$wine" "$monitor" "$driver" "$run" || fail "the window did not run to its end (monitor.err: $(cat "$run/monitor.err" 2>/dev/null))"

served=$(grep -c '^served 253' "$run/slave.out" || true)
[ "$served" -ge 10 ] || fail "the slave answered $served requests, not 10 (monitor.err: $(cat "$run/monitor.err"))"
journals=("$journal_dir"/*.csv)
[ -f "${journals[0]}" ] || fail "no journal in $journal_dir"
readings=$(cat "${journals[@]}" | tr -d '\r' | grep -c ',25\.3$' || true)
lines=$(cat "${journals[@]}" | wc -l)
[ "$readings" -ge 9 ] && [ "$readings" -eq "$lines" ] \
    || fail "the journal holds $readings readings of 25.3 in $lines lines: $(head -3 "${journals[0]}")"
echo "monitor_under_wine: $served requests answered, $readings readings of 25.3 in the journal ${journals[0]#"$WINEPREFIX/"}"
