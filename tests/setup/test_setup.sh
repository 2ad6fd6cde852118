#!/bin/sh
# The setup program under wine, in a wine prefix and a home folder of its own:
# a silent install for the current user (files, Start-menu entry, desktop
# shortcut, the entry in the installed programs), the installed program
# started from its Start-menu entry showing its window on a virtual X server,
# and a silent uninstall that leaves the journals and nothing else.
#
#   test_setup.sh SETUP WAITWINDOW WINE WORKDIR
set -eu
setup=$1 waitwindow=$2 wine=$3 work=$4
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver
name='Tavrelon-传感器实时监测软件'
uninstkey='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\tavrelon-monitor'

fail() { echo "test_setup: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/home"
# wine links the prefix's Desktop and Documents to folders of HOME: a home
# of the test's own keeps the shortcuts off the user's desktop. No menu
# entries for the host either.
export HOME="$work/home" WINEPREFIX="$work/wine" WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

xvfb=
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
}
trap 'status=$?; cleanup; [ $status -eq 0 ] || echo "test_setup: failed ($status)" >&2' EXIT

"$wine" wineboot --init >"$work/wineboot.log" 2>&1 || fail "wineboot failed: $(cat "$work/wineboot.log")"
winpath() { "$wine" winepath -u "$("$wine" cmd /c "echo $1" | tr -d '\r')" | tr -d '\r'; }
local=$(winpath '%LOCALAPPDATA%')
roaming=$(winpath '%APPDATA%')
profile=$(winpath '%USERPROFILE%')
[ -d "$local" ] && [ -d "$roaming" ] && [ -d "$profile" ] || fail "no user folders in the wine prefix"
inst="$local/Programs/tavrelon-monitor"
startmenu="$roaming/Microsoft/Windows/Start Menu/Programs/$name.lnk"
desktop="$profile/Desktop/$name.lnk"
journal="$local/tavrelon-monitor/journal"
"$wineserver" -w
(cd "$WINEPREFIX/drive_c" && find . -path ./users/*/Temp -prune -o -print | sort) >"$work/before"

# Installing.
"$wine" "$setup" /S || fail "the setup program failed ($?)"
"$wineserver" -w
for f in tavrelon-monitor.exe uninstall.exe LICENSE.txt licenses/README.txt licenses/Qt-LGPL-3.0.txt \
         licenses/Qt-GPL-3.0.txt licenses/FreeType.txt; do
    [ -s "$inst/$f" ] || fail "not installed: $inst/$f"
done
ls "$inst"/source/tavrelon-monitor-*-src.tar.gz >/dev/null 2>&1 || fail "the program's source is not installed"
[ -f "$startmenu" ] || fail "no Start-menu entry $startmenu"
[ -f "$desktop" ] || fail "no desktop shortcut $desktop"
"$wine" reg export "$uninstkey" "$work/uninstall.reg" /y >/dev/null || fail "not in the installed programs"
iconv -f UTF-16 -t UTF-8 "$work/uninstall.reg" | tr -d '\r' >"$work/uninstall.txt"
grep -qx "\"DisplayName\"=\"$name\"" "$work/uninstall.txt" || fail "installed programs: wrong DisplayName"
grep -q '^"UninstallString"=".*\\\\uninstall.exe\\"' "$work/uninstall.txt" \
    || fail "installed programs: no UninstallString"
# For the current user alone: nothing for all users.
if "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\tavrelon-monitor' >/dev/null 2>&1; then
    fail "installed for all users (HKLM)"
fi
! find "$WINEPREFIX/drive_c/Program Files" "$WINEPREFIX/drive_c/ProgramData" 2>/dev/null -iname '*tavrelon*' | grep -q . \
    || fail "files installed outside the user's folders"

# The installed program, started from its Start-menu entry, shows its window.
mkfifo "$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
read -r display <"$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$display"
"$wine" start /wait /unix "$startmenu" &
program=$!
"$wine" "$waitwindow" "$("$wine" winepath -w "$inst/tavrelon-monitor.exe" | tr -d '\r')" \
    || fail "the installed program showed no window"
wait "$program" || fail "the installed program failed ($?) after its window was closed"
"$wineserver" -w
kill "$xvfb"
xvfb=

# A journal the program wrote: the user's readings.
mkdir -p "$journal"
printf '2026-12-11T14:30:00.123,23.4\r\n' >"$journal/2026-12-11T14-30-00.csv"

# Uninstalling.
"$wine" "$inst/uninstall.exe" /S || fail "the uninstaller failed ($?)"
"$wineserver" -w
[ ! -e "$inst" ] || fail "left behind: $(cd "$inst" && find . | tr '\n' ' ')"
[ ! -e "$startmenu" ] || fail "Start-menu entry left behind"
[ ! -e "$desktop" ] || fail "desktop shortcut left behind"
if "$wine" reg query "$uninstkey" >/dev/null 2>&1; then
    fail "still listed in the installed programs"
fi
[ "$(cat "$journal/2026-12-11T14-30-00.csv")" = "$(printf '2026-12-11T14:30:00.123,23.4\r\n')" ] \
    || fail "the journal did not survive the uninstall"
(cd "$WINEPREFIX/drive_c" && find . -path ./users/*/Temp -prune -o -print | sort) >"$work/after"
left=$(comm -13 "$work/before" "$work/after" | grep -v -e '/tavrelon-monitor$' -e '/tavrelon-monitor/journal' || true)
[ -z "$left" ] || fail "left behind: $left"

trap - EXIT
cleanup
rm -rf "$work"
echo "test_setup: installed, started, uninstalled; the journals stay"
