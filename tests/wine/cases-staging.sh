# Wine cases: the staging folder in a temporary folder others may write into
# (sourced by wine-e2e.sh, on its helpers).
#
# Wine keeps no security descriptors of its own: it makes one from the Unix
# owner and mode, so a folder of another uid reads as another's (S-1-5-7)
# and mode 0777 as an ACE that lets Everyone write. It shows a symbolic link
# to a folder as a reparse point to path-based calls, and hard links work.
# These cases (run as root, as CI is) prepare such folders and links with
# Unix tools; every run must end with 0 and the installer started from a
# folder that holds the kit alone and that only its user may write into,
# and whatever was prepared must keep every byte, name, mode and owner.

# Every name below a folder with its type, mode, owner, size and link
# target, and each file's digest: what "unchanged" compares.
tree_state() {  # folder
  (
    cd "$1" || exit 1
    find . -printf '%p %y %m %U:%G %s %l\n' | sort
    find . -type f -print0 | sort -z | xargs -0r sha256sum
  )
}

# Runs the launcher of the full kit, traced: exit code 0 and no report.
run_cleanly() {
  : >"$trace"
  run_traced "$(launcher_of full)"
  [ "$status" -eq 0 ] && [ -z "$(reports)" ] || fail "exit code $status, report: $(reports)"
}

# The folder is the user's and no one else may write into it.
expect_private() {  # folder
  local owner mode
  read -r owner mode < <(stat -c '%u %a' "$1")
  [ "$owner" -eq "$(id -u)" ] || fail "$1 belongs to uid $owner"
  [ $((8#$mode & 8#022)) -eq 0 ] || fail "$1 has mode $mode: others may write into it"
  [ ! -L "$1" ] || fail "$1 is a link"
}

# The folder holds the full kit, the decoded installer and the probe's
# record, and nothing else; the probe ran there, once.
expect_started_from() {  # folder windows-folder
  local names
  names=$(cd "$1" && ls -A | sort | tr '\n' ' ')
  [ "$names" = "$( (printf '%s\n' "${kit_names[@]}" Setup.exe probe-run.txt) | sort | tr '\n' ' ')" ] ||
    fail "$1 holds: $names"
  staging=$1 expect_kit_staged full
  cmp "$bin/probe_setup.exe" "$1/Setup.exe" || fail "$1/Setup.exe is not the decoded installer"
  staging=$1 expect_probe_run "$2"
  [ "$(probe_starts)" -eq 1 ] || fail "$(probe_starts) installer runs"
  expect_private "$1"
}

# The fresh folders beside the staging folder, one a line.
fresh_folders() {
  find "$(dirname "$staging")" -maxdepth 1 -name 'Inst-Setup_Quarvel-*' | sort
}

# A first and a second run in the user's own temporary folder use the fixed
# folder, which the launcher makes private; nothing is made beside it.
case_staging_normal() {
  new_prefix staging_normal
  trace_report_and_start
  local run
  for run in first second; do
    rm -rf "$staging/probe-run.txt" "$prefix/drive_c/probe-starts"
    run_cleanly
    expect_started_from "$staging" "$staging_win"
    [ -z "$(fresh_folders)" ] || fail "$run run: a fresh folder was made: $(fresh_folders)"
  done
}

# A staging folder left unsafe beforehand, with a DLL and another Setup.exe
# planted in it: another user's (mode 0777), the user's own open to
# everyone, a symbolic link to a folder of the user's own. Each is left
# exactly as it is, and the kit is staged into a fresh folder beside it.
case_staging_unsafe() {
  new_prefix staging_unsafe
  trace_report_and_start
  local kind planted elsewhere=$prefix/drive_c/elsewhere before fresh
  for kind in foreign open link; do
    rm -rf "$staging" "$elsewhere" "$prefix/drive_c/probe-starts"
    while read -r fresh; do rm -rf "$fresh"; done < <(fresh_folders)
    planted=$staging
    if [ "$kind" = link ]; then
      planted=$elsewhere
      ln -s "$elsewhere" "$staging"
    fi
    mkdir -p "$planted"
    printf 'a DLL the installer would load' >"$planted/version.dll"
    printf 'another installer' >"$planted/Setup.exe"
    case $kind in
      foreign) chown -R 4321:4321 "$planted" && chmod 0777 "$planted" ;;
      open) chmod 0777 "$planted" ;;
    esac
    before=$(tree_state "$planted")
    run_cleanly
    [ "$(tree_state "$planted")" = "$before" ] || fail "$kind: the unsafe folder was changed"
    if [ "$kind" = link ]; then
      [ "$(readlink "$staging")" = "$elsewhere" ] || fail "link: the link was changed"
    fi
    fresh=$(fresh_folders)
    [ "$(wc -l <<<"$fresh")" -eq 1 ] && [ -n "$fresh" ] || fail "$kind: fresh folders: ${fresh:-none}"
    echo "$kind: staged into $(basename "$fresh")"
    expect_started_from "$fresh" "$staging_win-${fresh##*Inst-Setup_Quarvel-}"
  done
}

# Staged names planted in the user's own folder as two hard links and a
# symbolic link to files elsewhere: each is replaced by a file of the kit,
# and the files they named keep theirs.
case_staging_links() {
  new_prefix staging_links
  trace_report_and_start
  local outside=$prefix/drive_c/outside before name
  mkdir -p "$staging" "$outside"
  for name in Quarvel.ex_ Setup.exe Liesmich.txt; do
    printf 'a file of its own, not of the kit: %s' "$name" >"$outside/$name"
  done
  ln "$outside/Quarvel.ex_" "$staging/Quarvel.ex_"
  ln "$outside/Setup.exe" "$staging/Setup.exe"
  ln -s "$outside/Liesmich.txt" "$staging/Liesmich.txt"
  before=$(tree_state "$outside")
  run_cleanly
  [ "$(tree_state "$outside")" = "$before" ] || fail "a linked file was changed"
  for name in Quarvel.ex_ Setup.exe Liesmich.txt; do
    [ ! -L "$staging/$name" ] && [ "$(stat -c %h "$staging/$name")" -eq 1 ] ||
      fail "$name is still a link"
  done
  expect_started_from "$staging" "$staging_win"
  [ -z "$(fresh_folders)" ] || fail "a fresh folder was made: $(fresh_folders)"
}
