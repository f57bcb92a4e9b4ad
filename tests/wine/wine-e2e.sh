#!/usr/bin/env bash
# End-to-end tests of Setup_Quarvel.exe under Wine.
#
#   wine-e2e.sh setup        make the test kits, build a launcher from the
#                            stub around each (kitpack build, as a publisher
#                            does) and boot the template prefix
#   wine-e2e.sh case NAME    run one case in a fresh copy of the template
#
# Environment (set by ctest): QUARVEL_SOURCE_DIR, QUARVEL_BUILD_DIR (the win32
# build with the stub, probe_setup.exe and wine_helper.exe), QUARVEL_KITPACK
# (native).
# Everything goes to $QUARVEL_BUILD_DIR/wine-e2e; screenshots of the error
# report are saved there as well.
set -euo pipefail

src=${QUARVEL_SOURCE_DIR:?}
build=${QUARVEL_BUILD_DIR:?}
kitpack=${QUARVEL_KITPACK:?}
work=$build/wine-e2e
bin=$build/bin
# Without a display a message box returns at once; only the Xvfb cases set one.
source "$src/scripts/wine-env"
export LC_ALL=C.UTF-8

mapfile -t kit_names < <("$src/scripts/payload-names")
mapfile -t kit_forms < <("$src/scripts/payload-names" --forms | cut -d' ' -f2)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# ---------------------------------------------------------------- setup ----

make_kits() {
  local kits=$work/kits
  rm -rf "$kits" && mkdir -p "$kits/full"
  local full=$kits/full
  # Random bytes, sizes around and across the 32 KiB buffer of the decoder;
  # the items the kit stores compressed packed.
  local sizes=(70000 1 300 0 32768 5000 32769 1234)
  local i
  for i in 0 1 2 3 4 5 6 7; do
    if [ "${kit_forms[$i]}" != Plain ]; then
      head -c "${sizes[$i]}" /dev/urandom >"$work/item-$i"
      "$kitpack" pack "$work/item-$i" "$full/${kit_names[$i]}"
    else
      head -c "${sizes[$i]}" /dev/urandom >"$full/${kit_names[$i]}"
    fi
  done
  "$kitpack" pack "$bin/probe_setup.exe" "$full/Setup.ex_"
  printf '[General]\r\nTitle=Prüfkit\r\n[Files]\r\nLiesmich.txt=Liesmich.txt\r\n' >"$full/Setup.lst"

  cp -a "$full" "$kits/no-test4" && rm "$kits/no-test4/Beispiel.dbqrv"
  cp -a "$full" "$kits/plain-test9" && cp "$bin/probe_setup.exe" "$kits/plain-test9/Setup.ex_"
  cp -a "$full" "$kits/short-test9"
  head -c $(($(stat -c %s "$full/Setup.ex_") / 2)) "$full/Setup.ex_" >"$kits/short-test9/Setup.ex_"
  # A compressed file that decodes fine to something that is no program.
  cp -a "$full" "$kits/bad-program"
  head -c 5000 /dev/urandom >"$work/not-a-program"
  "$kitpack" pack "$work/not-a-program" "$kits/bad-program/Setup.ex_"
}

build_launcher() {  # kit [kitpack build options...]
  local kit=$1
  shift
  mkdir -p "$work/build-$kit/bin"
  "$kitpack" build --stub "$bin/Setup_Quarvel-stub.exe" "$@" "$work/kits/$kit" "$(launcher_of "$kit")" \
    >"$work/build-$kit.log" 2>&1 || fail "kitpack build for kit $kit (see $work/build-$kit.log)"
}

# Where pefile, a reader written apart from ours, finds resource TYPE NAME
# of a launcher: "FILE_OFFSET SIZE".
resource_span() {  # launcher type name
  local listing
  listing=$(/usr/bin/python3 "$src/tests/wine/launcher_resources.py" "$1") || fail "pefile cannot read $1"
  awk -v type="$2" -v name="$3" '$1 == type && $2 == name { print $6, $4 }' <<<"$listing"
}

# Flips the bits of MASK in the byte at OFFSET.
flip_bit() {  # file offset mask
  local byte
  byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf %b "\\0$(printf %03o $((byte ^ $3)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# Flips bit 0x10 of resource TYPE RESOURCE of LAUNCHER, AT bytes into it
# ("95%": that share of its size). The PE checksum then no longer holds,
# which Windows ignores for programs.
flip_resource_bit() {  # launcher type resource at
  local span offset size at
  span=$(resource_span "$1" "$2" "$3")
  [ -n "$span" ] || fail "pefile finds no resource $2 $3 in $1"
  read -r offset size <<<"$span"
  case $4 in
    *%) at=$((size * ${4%\%} / 100)) ;;
    *) at=$4 ;;
  esac
  [ "$at" -lt "$size" ] || fail "byte $at is not inside $2 $3 ($size bytes)"
  flip_bit "$1" $((offset + at)) 0x10
}

# launcher_of NAME: the full kit's launcher with one bit flipped in resource
# TYPE RESOURCE, AT bytes into it.
damage_launcher() {  # name type resource at
  local launcher
  launcher=$(launcher_of "$1")
  mkdir -p "$(dirname "$launcher")"
  cp "$(launcher_of full)" "$launcher"
  flip_resource_bit "$launcher" "$2" "$3" "$4"
}

# Flips the bits of MASK in character K (0-7) of the integrity record's name
# where the resource directory spells it (its length, then UTF-16): the
# launcher's lookup no longer finds its record.
rename_record() {  # launcher k mask
  /usr/bin/python3 -c '
import sys
path, k, mask = sys.argv[1], int(sys.argv[2]), int(sys.argv[3], 0)
data = bytearray(open(path, "rb").read())
name = b"\x08\x00" + "KITCHECK".encode("utf-16-le")
at = data.find(name)
if at < 0 or data.find(name, at + 1) >= 0:
    sys.exit("the name KITCHECK is not in the resource directory exactly once")
data[at + 2 + 2 * k] ^= mask
open(path, "wb").write(data)
' "$1" "$2" "$3" || fail "cannot rename the record of $1"
}

# Seals the integrity record of a launcher anew (the CRC-32 of its first 100
# bytes in its last four), so that a field changed in it reads as sound.
reseal_record() {  # launcher
  local span offset
  span=$(resource_span "$1" '#10' KITCHECK)
  [ -n "$span" ] || fail "pefile finds no integrity record in $1"
  read -r offset _ <<<"$span"
  /usr/bin/python3 -c '
import sys, zlib
with open(sys.argv[1], "r+b") as f:
    f.seek(int(sys.argv[2]))
    f.write(zlib.crc32(f.read(100)).to_bytes(4, "little"))
' "$1" "$offset"
}

# The full kit's launcher, damaged: in the installer item near its end, in a
# plain item, in the last item, in the record, and in the record's CRC-32 of
# the decoded installer (sealed anew, so that only the decode tells).
damage_launchers() {
  damage_launcher damaged-setup-ex FILE TEST9 95%
  damage_launcher damaged-liesmich FILE TEST3 50%
  damage_launcher damaged-setup-lst FILE TEST10 50%
  damage_launcher damaged-record '#10' KITCHECK 50%
  damage_launcher damaged-installer '#10' KITCHECK 96
  reseal_record "$(launcher_of damaged-installer)"
}

boot_template() {
  rm -rf "$work/template"
  WINEPREFIX=$work/template wineboot -i >/dev/null 2>&1
  WINEPREFIX=$work/template wineserver -w
  local user
  user=$(wine_user "$work/template")
  [ -d "$work/template/drive_c/users/$user/Temp" ] || fail "template prefix has no Temp folder"
}

# Where the kernel starts no 32-bit programs, Wine cannot run the launcher:
# the setup still builds the launchers (and checks the configure error), and
# every case reports itself skipped.
wine_blocked() { "$src/scripts/wine32-blocked"; }

setup() {
  [ -x "$kitpack" ] || fail "no native kitpack at $kitpack (build the native preset first)"
  mkdir -p "$work"
  rm -rf "$work/cases" "$work/template"
  local boot=
  if ! wine_blocked; then
    boot_template &
    boot=$!
  fi
  make_kits
  # Launchers as a publisher makes them; the broken kits need --force.
  build_launcher full
  damage_launchers
  build_launcher no-test4 --allow-missing
  build_launcher plain-test9 --force
  build_launcher short-test9 --force
  build_launcher bad-program --force
  if [ -n "$boot" ]; then wait "$boot" || fail "booting the template prefix"; fi
  # A missing file is refused by name, and no launcher is left behind.
  local refused=$work/build-refused.exe
  if "$kitpack" build --stub "$bin/Setup_Quarvel-stub.exe" "$work/kits/no-test4" "$refused" \
    >"$work/build-refused.log" 2>&1; then
    fail "a kit without Beispiel.dbqrv was accepted"
  fi
  grep -q 'Beispiel.dbqrv' "$work/build-refused.log" || fail "the refusal does not name the file"
  [ ! -e "$refused" ] || fail "a refused build left $refused behind"
}

# ---------------------------------------------------------------- cases ----

# A fresh prefix: the big, read-only Windows folder is shared by hard links,
# the registry and the user folders are copied.
new_prefix() {
  prefix=$work/cases/$1/prefix
  release_mounts "$work/cases/$1"
  rm -rf "$work/cases/$1" && mkdir -p "$prefix/drive_c"
  local entry
  for entry in "$work/template"/* "$work/template"/.update-timestamp; do
    [ "$(basename "$entry")" = drive_c ] || cp -a "$entry" "$prefix/"
  done
  for entry in "$work/template/drive_c"/*; do
    if [ "$(basename "$entry")" = windows ]; then cp -al "$entry" "$prefix/drive_c/"; else cp -a "$entry" "$prefix/drive_c/"; fi
  done
  export WINEPREFIX=$prefix
  staging=$prefix/drive_c/users/$user/Temp/Inst-Setup_Quarvel
  trap 'wineserver -k 2>/dev/null || true' EXIT
}

# Unmounts what a case that was killed left mounted below $1.
release_mounts() {
  local point
  while read -r _ point _; do
    case $point in "$1"/*) umount "$point" 2>/dev/null || umount -l "$point" ;; esac
  done </proc/mounts
}

launcher_of() { echo "$work/build-$1/bin/Setup_Quarvel.exe"; }

# Runs the launcher, waits for everything it started, sets $status.
run_launcher() {
  status=0
  wine "$1" || status=$?
  wineserver -w
}

expect_status() {
  [ "$status" -eq "$1" ] || fail "exit code $status, expected $1"
}

# The staging folder holds the ten items of kit $1 byte for byte.
expect_kit_staged() {
  local name
  for name in "${kit_names[@]}"; do
    cmp "$work/kits/$1/$name" "$staging/$name" || fail "$name differs from the kit"
  done
}

expect_not_started() {
  [ ! -e "$staging/probe-run.txt" ] || fail "an installer was started: $(cat "$staging/probe-run.txt")"
}

expect_no_setup_exe() {
  [ ! -e "$staging/Setup.exe" ] || fail "Setup.exe exists"
}

# The probe installer ran once, in `folder` (Windows path), without
# parameters and with show state 5.
expect_probe_run() {  # windows-folder
  local record=$staging/probe-run.txt
  [ -f "$record" ] || fail "the installer did not run"
  grep -qxF "cwd=$1" "$record" || fail "working folder: $(grep ^cwd= "$record"), expected $1"
  grep -qx 'args=' "$record" || fail "parameters given: $(grep ^args= "$record")"
  grep -qx 'show=5' "$record" || fail "show state: $(grep ^show= "$record")"
}


case_stage() {
  new_prefix stage
  run_launcher "$(launcher_of full)"
  expect_status 0
  expect_kit_staged full
  cmp "$bin/probe_setup.exe" "$staging/Setup.exe" || fail "Setup.exe is not the decoded installer"
  [ -f "$staging/Beispiel.dbqrv" ] && [ ! -s "$staging/Beispiel.dbqrv" ] || fail "empty item not empty"
  expect_probe_run "$staging_win"
}

case_rerun() {
  new_prefix rerun
  run_launcher "$(launcher_of full)"
  expect_status 0
  local name
  for name in "${kit_names[@]}" Setup.exe; do
    printf 'left over from an earlier run, longer than some items' >"$staging/$name"
  done
  rm "$staging/probe-run.txt"
  run_launcher "$(launcher_of full)"
  expect_status 0
  expect_kit_staged full
  cmp "$bin/probe_setup.exe" "$staging/Setup.exe" || fail "Setup.exe was not replaced"
  expect_probe_run "$staging_win"
}

case_missing_item() {
  new_prefix missing_item
  run_launcher "$(launcher_of no-test4)"
  expect_status 1
  local i
  for i in 0 1 2; do
    cmp "$work/kits/no-test4/${kit_names[$i]}" "$staging/${kit_names[$i]}" || fail "${kit_names[$i]}"
  done
  for i in 3 4 5 6 7 8 9; do
    [ ! -e "$staging/${kit_names[$i]}" ] || fail "${kit_names[$i]} written after the missing item"
  done
  expect_no_setup_exe
  expect_not_started
}

case_plain_installer() {
  new_prefix plain_installer
  run_launcher "$(launcher_of plain-test9)"
  expect_status 1
  expect_kit_staged plain-test9
  expect_no_setup_exe
  expect_not_started
}

case_short_installer() {
  new_prefix short_installer
  run_launcher "$(launcher_of short-test9)"
  expect_status 1
  expect_kit_staged short-test9
  expect_no_setup_exe
  expect_not_started
}

# A file where the staging folder should be: the first item cannot be
# created, and that is reported by its path.
case_blocked_folder() {
  new_prefix blocked_folder
  printf 'not a folder' >"$staging"
  run_launcher "$(launcher_of full)"
  expect_status 1
  [ "$(cat "$staging")" = 'not a folder' ] || fail "the file in the way was changed"
}

# An old Setup.exe of other bytes that another process holds open for good
# cannot be replaced, and must not be started: neither when the holder
# shares nothing (then it cannot even be compared) nor when it shares
# reading (then the old file could still be started). The launcher waits
# out the bound of a hold, then reports.
case_held_installer() {
  new_prefix held_installer
  trace_report_and_start
  local share
  for share in none read; do
    mkdir -p "$staging"
    { cat "$bin/probe_setup.exe"; printf 'an older installer'; } >"$staging/Setup.exe"
    rm -rf "$staging/probe-run.txt" "$prefix/drive_c/held" "$prefix/drive_c/release" "$prefix/drive_c/probe-starts"
    : >"$trace"
    local old
    old=$(sha256sum <"$staging/Setup.exe")
    wine "$bin/wine_helper.exe" hold "$staging_win\\Setup.exe" 'C:\held' 'C:\release' $share &
    local holder=$!
    local i
    for i in $(seq 100); do [ -e "$prefix/drive_c/held" ] && break; sleep 0.1; done
    [ -e "$prefix/drive_c/held" ] || fail "the helper could not hold Setup.exe"
    local began=$SECONDS
    status=0
    WINEDEBUG=-all,+relay wine "$(launcher_of full)" 2>>"$trace" || status=$?
    local took=$((SECONDS - began))
    touch "$prefix/drive_c/release"
    wait "$holder"
    wineserver -w
    echo "held ($share): the report after ${took} s"
    expect_status 1
    expect_report ELzrw1Exception "Lzrw1 : Outputfile $staging_win\\Setup.exe can not be opened !."
    [ "$took" -le 30 ] || fail "the report came after $took s"
    expect_kit_staged full
    [ "$(sha256sum <"$staging/Setup.exe")" = "$old" ] || fail "the held Setup.exe was changed ($share)"
    expect_not_started
    expect_nothing_started
  done
}

# The DLL search is limited to the system folder before anything else.
case_dll_search() {
  new_prefix dll_search
  WINEDEBUG=+relay wine "$(launcher_of full)" 2>"$prefix/../relay.log" || fail "the launcher failed"
  wineserver -w
  # The launcher's thread is the one that looks the function up; its own
  # calls return into its image at 0x00400000.
  local own=$prefix/../own-calls.log thread limit first
  thread=$(grep -m1 'GetProcAddress(.*"SetDefaultDllDirectories")' "$prefix/../relay.log" | cut -d: -f1)
  [ -n "$thread" ] || fail "SetDefaultDllDirectories was never looked up"
  grep -E "^$thread:Call .* ret=004[0-9a-f]{5}\$" "$prefix/../relay.log" >"$own" || true
  limit=$(grep -n -m1 'KERNEL32.SetDefaultDllDirectories(00000800)' "$own" | cut -d: -f1)
  first=$(grep -n -m1 -E 'KERNEL32\.(GetTempPathA|FindResourceA|CreateFileA)\(' "$own" | cut -d: -f1)
  [ -n "$limit" ] || fail "SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) was not called"
  [ -n "$first" ] && [ "$limit" -lt "$first" ] || fail "the DLL search was limited too late"
  rm -f "$prefix/../relay.log"
}

# Runs the launcher under Xvfb, reads the report box, saves a screenshot as
# $work/$2.png and closes the box with the keyboard. Sets $status and $box.
run_with_report_window() {  # launcher shot-name
  local out=$prefix/..
  xvfb-run -a -s '-screen 0 1024x768x24' bash -euo pipefail -c '
    wine "$1" & launcher=$!
    wine "$2" read-box Anwendungsfehler "C:\\box.txt" || echo "read-box failed: $?" >&2
    window=$(xdotool search --sync --name "^Anwendungsfehler\$" | head -n1)
    import -window root "$3"
    xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
    xdotool key --clearmodifiers Return
    status=0
    wait "$launcher" || status=$?
    echo "$status" >"$4"
  ' _ "$1" "$bin/wine_helper.exe" "$work/$2.png" "$out/status" || fail "running under Xvfb"
  wineserver -w
  status=$(cat "$out/status")
  box=$(cat "$prefix/drive_c/box.txt" 2>/dev/null) || fail "no report box was found"
}

# The report as the user sees it: a missing item, and a damaged one (whose
# text has a character beyond ASCII).
case_report_window() {
  command -v xvfb-run >/dev/null || fail "xvfb-run is missing"
  new_prefix report_window
  local row launcher class message shot first second
  for row in 'no-test4|EResNotFound|Ressource Test4 nicht gefunden.|missing-item' \
    'damaged-liesmich|EKitDamaged|Die Datei Liesmich.txt des Installationspakets ist beschädigt. Bitte laden Sie Setup_Quarvel.exe erneut herunter.|damaged-item'; do
    IFS='|' read -r launcher class message shot <<<"$row"
    rm -rf "$staging" "$prefix/drive_c/box.txt"
    run_with_report_window "$(launcher_of "$launcher")" "fatal-report-$shot"
    expect_status 1
    first=$(sed -n 1p <<<"$box")
    second=$(sed -n 2p <<<"$box")
    [[ $first =~ ^Exception\ $class\ in\ Modul\ Setup_Quarvel\.exe\ bei\ [0-9A-F]{8}\.$ ]] ||
      fail "$launcher: first line: $first"
    [ "$second" = "$message" ] || fail "$launcher: second line: $second"
    [ "$(wc -l <<<"$box")" -eq 2 ] || fail "$launcher: more than two lines: $box"
  done
}

# An installer that decodes but cannot be started is reported as EOSError;
# with a temporary folder outside the old code page, so the box also shows
# that such paths come through the ANSI functions intact.
case_start_failure() {
  command -v xvfb-run >/dev/null || fail "xvfb-run is missing"
  new_prefix start_failure
  set_temp 'C:\Temp-Größe-Ωμέγα-日本'
  staging=$prefix/drive_c/Temp-Größe-Ωμέγα-日本/Inst-Setup_Quarvel
  run_with_report_window "$(launcher_of bad-program)" fatal-report-start-failure
  expect_status 1
  expect_kit_staged bad-program
  local expected='Das Programm C:\Temp-Größe-Ωμέγα-日本\Inst-Setup_Quarvel\Setup.exe kann nicht gestartet werden (Fehler '
  [[ $(sed -n 1p <<<"$box") =~ ^Exception\ EOSError\ in\ Modul\ Setup_Quarvel\.exe\ bei\ [0-9A-F]{8}\.$ ]] ||
    fail "first line: $(sed -n 1p <<<"$box")"
  [[ $(sed -n 2p <<<"$box") == "$expected"[0-9]*")." ]] || fail "second line: $(sed -n 2p <<<"$box")"
}

set_temp() {
  wine reg add 'HKCU\Environment' /v TEMP /t REG_SZ /d "$1" /f >/dev/null
  wine reg add 'HKCU\Environment' /v TMP /t REG_SZ /d "$1" /f >/dev/null
  wineserver -w
}

case_non_ascii_temp() {
  new_prefix non_ascii_temp
  local folder='C:\users\'$user'\Temp\Übergröße-Ωμέγα-日本'
  set_temp "$folder"
  staging=$prefix/drive_c/users/$user/Temp/Übergröße-Ωμέγα-日本/Inst-Setup_Quarvel
  run_launcher "$(launcher_of full)"
  expect_status 0
  expect_kit_staged full
  cmp "$bin/probe_setup.exe" "$staging/Setup.exe" || fail "Setup.exe is not the decoded installer"
  expect_probe_run "$folder\\Inst-Setup_Quarvel"
}

# The string table holds the German texts as written, umlauts included.
case_strings() {
  new_prefix strings
  wine "$bin/wine_helper.exe" strings "$(launcher_of full)" 100 112 'C:\strings.txt' ||
    fail "reading the string table"
  diff - "$prefix/drive_c/strings.txt" <<'EOF' || fail "string table differs"
100=Anwendungsfehler
101=Exception %s in Modul %s bei %p.\n%s%s
102=Ressource %s nicht gefunden
103=Datei %s kann nicht erstellt werden
104=Stream-Write-Fehler
105=Das Verzeichnis kann nicht erstellt werden
106=Der temporäre Ordner kann nicht ermittelt werden.
107=Das Programm %s kann nicht gestartet werden (Fehler %d).
108=Zu wenig Arbeitsspeicher
109=Die Datei %s des Installationspakets ist beschädigt
110=Auf dem Laufwerk von %s ist nicht genug Platz frei: benötigt %d MB, frei %d MB. Bitte schaffen Sie dort Platz und versuchen Sie es erneut.
111=Der Pfad des temporären Ordners ist zu lang: %s
112=Bitte laden Sie %s erneut herunter.
EOF
}

# The demo kit: its installer puts every listed item into the demo folder,
# decoded to the bytes it was packed from, and logs each.
case_demo() {
  local launcher=$bin/Setup_Quarvel.exe
  if [ "${QUARVEL_DEMO_KIT:-}" != ON ]; then
    echo "SKIP: this build carries a kit of its own, not the demo kit"
    exit 77
  fi
  new_prefix demo
  run_launcher "$launcher"
  expect_status 0
  local installed=$prefix/drive_c/users/$user/AppData/Local/Quarvel-Demo
  local log=$installed/install.log
  [ -f "$log" ] || fail "no install log"
  cat "$log"
  local source name target
  while IFS='|' read -r source name target; do
    cmp "$src/kit/items/$source" "$installed/$target" || fail "$target differs from kit/items/$source"
    grep -q " $name -> $target, " "$log" || fail "$name not in the log"
  done <<'EOF'
main-program.txt|Quarvel.ex_|Quarvel.exe
help.txt|Quarvel.ch_|Quarvel.chm
Liesmich.txt|Liesmich.txt|Liesmich.txt
Beispiel.dbqrv|Beispiel.dbqrv|Beispiel.dbqrv
TrickTip.txt|TrickTip.tx_|TrickTip.txt
Vertrag.txt|Vertrag.txt|Vertrag.txt
scanner-library.txt|eztw32.DL_|eztw32.dll
graphics-library.txt|gdiplus.dl_|gdiplus.dll
EOF
  grep -q '^done: 8 installed, 0 failed' "$log" || fail "the log does not end in success"
}

# ------------------------------------------------------------ stress ----
#
# What the user sees shows in a relay trace of just two calls: MessageBoxA
# (the report, with its text) and ShellExecuteA (every start asked of the
# shell). The probe installer keeps a copy of the file it was started from
# for every start (C:\probe-starts), so that each start can be counted and
# checked byte for byte.

# Before the prefix's first Wine run: trace only those two calls.
trace_report_and_start() {
  printf '\n[Software\\\\Wine\\\\Debug] 1700000000\n"RelayInclude"="%s"\n' \
    'user32.MessageBoxA;shell32.ShellExecuteA' >>"$prefix/user.reg"
  trace=$prefix/../trace.log
  : >"$trace"
}

# Like run_launcher, with the trace appended to $trace.
run_traced() {  # program [arguments...]
  status=0
  WINEDEBUG=-all,+relay wine "$@" 2>>"$trace" || status=$?
  wineserver -w
}

# The texts of the reports shown, two lines each, unquoted; the trace writes
# a byte beyond ASCII (of the UTF-8 the launcher runs in) as \xHH.
reports() {
  sed -n 's/^[0-9a-f]*:Call user32\.MessageBoxA([0-9a-f]*,[0-9a-f]* "\(.*\)",[0-9a-f]* "Anwendungsfehler",[0-9a-f]*) ret=[0-9a-f]*$/\1/p' \
    "$trace" | perl -pe 's/\\(x([0-9a-f]{2})|.)/defined $2 ? chr(hex $2) : $1 eq "n" ? "\n" : $1/ge'
}

shell_starts() { grep -c ':Call shell32\.ShellExecuteA(' "$trace" || true; }

# Exactly one report: class $1, second line $2.
expect_report() {  # class second-line
  local text
  text=$(reports)
  [ "$(grep -c '^Exception ' <<<"$text")" -eq 1 ] || fail "not one report but: ${text:-none}"
  [[ $(sed -n 1p <<<"$text") =~ ^Exception\ $1\ in\ Modul\ Setup_Quarvel\.exe\ bei\ [0-9A-F]{8}\.$ ]] ||
    fail "first line: $(sed -n 1p <<<"$text")"
  [ "$(sed -n 2p <<<"$text")" = "$2" ] || fail "second line: $(sed -n 2p <<<"$text"), expected $2"
}

# The starts the probe recorded, each checked to be the whole installer as
# it was when it started; prints their number.
probe_starts() {
  local copy count=0
  for copy in "$prefix/drive_c/probe-starts"/*; do
    [ -e "$copy" ] || continue
    [[ $copy == *.exe ]] || fail "an installer started from a file it could not read: $copy"
    cmp -s "$bin/probe_setup.exe" "$copy" || fail "an incomplete or wrong Setup.exe was started"
    count=$((count + 1))
  done
  echo "$count"
}

# After a failure: nothing asked of the shell, no installer ran.
expect_nothing_started() {
  [ "$(shell_starts)" -eq 0 ] || fail "the shell was asked to start something"
  [ "$(probe_starts)" -eq 0 ] || fail "an installer ran"
}

# A folder under the temporary folder cannot be made: the temporary folder
# is on a read-only file system (which binds root too; skipped where nothing
# can be mounted), or a file stands where one of its parents should be. The
# first item's create error names the path, and nothing is made.
case_unmakeable_folder() {
  new_prefix unmakeable_folder
  trace_report_and_start
  local temp=$prefix/drive_c/users/$user/Temp
  if mount -t tmpfs -o ro,size=64k tmpfs "$temp" 2>/dev/null; then
    run_traced "$(launcher_of full)"
    umount "$temp"
    expect_status 1
    expect_report EFCreateError "Datei $staging_win\\Quarvel.ex_ kann nicht erstellt werden."
    expect_nothing_started
    : >"$trace"
  else
    echo "cannot mount a read-only file system here: that half is skipped"
  fi
  printf 'a file, not a folder' >"$prefix/drive_c/blocker"
  set_temp 'C:\blocker\Temp'
  run_traced "$(launcher_of full)"
  expect_status 1
  expect_report EFCreateError 'Datei C:\blocker\Temp\Inst-Setup_Quarvel\Quarvel.ex_ kann nicht erstellt werden.'
  [ "$(cat "$prefix/drive_c/blocker")" = 'a file, not a folder' ] || fail "the file in the way was changed"
  [ ! -e "$prefix/drive_c/blocker/Temp" ] || fail "something was made under the file"
  expect_nothing_started
}

# An item file that another process holds open without sharing: that item
# cannot be written, the items before it are, nothing is started (not even
# the Setup.exe of the earlier run), and the held file keeps what it had.
case_held_item() {
  new_prefix held_item
  trace_report_and_start
  run_traced "$(launcher_of full)"
  expect_status 0
  rm -rf "$staging/probe-run.txt" "$prefix/drive_c/probe-starts"
  : >"$trace"
  printf 'held by another program' >"$staging/Liesmich.txt"
  wine "$bin/wine_helper.exe" hold "$staging_win\\Liesmich.txt" 'C:\held' 'C:\release' none &
  local holder=$! i
  for i in $(seq 100); do [ -e "$prefix/drive_c/held" ] && break; sleep 0.1; done
  [ -e "$prefix/drive_c/held" ] || fail "the helper could not hold Liesmich.txt"
  status=0
  WINEDEBUG=-all,+relay wine "$(launcher_of full)" 2>>"$trace" || status=$?
  touch "$prefix/drive_c/release"
  wait "$holder"
  wineserver -w
  expect_status 1
  expect_report EFCreateError "Datei $staging_win\\Liesmich.txt kann nicht erstellt werden."
  [ "$(cat "$staging/Liesmich.txt")" = 'held by another program' ] || fail "the held item was changed"
  cmp "$work/kits/full/Quarvel.ex_" "$staging/Quarvel.ex_" || fail "the first item was not written"
  expect_not_started
  expect_nothing_started
}

# The staging folder on a small file system of its own (tmpfs), so that the
# disk fills up. Needs root and the right to mount; skipped otherwise (the
# native fault matrices fail the writes instead). The file system is the
# temporary folder, not the staging folder: a mount point is a reparse point
# (to Windows and Wine alike), which the launcher does not stage into; and
# of mode 0755, not a tmpfs's 1777, which would let everyone write into it.
mount_small_staging() {  # size-in-bytes
  local small=$prefix/drive_c/small-temp
  mkdir -p "$small"
  mount -t tmpfs -o "size=$1,mode=0755" tmpfs "$small" 2>/dev/null || {
    echo "SKIP: cannot mount a small file system here"
    exit 77
  }
  trap 'wineserver -k 2>/dev/null || true; umount "$prefix/drive_c/small-temp" 2>/dev/null || umount -l "$prefix/drive_c/small-temp"' EXIT
  set_temp 'C:\small-temp'
  staging=$small/Inst-Setup_Quarvel
  staging_win='C:\small-temp\Inst-Setup_Quarvel'
  mkdir -p "$staging"
}

pages() {  # bytes of the files given, counted in 4 KiB pages as tmpfs does
  local total=0 f size
  for f in "$@"; do
    size=$(stat -c %s "$f")
    total=$((total + (size + 4095) / 4096))
  done
  echo $((total * 4096))
}

# Stand-ins for the files of a run: each of the size it is to have, with no
# bytes stored (sparse), taking no room. The check of the room before the
# first write counts a file of its size as needing none (it is rewritten in
# place), while writing it takes its room: as on a disk that another
# program filled after the check.
sparse_stand_ins() {  # file-name...
  local name size
  for name in "$@"; do
    if [ "$name" = Setup.exe ]; then size=$(stat -c %s "$bin/probe_setup.exe"); else size=$(stat -c %s "$work/kits/full/$name"); fi
    truncate -s "$size" "$staging/$name"
  done
}

# The disk fills during the extraction: the launcher stops with the write
# error (nothing is started); the items before stay, the one being written
# is deleted, the later ones are not written.
case_disk_full_items() {
  new_prefix disk_full_items
  trace_report_and_start
  local kit=$work/kits/full
  # Room for the first item and a little more, not for the rest: on one
  # thread, items 2 to 4 take two pages and item 5 (TrickTip.tx_, 32 KiB)
  # gets the other two. The decode writes Setup.exe beside the items and
  # may take some of the room first: then an earlier item meets the full
  # disk.
  mount_small_staging "$(($(pages "$kit/Quarvel.ex_") + 16384))"
  sparse_stand_ins "${kit_names[@]}" Setup.exe
  run_traced "$(launcher_of full)"
  expect_status 1
  expect_report EWriteError "Stream-Write-Fehler."
  expect_items_until_full
  expect_no_setup_exe_written
  expect_not_started
  expect_nothing_started
}

# After a write error of an item: the items before it complete, it holds a
# beginning of its bytes, the ones after it are not written.
expect_items_until_full() {
  local kit=$work/kits/full i=0
  while [ "$i" -lt 10 ] && cmp -s "$kit/${kit_names[$i]}" "$staging/${kit_names[$i]}"; do i=$((i + 1)); done
  [ "$i" -lt 10 ] || fail "every item is complete"
  echo "the disk was full at ${kit_names[$i]}"
  [ ! -e "$staging/${kit_names[$i]}" ] ||
    fail "${kit_names[$i]} stays with the $(stat -c %s "$staging/${kit_names[$i]}") bytes written"
  # The later ones are not written: no file, or the stand-in as it was.
  for ((i = i + 1; i < 10; i++)); do
    [ ! -e "$staging/${kit_names[$i]}" ] || [ "$(stat -c %b "$staging/${kit_names[$i]}")" -eq 0 ] ||
      fail "${kit_names[$i]} written after the disk was full"
  done
}

# No Setup.exe of the run: none, or the stand-in that was there.
expect_no_setup_exe_written() {
  [ ! -e "$staging/Setup.exe" ] || [ "$(stat -c %b "$staging/Setup.exe")" -eq 0 ] ||
    fail "Setup.exe written by a run that failed stays"
}

# The disk fills while the installer is decoded: the partial Setup.exe is
# deleted and nothing is started; every item was written. The decode runs
# beside the items, so the full disk may meet an item first: then that
# item's write error is the report, as one thread reports it.
case_disk_full_decode() {
  new_prefix disk_full_decode
  trace_report_and_start
  local kit=$work/kits/full files=() name
  for name in "${kit_names[@]}"; do files+=("$kit/$name"); done
  # Every item, and half of the decoded installer.
  mount_small_staging "$(($(pages "${files[@]}") + $(pages "$bin/probe_setup.exe") / 2))"
  cp "${files[@]}" "$staging/"
  sparse_stand_ins Setup.exe
  run_traced "$(launcher_of full)"
  expect_status 1
  if grep -q EWriteError <<<"$(reports)"; then
    expect_report EWriteError "Stream-Write-Fehler."
    expect_items_until_full
  else
    expect_report ELzrw1Exception "Lzrw1 : ERROR WRITING TO $staging_win\\Setup.exe !."
    expect_kit_staged full
  fi
  expect_no_setup_exe
  expect_not_started
  expect_nothing_started
}

# Two launchers let loose at the same moment (created suspended, then
# resumed together): one stages the kit and starts the installer, the other
# waits for it, finds the kit staged and ends; both with 0, no report, one
# start, and the installer was the whole decoded one as it started.
# Repeated a few times, the timing differs each round.
case_two_at_once() {
  new_prefix two_at_once
  trace_report_and_start
  local launcher round
  launcher="Z:$(launcher_of full | tr / '\\')"
  for round in 1 2 3; do
    rm -rf "$staging" "$prefix/drive_c/probe-starts"
    : >"$trace"
    run_traced "$bin/wine_helper.exe" together 'C:\codes.txt' "$launcher" "$launcher"
    expect_one_start_of_two "round $round"
  done
}

# After two launchers of one kit ran: both ended with 0 and no report, the
# installer started once, whole, and saw no file of its kit change.
expect_one_start_of_two() {  # what
  expect_status 0
  [ "$(tr -d '\r' <"$prefix/drive_c/codes.txt" | tr '\n' ' ')" = '0 0 ' ] ||
    fail "$1: exit codes $(tr '\r\n' '  ' <"$prefix/drive_c/codes.txt")"
  [ -z "$(reports)" ] || fail "$1: a report: $(reports)"
  [ "$(probe_starts)" -eq 1 ] || fail "$1: $(probe_starts) installer runs"
  expect_kit_staged full
  cmp "$bin/probe_setup.exe" "$staging/Setup.exe" || fail "$1: Setup.exe is not whole"
  expect_probe_run "$staging_win"
  expect_no_change_seen "$1"
}

# The installers that watched their kit (C:\probe-watch) saw no change.
expect_no_change_seen() {  # what
  local record
  [ -n "$(ls "$prefix/drive_c/probe-changes" 2>/dev/null)" ] || [ ! -e "$prefix/drive_c/probe-watch" ] ||
    fail "$1: no installer watched its kit"
  for record in "$prefix/drive_c/probe-changes"/*; do
    [ -e "$record" ] || continue
    [ ! -s "$record" ] || fail "$1: the installer saw its kit change: $(tr '\n' ' ' <"$record")"
  done
}

# A double start: two launchers of one kit started 0.2, 0.6 and 1 s apart,
# the installer reading its kit for 3 s: one start, no change under it.
case_double_start() {
  new_prefix double_start
  trace_report_and_start
  local launcher gap
  launcher="Z:$(launcher_of full | tr / '\\')"
  printf 3000 >"$prefix/drive_c/probe-watch"
  for gap in 200 600 1000; do
    rm -rf "$staging" "$prefix/drive_c/probe-starts" "$prefix/drive_c/probe-changes"
    : >"$trace"
    run_traced "$bin/wine_helper.exe" apart 'C:\codes.txt' "$gap" "$launcher" "$launcher"
    expect_one_start_of_two "$gap ms apart"
  done
}

# Started again while its installer runs and reads the kit: the launcher
# rewrites nothing, asks the shell to start the installer once more and
# ends with 0; the running installer sees no change.
case_rerun_while_running() {
  new_prefix rerun_while_running
  trace_report_and_start
  printf 5000 >"$prefix/drive_c/probe-watch"
  status=0
  WINEDEBUG=-all,+relay wine "$(launcher_of full)" 2>>"$trace" || status=$?
  expect_status 0
  [ -e "$staging/probe-run.txt" ] || sleep 1
  run_traced "$(launcher_of full)"
  expect_status 0
  [ -z "$(reports)" ] || fail "a report: $(reports)"
  [ "$(shell_starts)" -eq 2 ] || fail "$(shell_starts) starts asked of the shell"
  expect_kit_staged full
  cmp "$bin/probe_setup.exe" "$staging/Setup.exe" || fail "Setup.exe is not whole"
  [ "$(ls "$prefix/drive_c/probe-changes" | wc -l)" -eq 2 ] || fail "not two installers watched the kit"
  expect_no_change_seen "the second run"
}

# An on-access scanner (wine_helper scan) holds each new or changed file of
# the staging folder without sharing, 0.3 s and 2 s: the launcher waits the
# holds out, on Setup.ex_ when it opens it to decode and on Setup.exe when it
# starts it, with a fresh staging folder and with one of an older kit. Every
# run ends with 0, no report, the kit staged byte for byte and one start.
case_scanner() {
  new_prefix scanner
  trace_report_and_start
  local hold folder name
  for hold in 300 2000; do
    for folder in fresh old; do
      rm -rf "$staging" "$prefix/drive_c/probe-starts" "$prefix/drive_c/scan-"*
      if [ $folder = old ]; then
        mkdir -p "$staging"
        for name in "${kit_names[@]}" Setup.exe; do printf 'from an older kit' >"$staging/$name"; done
      fi
      : >"$trace"
      wine "$bin/wine_helper.exe" scan "$staging_win" "$hold" 'C:\scan-ready' 'C:\scan-stop' &
      local scanner=$! i
      for i in $(seq 100); do [ -e "$prefix/drive_c/scan-ready" ] && break; sleep 0.1; done
      [ -e "$prefix/drive_c/scan-ready" ] || fail "the scanner did not start"
      local began=$SECONDS
      status=0
      WINEDEBUG=-all,+relay wine "$(launcher_of full)" 2>>"$trace" || status=$?
      echo "holds of $hold ms, $folder folder: exit code $status after $((SECONDS - began)) s;" \
        "held: $(sed 's/^held //' "$prefix/drive_c/scan-stop.log" 2>/dev/null | tr -d '\r' | tr '\n' ' ')"
      # The installer's record is a new file too: let the scanner see it.
      for i in $(seq 50); do [ -e "$staging/probe-run.txt" ] && break; sleep 0.1; done
      sleep 0.5
      touch "$prefix/drive_c/scan-stop"
      wait "$scanner"
      wineserver -w
      expect_status 0
      [ -z "$(reports)" ] || fail "$hold ms, $folder: a report: $(reports)"
      expect_kit_staged full
      cmp "$bin/probe_setup.exe" "$staging/Setup.exe" || fail "$hold ms, $folder: Setup.exe is not whole"
      [ "$(probe_starts)" -eq 1 ] || fail "$hold ms, $folder: $(probe_starts) installer runs"
      grep -q '^held Setup.ex_' "$prefix/drive_c/scan-stop.log" || fail "the scanner never held Setup.ex_"
      grep -q '^held Setup.exe' "$prefix/drive_c/scan-stop.log" || fail "the scanner never held Setup.exe"
    done
  done
}

# A large item is written in pieces of at most 8 MiB: a Wine relay trace of
# WriteFile shows the size of each write.
case_large_item() {
  new_prefix large_item
  local kit=$work/cases/large_item/kit launcher=$work/cases/large_item/Setup_Quarvel.exe
  cp -a "$work/kits/full" "$kit"
  head -c 1000 /dev/urandom >"$kit/Beispiel.dbqrv"
  truncate -s $((17 * 1024 * 1024 + 1000)) "$kit/Beispiel.dbqrv"
  "$kitpack" build --stub "$bin/Setup_Quarvel-stub.exe" "$kit" "$launcher" >/dev/null ||
    fail "kitpack build of the large kit"
  printf '\n[Software\\\\Wine\\\\Debug] 1700000000\n"RelayInclude"="KERNEL32.WriteFile"\n' >>"$prefix/user.reg"
  trace=$prefix/../trace.log
  : >"$trace"
  run_traced "$launcher"
  expect_status 0
  cmp "$kit/Beispiel.dbqrv" "$staging/Beispiel.dbqrv" || fail "the large item is not staged byte for byte"
  local sizes largest
  sizes=$(sed -n 's/^[0-9a-f]*:Call KERNEL32\.WriteFile([0-9a-f]*,[0-9a-f]*,\([0-9a-f]*\),.*/\1/p' "$trace")
  [ -n "$sizes" ] || fail "no WriteFile in the trace"
  largest=$(for size in $sizes; do echo $((16#$size)); done | sort -n | tail -1)
  echo "largest write: $largest bytes"
  [ "$largest" -le $((8 * 1024 * 1024)) ] || fail "a write of $largest bytes"
}

# Launchers whose kit was damaged after the build (damage_launchers). Each
# ends with the report naming the damaged file and exit code 1, and starts
# nothing. A damaged item is checked before its file is created: the items
# before it are written, an older file of its name stays as it was, the
# later ones are not written. A damaged record is found before anything is
# written. An installer that decodes to other bytes than recorded is
# deleted, and with it the older Setup.exe it replaced. kitpack verify names
# the same file, and list marks the damaged item alone.
case_damaged_kit() {
  local row launcher named says k i n old
  for row in \
    'damaged-setup-ex|Setup.ex_|Setup.ex_ (TEST9): damaged: ' \
    'damaged-liesmich|Liesmich.txt|Liesmich.txt (TEST3): damaged: ' \
    'damaged-setup-lst|Setup.lst|Setup.lst (TEST10): damaged: ' \
    'damaged-record|Setup_Quarvel.exe|the integrity record (KITCHECK) is damaged' \
    'damaged-installer|Setup.exe|Setup.ex_ (TEST9): decodes to a damaged Setup.exe'; do
    IFS='|' read -r launcher named says <<<"$row"
    echo "$launcher: $named"
    new_prefix "damaged_kit/$launcher"
    trace_report_and_start
    # The damaged item's position in the kit; 10 when it is none of them.
    k=10
    for i in "${!kit_names[@]}"; do [ "${kit_names[$i]}" != "$named" ] || k=$i; done
    old="an older $named, left over from an earlier run"
    if [ "$named" = Setup.exe ]; then
      mkdir -p "$staging" && cp "$bin/probe_setup.exe" "$staging/Setup.exe"
    elif [ "$k" -lt 10 ]; then
      mkdir -p "$staging" && printf '%s' "$old" >"$staging/$named"
    fi

    run_traced "$(launcher_of "$launcher")"
    expect_status 1
    expect_report EKitDamaged "Die Datei $named des Installationspakets ist beschädigt. Bitte laden Sie Setup_Quarvel.exe erneut herunter."
    if [ "$named" = Setup_Quarvel.exe ]; then
      [ ! -e "$staging" ] || fail "written after the damaged record: $(ls -A "$staging")"
    else
      for ((i = 0; i < k; i++)); do
        cmp "$work/kits/full/${kit_names[$i]}" "$staging/${kit_names[$i]}" ||
          fail "${kit_names[$i]}, before the damaged item, is not written"
      done
      if [ "$k" -lt 10 ]; then
        [ "$(cat "$staging/$named" 2>/dev/null)" = "$old" ] || fail "the older $named was not left as it was"
      fi
      for ((i = k + 1; i < 10; i++)); do
        [ ! -e "$staging/${kit_names[$i]}" ] || fail "${kit_names[$i]} written after the damaged item"
      done
      expect_no_setup_exe
    fi
    expect_not_started
    expect_nothing_started

    kp verify "$(launcher_of "$launcher")"
    [ "$status" -eq 1 ] && grep -qF "$says" <<<"$kp_err" || fail "verify: $status, $kp_err"
    kp list "$(launcher_of "$launcher")"
    [ "$status" -eq 0 ] || fail "list: $status, $kp_err"
    n=$(grep -c '^TEST.* DAMAGED$' <<<"$kp_out" || true)
    if [ "$k" -lt 10 ]; then
      [ "$n" -eq 1 ] && grep -qE "^TEST$((k + 1)) +$named .* DAMAGED\$" <<<"$kp_out" ||
        fail "list does not mark $named alone: $kp_out"
    else
      [ "$n" -eq 0 ] || fail "list marks an item that is sound: $kp_out"
    fi
    if [ "$named" = Setup_Quarvel.exe ]; then
      grep -qF 'the integrity record (KITCHECK) is DAMAGED' <<<"$kp_out" || fail "list: $kp_out"
    fi
  done
}

# A launcher whose record cannot be found (a bit of its name in the resource
# directory flipped) and whose Setup.ex_ has one bit flipped late in its
# body, at several places: it takes itself for damaged, reports naming
# itself, writes nothing and starts nothing, whatever the damaged installer
# would decode to. kitpack verify calls the record missing.
case_renamed_record() {
  local row k mask at launcher
  for row in '7 0x01 80%' '0 0x02 90%' '3 0x08 97%' '5 0x04 99%'; do
    read -r k mask at <<<"$row"
    echo "character $k of the record's name ^ $mask, a bit of Setup.ex_ at $at"
    new_prefix "renamed_record/$k"
    trace_report_and_start
    launcher=$work/cases/renamed_record/$k/Setup_Quarvel.exe
    cp "$(launcher_of full)" "$launcher"
    flip_resource_bit "$launcher" FILE TEST9 "$at"
    rename_record "$launcher" "$k" "$mask"
    run_traced "$launcher"
    expect_status 1
    expect_report EKitDamaged "Die Datei Setup_Quarvel.exe des Installationspakets ist beschädigt. Bitte laden Sie Setup_Quarvel.exe erneut herunter."
    [ ! -e "$staging" ] || fail "written without the record: $(ls -A "$staging")"
    expect_nothing_started
    kp verify "$launcher"
    [ "$status" -eq 1 ] && grep -qF 'the integrity record (KITCHECK) is missing' <<<"$kp_err" ||
      fail "verify: $status, $kp_err"
  done
}

# A launcher built with --no-record checks nothing, as its record says: a
# damaged item is written as it is and the installer is started. kitpack
# verify passes it with a warning, list says so.
case_no_checks() {
  new_prefix no_checks
  local launcher=$work/cases/no_checks/Setup_Quarvel.exe
  kp build --stub "$bin/Setup_Quarvel-stub.exe" --no-record "$work/kits/full" "$launcher"
  [ "$status" -eq 0 ] || fail "build --no-record: $kp_err"
  kp verify "$launcher"
  [ "$status" -eq 0 ] && grep -qF 'warning: built with --no-record' <<<"$kp_err" ||
    fail "verify: $status, $kp_err"
  kp list "$launcher"
  grep -qF 'built with --no-record: the launcher checks nothing' <<<"$kp_out" || fail "list: $kp_out"
  flip_resource_bit "$launcher" FILE TEST3 50%
  run_launcher "$launcher"
  expect_status 0
  [ "$(stat -c %s "$staging/Liesmich.txt")" -eq "$(stat -c %s "$work/kits/full/Liesmich.txt")" ] &&
    ! cmp -s "$work/kits/full/Liesmich.txt" "$staging/Liesmich.txt" ||
    fail "Liesmich.txt is not the damaged item as it is"
  cmp "$bin/probe_setup.exe" "$staging/Setup.exe" || fail "Setup.exe is not the decoded installer"
  expect_probe_run "$staging_win"
}

# ------------------------------------------------- the publisher's tool ----

# Runs the native kitpack; sets $status and keeps stdout and stderr in
# $kp_out and $kp_err. (Files of this case's own process: cases run in
# parallel.)
kp() {
  status=0
  "$kitpack" "$@" >"$work/kp.$$.out" 2>"$work/kp.$$.err" || status=$?
  kp_out=$(cat "$work/kp.$$.out")
  kp_err=$(cat "$work/kp.$$.err")
  rm -f "$work/kp.$$.out" "$work/kp.$$.err"
}

# A launcher as pefile, a reader written apart from ours, sees it: the ten
# items in the stub's language with the kit's bytes, every resource of the
# stub kept, the checksum right; then list, extract and verify.
case_publisher_build() {
  local dir=$work/cases/publisher_build && rm -rf "$dir" && mkdir -p "$dir"
  local launcher listing i name
  launcher=$(launcher_of full)
  listing=$(/usr/bin/python3 "$src/tests/wine/launcher_resources.py" "$launcher" \
    "$bin/Setup_Quarvel-stub.exe") || fail "pefile: the launcher does not keep the stub's resources"
  grep -qx 'checksum 1' <<<"$listing" || fail "pefile: the checksum does not hold"
  for i in "${!kit_names[@]}"; do
    name=${kit_names[$i]}
    local want="FILE TEST$((i + 1)) 407 $(stat -c %s "$work/kits/full/$name") $(sha256sum <"$work/kits/full/$name" | cut -d' ' -f1) "
    grep -qF "$want" <<<"$listing" || fail "pefile: TEST$((i + 1)) is not $name in German: $(grep "TEST$((i + 1)) " <<<"$listing")"
  done

  kp verify "$launcher"
  [ "$status" -eq 0 ] || fail "verify of a sound launcher: $kp_err"
  kp list "$launcher"
  [ "$status" -eq 0 ] && [ "$(grep -c '^TEST' <<<"$kp_out")" -eq 10 ] || fail "list: $kp_out$kp_err"
  grep -qE '^TEST9 +Setup\.ex_ .* compressed +'"$(stat -c %s "$bin/probe_setup.exe")"' ' <<<"$kp_out" ||
    fail "list does not show Setup.ex_'s decoded size: $kp_out"
  # Each item with the CRC-32 of the kit's file, as zlib computes it, and
  # found as the record has it.
  local crc
  for i in "${!kit_names[@]}"; do
    name=${kit_names[$i]}
    crc=$(/usr/bin/python3 -c 'import sys, zlib; print("%08X" % zlib.crc32(open(sys.argv[1], "rb").read()))' \
      "$work/kits/full/$name")
    grep -qE "^TEST$((i + 1)) +${name//./\\.} .* $crc +ok\$" <<<"$kp_out" ||
      fail "list does not show $name with CRC-32 $crc and ok: $kp_out"
  done
  kp extract "$launcher" "$dir/extracted"
  [ "$status" -eq 0 ] || fail "extract: $kp_err"
  for name in "${kit_names[@]}"; do
    cmp "$work/kits/full/$name" "$dir/extracted/$name" || fail "extract: $name differs"
  done

  # Launchers that are not sound: verify names the item.
  local kit want
  for kit in "no-test4|Beispiel.dbqrv (TEST4): missing" "short-test9|Setup.ex_ (TEST9): LZH" \
    "plain-test9|Setup.ex_ (TEST9): not a compressed file" \
    "bad-program|Setup.ex_ (TEST9): does not decode to a Windows program"; do
    want=${kit#*|}
    kp verify "$(launcher_of "${kit%%|*}")"
    [ "$status" -eq 1 ] && grep -qF "$want" <<<"$kp_err" || fail "verify ${kit%%|*}: $status, $kp_err"
  done
  kp list "$(launcher_of no-test4)"
  grep -q 'missing: Beispiel.dbqrv' <<<"$kp_out" || fail "list does not say what is missing: $kp_out"
  # A changed byte breaks the checksum; a cut file breaks the headers.
  cp "$launcher" "$dir/changed.exe"
  printf '\x55' | dd of="$dir/changed.exe" bs=1 seek=$(($(stat -c %s "$launcher") / 2)) conv=notrunc 2>/dev/null
  kp verify "$dir/changed.exe"
  [ "$status" -eq 1 ] && grep -q checksum <<<"$kp_err" || fail "verify of a changed launcher: $status $kp_err"
  head -c $(($(stat -c %s "$launcher") * 2 / 3)) "$launcher" >"$dir/cut.exe"
  local cmd
  for cmd in list verify; do
    kp "$cmd" "$dir/cut.exe"
    [ "$status" -eq 1 ] || fail "$cmd of a cut launcher: $status"
  done
  kp extract "$dir/cut.exe" "$dir/cut"
  [ "$status" -eq 1 ] || fail "extract of a cut launcher: $status"
  kp list "$bin/probe_setup.exe"
  [ "$status" -eq 1 ] && grep -q 'not a launcher' <<<"$kp_err" || fail "list of a plain program: $status $kp_err"

  # Refusals, each naming the problem and leaving no OUT behind.
  local out=$dir/refused.exe
  cp "$bin/Setup_Quarvel-stub.exe" "$dir/overlay-stub.exe" && printf 'appended' >>"$dir/overlay-stub.exe"
  local refusal args
  for refusal in \
    "short-test9||Setup.ex_: LZH : Unexpected end" \
    "plain-test9||Setup.ex_: not a compressed file" \
    "bad-program||does not decode to a Windows program" \
    "full|--stub $dir/overlay-stub.exe|bytes after its last section" \
    "full|--stub $work/kits/full/Setup.lst|not a Windows program" \
    "full|--stub $dir/no-such-stub.exe|no-such-stub.exe"; do
    IFS='|' read -r kit args want <<<"$refusal"
    # shellcheck disable=SC2086
    kp build --stub "$bin/Setup_Quarvel-stub.exe" $args "$work/kits/$kit" "$out"
    [ "$status" -eq 1 ] && grep -qF "$want" <<<"$kp_err" || fail "build $kit $args: $status, $kp_err"
    [ ! -e "$out" ] && [ -z "$(ls "$dir" | grep kitpack-part)" ] || fail "build $kit $args left a file"
  done
}

# The same stub and kit give the same bytes: kit folders of other names,
# files of other times, and kitpack.exe under Wine.
case_reproducible() {
  new_prefix reproducible
  local dir=$work/cases/reproducible
  mkdir -p "$dir/one" "$dir/a folder of another name"
  cp -a "$work/kits/full" "$dir/one/kit"
  cp -r "$work/kits/full" "$dir/a folder of another name/Kit Ordner"
  touch -d '2001-02-03 04:05:06' "$dir/a folder of another name/Kit Ordner"/*
  "$kitpack" build --stub "$bin/Setup_Quarvel-stub.exe" "$dir/one/kit" "$dir/one.exe" || fail "build one"
  "$kitpack" build --stub "$bin/Setup_Quarvel-stub.exe" "$dir/a folder of another name/Kit Ordner" \
    "$dir/two.exe" || fail "build two"
  cmp "$dir/one.exe" "$dir/two.exe" || fail "two builds of the same kit differ"
  # kitpack.exe finds the stub beside itself.
  wine "$bin/kitpack.exe" build "$(winepath -w "$dir/one/kit")" "$(winepath -w "$dir/wine.exe")" ||
    fail "kitpack.exe build under Wine"
  wineserver -w
  cmp "$dir/one.exe" "$dir/wine.exe" || fail "kitpack.exe under Wine builds other bytes than kitpack"
  run_launcher "$dir/wine.exe"
  expect_status 0
  expect_kit_staged full
  expect_probe_run "$staging_win"
}

# kitpack.exe as a publisher meets it: in folders named beyond the ANSI code
# page, on kits, outputs and extraction folders named likewise and on a path
# longer than 260 characters, build, verify, extract, pack and unpack work,
# and the launcher is byte for byte the native kitpack's. The guide's
# wildcard in its Windows form; a program that is no stub of ours, an OUT
# over the stub, an OUT over its input and an output in a missing folder
# refused; Ctrl-C during pack leaves no file.
case_publisher_names() {
  new_prefix publisher_names
  local c=$prefix/drive_c name dir win n
  local want
  want=$(launcher_of full)
  for name in "Über Werkzeuge" "Paket – neu €" "Пакет" "出版 ツール"; do
    dir=$c/$name win="C:\\$name"
    mkdir -p "$dir"
    cp "$bin/kitpack.exe" "$bin/Setup_Quarvel-stub.exe" "$dir/"
    cp -r "$work/kits/full" "$dir/Kit $name"
    # The stub beside kitpack.exe, found from any working folder.
    (cd "$c" && wine "$dir/kitpack.exe" build "$win\\Kit $name" "$win\\Setup $name.exe") \
      >"$dir/build.log" 2>&1 || fail "build in $name: $(cat "$dir/build.log")"
    cmp "$want" "$dir/Setup $name.exe" || fail "kitpack.exe in $name builds other bytes"
    (cd "$dir" && wine kitpack.exe verify "Setup $name.exe") >"$dir/verify.log" 2>&1 ||
      fail "verify in $name: $(cat "$dir/verify.log")"
    grep -qF "Setup $name.exe: OK, all 10 items sound" "$dir/verify.log" ||
      fail "verify does not name $name readably: $(cat "$dir/verify.log")"
    (cd "$dir" && wine kitpack.exe extract "Setup $name.exe" "Aus $name") >/dev/null 2>&1 ||
      fail "extract in $name"
    for n in "${kit_names[@]}"; do
      cmp "$work/kits/full/$n" "$dir/Aus $name/$n" || fail "extract in $name: $n differs"
    done
    (cd "$dir" && wine kitpack.exe pack kitpack.exe "Kit $name\\p €.ex_" &&
      wine kitpack.exe unpack "Kit $name\\p €.ex_" "Aus $name\\p €.exe") >/dev/null 2>&1 ||
      fail "pack and unpack in $name"
    cmp "$bin/kitpack.exe" "$dir/Aus $name/p €.exe" || fail "pack and unpack in $name: differs"
  done
  wineserver -w

  # A path of more than 260 characters.
  local long="C:\\Пакет" i
  for i in $(seq 12); do long="$long\\Ordner $i – ÄÖÜ abcdefgh"; done
  [ ${#long} -gt 260 ] || fail "the long path is only ${#long} characters"
  dir="$c/Пакет"
  wine "$dir/kitpack.exe" extract 'C:\Пакет\Setup Пакет.exe' "$long" >/dev/null 2>&1 ||
    fail "extract to a long path"
  wine "$dir/kitpack.exe" build "$long" "$long\\Setup.exe" >/dev/null 2>&1 || fail "build on a long path"
  cmp "$want" "$(winepath -u "$long\\Setup.exe")" || fail "the launcher on a long path differs"

  # The guide's check in its Windows form, the pattern quoted as a folder
  # name with a space needs (the guide case runs it unquoted in cmd).
  cd "$dir"
  status=0
  wine kitpack.exe check "Kit Пакет\\*_" >check.log 2>&1 || status=$?
  [ "$status" -eq 0 ] && [ "$(grep -c '^Kit Пакет\\.*_: OK, ' check.log)" -eq 7 ] ||
    fail "check Kit Пакет\\*_: $status $(cat check.log)"

  # Refusals: a message, exit 1, the files as they were.
  local stub_sum
  stub_sum=$(sha256sum <Setup_Quarvel-stub.exe)
  cp "$bin/probe_setup.exe" "$c/probe.exe"
  refused "lacks the stub's KITSTUB marker" build --stub 'C:\probe.exe' "Kit Пакет" x.exe
  refused "would replace the input" build "Kit Пакет" Setup_Quarvel-stub.exe
  refused "would replace the input" pack kitpack.exe kitpack.exe
  refused "the folder Fehlt Ordner does not exist" pack kitpack.exe 'Fehlt Ordner\x.ex_'
  [ "$(sha256sum <Setup_Quarvel-stub.exe)" = "$stub_sum" ] || fail "the stub was changed"
  cmp kitpack.exe "$bin/kitpack.exe" || fail "kitpack.exe was changed"
  [ ! -e x.exe ] && [ -z "$(ls | grep kitpack-part)" ] || fail "a refusal left a file"

  # Ctrl-C (SIGINT, which Wine turns into the console's Ctrl-C) while pack
  # and unpack write: no file under either name. unpack's input declares
  # 2 GiB of output from a body of zero bits, which decodes to long matches
  # for some seconds before it runs out.
  head -c 40000000 /dev/urandom >big
  { printf '!HZL\xff\xff\xff\x7f' && head -c 20000000 /dev/zero; } >big.ex_
  local command out worker
  for command in "pack big packed.ex_" "unpack big.ex_ unpacked"; do
    out=${command##* }
    # shellcheck disable=SC2086
    wine kitpack.exe $command >/dev/null 2>&1 &
    worker=$!
    for i in $(seq 200); do [ -e "$out.kitpack-part" ] && break; sleep 0.05; done
    [ -e "$out.kitpack-part" ] || fail "$command wrote nothing to interrupt"
    kill -INT "$worker"
    wait "$worker" || true
    wineserver -w
    [ ! -e "$out" ] && [ ! -e "$out.kitpack-part" ] || fail "Ctrl-C of $command left $(ls "$out"*)"
  done
  rm big big.ex_
}

# kitpack.exe ARGS... in the current folder ends with exit 1 and WANT on its
# output.
refused() {  # want args...
  local want=$1
  shift
  status=0
  wine kitpack.exe "$@" >refusal.log 2>&1 || status=$?
  [ "$status" -eq 1 ] && grep -qF "$want" refusal.log || fail "$*: $status $(cat refusal.log)"
}

# The guide's own commands, as written, in cmd (tests/kitpack_guide.sh).
case_guide() {
  new_prefix guide
  bash "$src/tests/kitpack_guide.sh" wine "$src/doc/publisher-guide.txt" "$bin/kitpack.exe" \
    "$bin/Setup_Quarvel-stub.exe" "$bin/probe_setup.exe" "$prefix/drive_c/guide" "$kitpack" \
    >"$work/cases/guide/guide.log" 2>&1 || fail "$(tail -5 "$work/cases/guide/guide.log")"
}

# Signed after the build with a throwaway certificate, the launcher verifies
# and still stages its kit and starts the installer.
case_signed() {
  new_prefix signed
  local dir=$work/cases/signed
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quarvel Test Publisher" \
    -addext extendedKeyUsage=codeSigning -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null ||
    fail "openssl made no certificate"
  osslsigncode sign -certs "$dir/cert.pem" -key "$dir/key.pem" -n "Setup_Quarvel" -h sha256 \
    -in "$(launcher_of full)" -out "$dir/Setup_Quarvel.exe" >/dev/null || fail "osslsigncode sign"
  osslsigncode verify -CAfile "$dir/cert.pem" -in "$dir/Setup_Quarvel.exe" >"$dir/verify.log" 2>&1 ||
    fail "osslsigncode verify: $(tail -3 "$dir/verify.log")"
  kp verify "$dir/Setup_Quarvel.exe"
  [ "$status" -eq 0 ] || fail "kitpack verify of the signed launcher: $kp_err"
  # A signed launcher is no stub.
  kp build --stub "$dir/Setup_Quarvel.exe" "$work/kits/full" "$dir/again.exe"
  [ "$status" -eq 1 ] && grep -q 'signed' <<<"$kp_err" || fail "a signed stub was taken: $kp_err"
  run_launcher "$dir/Setup_Quarvel.exe"
  expect_status 0
  expect_kit_staged full
  expect_probe_run "$staging_win"
}

# The launcher's own pieces of the C++ runtime, in a console program of their
# own (cxx_runtime_check.cpp): the library's errors as the launcher reports
# them; std::terminate ending in abort() (exit code 3) without libstdc++'s
# report on stderr; two threads raising at once, each with its own
# bookkeeping, and a third thread's exception ending the program.
case_cxx_runtime() {
  new_prefix cxx_runtime
  local check=$bin/cxx_runtime_check.exe out=$work/cases/cxx_runtime/out err=$work/cases/cxx_runtime/err
  status=0
  wine "$check" errors >"$out" 2>"$err" || status=$?
  grep -q '^ok' "$out" || fail "no checks ran: $(cat "$err")"
  ! grep FAIL "$out" || fail "the checks above failed"
  expect_status 0
  status=0
  wine "$check" terminate >"$out" 2>"$err" || status=$?
  expect_status 3
  ! grep -q 'terminate called' "$err" || fail "std::terminate printed libstdc++'s report"
  status=0
  wine "$check" threads >"$out" 2>"$err" || status=$?
  ! grep FAIL "$out" || fail "the checks above failed"
  expect_status 0
  status=0
  wine "$check" third >"$out" 2>"$err" || status=$?
  expect_status 3
  wineserver -w
}

# Cases of one topic may live in a file of their own beside this one
# (cases-TOPIC.sh), on the helpers above.
for cases_file in "$(dirname "${BASH_SOURCE[0]}")"/cases-*.sh; do
  [ -e "$cases_file" ] && source "$cases_file"
done

case "${1:-}" in
  setup) setup ;;
  case)
    if wine_blocked; then
      echo "SKIPPED: $2"
      exit 77
    fi
    [ -d "$work/template" ] || fail "run '$0 setup' first"
    user=$(wine_user "$work/template")
    staging_win='C:\users\'$user'\Temp\Inst-Setup_Quarvel'
    "case_${2:?case name}"
    echo "PASS: $2"
    ;;
  *)
    echo "usage: $0 setup | case NAME" >&2
    exit 2
    ;;
esac
