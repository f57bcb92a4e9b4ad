# Cases of the checks before the first write (sourced by wine-e2e.sh): a
# temporary folder on a volume without room for the kit, temporary folders
# whose paths are too long for the file calls, and what a damaged download's
# report tells the user.
#
# The small volumes are tmpfs file systems of their own, which needs root
# and the right to mount: where that is refused the case says so and is
# skipped (exit code 77).

# A tmpfs of SIZE bytes at the Unix folder DIR, unmounted when the case ends.
mount_small_volume() {  # dir size-in-bytes
  mkdir -p "$1"
  mount -t tmpfs -o "size=$2" tmpfs "$1" 2>/dev/null || {
    echo "SKIP: cannot mount a small file system here"
    exit 77
  }
  small_volume=$1
  trap 'wineserver -k 2>/dev/null || true; umount "$small_volume" 2>/dev/null || umount -l "$small_volume"' EXIT
}

# The temporary folder C:\small-temp on a volume of SIZE bytes; $staging
# follows it.
small_temp() {  # size-in-bytes
  mount_small_volume "$prefix/drive_c/small-temp" "$1"
  set_temp 'C:\small-temp'
  staging=$prefix/drive_c/small-temp/Inst-Setup_Quarvel
}

# The run stopped before its first write for want of room on the volume of
# FOLDER (Windows path; C:\small-temp by default): one report of it,
# nothing on the volume, nothing started.
expect_refused_for_room() {  # [folder]
  local folder=${1:-'C:\small-temp'} text second
  expect_status 1
  text=$(reports)
  [ "$(grep -c '^Exception ' <<<"$text")" -eq 1 ] || fail "not one report but: ${text:-none}"
  [[ $(sed -n 1p <<<"$text") =~ ^Exception\ Exception\ in\ Modul\ Setup_Quarvel\.exe\ bei\ [0-9A-F]{8}\.$ ]] ||
    fail "first line: $(sed -n 1p <<<"$text")"
  second=$(sed -n 2p <<<"$text")
  [[ $second =~ ^Auf\ dem\ Laufwerk\ von\ (.*)\ ist\ nicht\ genug\ Platz\ frei:\ benötigt\ ([0-9]+)\ MB,\ frei\ ([0-9]+)\ MB\.\ Bitte\ schaffen\ Sie\ dort\ Platz\ und\ versuchen\ Sie\ es\ erneut\.$ ]] ||
    fail "second line: $second"
  [ "${BASH_REMATCH[1]}" = "$folder" ] || fail "names ${BASH_REMATCH[1]}, not $folder"
  [ "${BASH_REMATCH[2]}" -gt "${BASH_REMATCH[3]}" ] || fail "needs no more than is free: $second"
  [ -z "$(ls -A "$small_volume")" ] || fail "written onto the volume: $(ls -AR "$small_volume")"
  expect_nothing_started
}

kit_files() {  # kit
  local name
  for name in "${kit_names[@]}"; do echo "$work/kits/$1/$name"; done
}

# Room for the first item and a little more, not for the kit: on the
# temporary folder's volume (the staging folder not there yet), and on a
# staging folder that is a volume of its own.
case_space_items() {
  new_prefix space_items
  trace_report_and_start
  local size=$(($(pages "$work/kits/full/Quarvel.ex_") + 16384))
  mount_small_volume "$staging" "$size"
  run_traced "$(launcher_of full)"
  expect_refused_for_room "$staging_win"
  umount "$staging"
  : >"$trace"
  small_temp "$size"
  run_traced "$(launcher_of full)"
  expect_refused_for_room
}

# Room for every item, and for half of the decoded installer.
case_space_decode() {
  new_prefix space_decode
  trace_report_and_start
  local files
  mapfile -t files < <(kit_files full)
  small_temp "$(($(pages "${files[@]}") + $(pages "$bin/probe_setup.exe") / 2))"
  run_traced "$(launcher_of full)"
  expect_refused_for_room
}

# Room for the kit, the decoded installer and the probe's record, with 64
# KiB to spare: the margin the launcher keeps is within that, so the kit is
# staged and started.
case_space_enough() {
  new_prefix space_enough
  trace_report_and_start
  local files
  mapfile -t files < <(kit_files full)
  small_temp "$(($(pages "${files[@]}") + $(pages "$bin/probe_setup.exe") + 65536))"
  run_traced "$(launcher_of full)"
  expect_status 0
  [ -z "$(reports)" ] || fail "a report: $(reports)"
  expect_kit_staged full
  cmp "$bin/probe_setup.exe" "$staging/Setup.exe" || fail "Setup.exe is not the decoded installer"
  expect_probe_run 'C:\small-temp\Inst-Setup_Quarvel'
}

# A temporary folder of exactly LENGTH characters: C:\ and folders of 'x'
# of at most 100 characters each.
long_folder() {  # length
  local folder='C:' part
  while [ "${#folder}" -lt "$1" ]; do
    part=$(($1 - ${#folder} - 1))
    [ "$part" -le 100 ] || part=100
    [ "$part" -ge 1 ] || part=1
    folder+='\'$(printf 'x%.0s' $(seq "$part"))
  done
  echo "$folder"
}

# Temporary folders (which exist) longer than the file calls can take with
# the staging folder and its files below them: reported before anything is
# made, naming the folder, never as a folder that cannot be determined. One
# as long as the launcher takes (a staging folder of 232 characters) stages
# and starts. The report is read from its window (a relay trace cuts long
# texts short).
case_long_temp() {
  command -v xvfb-run >/dev/null || fail "xvfb-run is missing"
  new_prefix long_temp
  local length temp unix
  for length in 213 240 300; do
    echo "temporary folder of $length characters"
    temp=$(long_folder "$length")
    [ "${#temp}" -eq "$length" ] || fail "made a folder of ${#temp} characters"
    unix=$prefix/drive_c/${temp#C:\\}
    unix=${unix//\\//}
    mkdir -p "$unix"
    set_temp "$temp"
    staging=$unix/Inst-Setup_Quarvel
    if [ "$length" -eq 213 ]; then
      run_launcher "$(launcher_of full)"
      expect_status 0
      expect_kit_staged full
      expect_probe_run "$temp\\Inst-Setup_Quarvel"
      continue
    fi
    rm -f "$prefix/drive_c/box.txt"
    run_with_report_window "$(launcher_of full)" "fatal-report-long-temp-$length"
    expect_status 1
    [[ $(sed -n 1p <<<"$box") =~ ^Exception\ Exception\ in\ Modul\ Setup_Quarvel\.exe\ bei\ [0-9A-F]{8}\.$ ]] ||
      fail "first line: $(sed -n 1p <<<"$box")"
    [ "$(sed -n 2p <<<"$box")" = "Der Pfad des temporären Ordners ist zu lang: $temp." ] ||
      fail "second line: $(sed -n 2p <<<"$box")"
    [ ! -e "$staging" ] || fail "staged below a folder too long: $(ls -A "$staging")"
  done
}

# A damaged download: the report names the damaged file and tells the user
# to download the program again, by the name it has on this computer.
case_damaged_download() {
  new_prefix damaged_download
  trace_report_and_start
  local launcher=$prefix/drive_c/Setup_Quarvel-2.exe text
  cp "$(launcher_of damaged-liesmich)" "$launcher"
  run_traced "$launcher"
  expect_status 1
  text=$(reports)
  [ "$(grep -c '^Exception ' <<<"$text")" -eq 1 ] || fail "not one report but: ${text:-none}"
  [[ $(sed -n 1p <<<"$text") =~ ^Exception\ EKitDamaged\ in\ Modul\ Setup_Quarvel-2\.exe\ bei\ [0-9A-F]{8}\.$ ]] ||
    fail "first line: $(sed -n 1p <<<"$text")"
  [ "$(sed -n 2p <<<"$text")" = 'Die Datei Liesmich.txt des Installationspakets ist beschädigt. Bitte laden Sie Setup_Quarvel-2.exe erneut herunter.' ] ||
    fail "second line: $(sed -n 2p <<<"$text")"
  [ ! -e "$staging/Liesmich.txt" ] || fail "the damaged item was written"
  expect_nothing_started
}
