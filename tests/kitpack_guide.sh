#!/usr/bin/env bash
# The publisher's guide's own commands, run as written: every line of
# doc/publisher-guide.txt that starts with a prompt ("  > " on both systems,
# "  linux$ " on Linux, "  cmd> " on Windows), in order, in a folder with a
# publisher's ten files, with kitpack and its stub in a folder of their own
# on the PATH, as the archive unpacks. On Linux in bash; under Wine in cmd,
# from a batch file. Every line must succeed, and the launcher the guide
# builds must carry the files the guide packed and copied.
#
#   kitpack_guide.sh linux GUIDE KITPACK STUB PROGRAM WORK
#   kitpack_guide.sh wine  GUIDE KITPACK.EXE STUB PROGRAM WORK NATIVE_KITPACK
#
# PROGRAM is a Windows program, for Setup.exe and Quarvel.exe. WORK is made
# afresh; under Wine it lies in the prefix's drive C (WINEPREFIX set), and
# the launcher must be byte for byte the native kitpack's.
set -euo pipefail

mode=$1 guide=$2 kitpack=$3 stub=$4 program=$5 work=$6

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The lines for this system, without their prompts.
guide_commands() {  # linux | cmd
  sed -n -e 's/^  > //p' -e "s/^  $1[\$>] //p" "$guide"
}

rm -rf "$work"
# Folders named as publishers' folders are: beyond ASCII, with spaces.
tools="$work/Über Werkzeuge – €"
files="$work/Пакет 出版"
mkdir -p "$tools" "$files"
cp "$kitpack" "$tools/"
cp "$stub" "$tools/Setup_Quarvel-stub.exe"
cp "$program" "$files/Quarvel.exe"
cp "$program" "$files/Setup.exe"
head -c 30000 /dev/urandom >"$files/Quarvel.chm"
head -c 20000 /dev/urandom >"$files/eztw32.dll"
head -c 20000 /dev/urandom >"$files/gdiplus.dll"
printf 'Tipp: Speichern Sie oft.\r\n' >"$files/TrickTip.txt"
printf 'Liesmich\r\n' >"$files/Liesmich.txt"
head -c 500 /dev/urandom >"$files/Beispiel.dbqrv"
printf 'Lizenzvertrag\r\n' >"$files/Vertrag.txt"
printf '[General]\r\nFolder=Quarvel\r\n' >"$files/Setup.lst"

case $mode in
  linux) system=linux ;;
  wine) system=cmd ;;
  *) fail "mode linux or wine" ;;
esac
mapfile -t commands < <(guide_commands "$system")
# The guide shows the whole way: a test of a few lines would test little.
[ "${#commands[@]}" -ge 12 ] || fail "only ${#commands[@]} commands in the guide for $system"
for word in "mkdir kit" "kitpack pack" "kitpack check" "kitpack build" "kitpack verify" \
  "kitpack extract"; do
  printf '%s\n' "${commands[@]}" | grep -q "^$word" || fail "the guide has no '$word' for $system"
done

if [ "$mode" = linux ]; then
  (
    cd "$files"
    export PATH="$tools:$PATH"
    for command in "${commands[@]}"; do
      echo "> $command"
      bash -c "$command" || fail "the guide's '$command' failed"
    done
  )
else
  native=$7
  # The batch file: PATH as the guide says, then each line, stopping at the
  # first that fails. cmd reads a batch file in the OEM code page, so the
  # tools' folder, whose name is beyond it, comes in through the environment
  # (Wine hands the Linux environment on in UTF-16).
  export GUIDE_TOOLS
  GUIDE_TOOLS=$(winepath -w "$tools")
  {
    printf '@echo off\r\nset PATH=%%GUIDE_TOOLS%%;%%PATH%%\r\n'
    for command in "${commands[@]}"; do
      printf 'echo ^> %s\r\n%s\r\nif errorlevel 1 exit /b 1\r\n' "$command" "$command"
    done
  } >"$work/guide.cmd"
  status=0
  (cd "$files" && wine cmd /c "$(winepath -w "$work/guide.cmd")") || status=$?
  wineserver -w
  [ "$status" -eq 0 ] || fail "the guide's commands under Wine, in cmd: exit $status"
  "$native" build --stub "$stub" "$files/kit" "$work/native.exe" >/dev/null
  cmp "$work/native.exe" "$files/Setup_Quarvel.exe" ||
    fail "kitpack.exe in cmd built other bytes than the native kitpack"
fi

[ -f "$files/Setup_Quarvel.exe" ] || fail "the guide made no Setup_Quarvel.exe"
for name in Liesmich.txt Beispiel.dbqrv Vertrag.txt Setup.lst Setup.ex_ eztw32.DL_; do
  cmp "$files/kit/$name" "$files/extracted/$name" || fail "extracted $name differs from the kit"
done
cmp "$files/Liesmich.txt" "$files/kit/Liesmich.txt" || fail "Liesmich.txt not copied"
echo "PASS: the guide's ${#commands[@]} commands for $system"
