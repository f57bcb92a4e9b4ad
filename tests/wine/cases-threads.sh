# Wine cases of the installer's decode on a second thread, while the items
# are written (sourced by wine-e2e.sh, on its helpers).

# A kit of the large shape: the installer, a program with 64 MiB behind its
# sections (a third of it random, the rest text) packed to about 41 MB, one
# item of 150 MB stored as it is, and the full kit's eight small items.
# Made once per setup, in $work/kits/large, by whichever case asks first:
# the cases run in parallel, so the others wait on the lock until the kit
# is whole (it is made aside and moved into place).
make_large_kit() {
  {
    flock 9 || fail "no lock on the large kit"
    [ -f "$work/kits/large/Setup.ex_" ] || make_large_kit_now
  } 9>"$work/kits/large.lock"
}

make_large_kit_now() {
  local kit=$work/kits/large.new installer=$work/large-installer.exe
  rm -rf "$kit" "$work/kits/large" && cp -a "$work/kits/full" "$kit"
  {
    cat "$bin/probe_setup.exe"
    head -c $((22 * 1024 * 1024)) /dev/urandom
  } >"$installer"
  while [ "$(stat -c %s "$installer")" -lt $((64 * 1024 * 1024)) ]; do
    cat "$src"/README.md "$src"/doc/*.md >>"$installer"
  done
  truncate -s $((64 * 1024 * 1024)) "$installer"
  "$kitpack" pack "$installer" "$kit/Setup.ex_" >/dev/null || fail "kitpack pack of the large installer"
  head -c $((150 * 1000 * 1000)) /dev/urandom >"$kit/Beispiel.dbqrv"
  mv "$kit" "$work/kits/large"
}

# The large kit, built and run, then signed and run again in a fresh prefix:
# every item is staged byte for byte, Setup.exe is the large installer, and
# it is started once.
case_large_kit() {
  make_large_kit
  local dir=$work/cases/large_kit_files name
  rm -rf "$dir" && mkdir -p "$dir"
  "$kitpack" build --stub "$bin/Setup_Quarvel-stub.exe" "$work/kits/large" "$dir/Setup_Quarvel.exe" \
    >/dev/null || fail "kitpack build of the large kit"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quarvel Test Publisher" \
    -addext extendedKeyUsage=codeSigning -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null ||
    fail "openssl made no certificate"
  osslsigncode sign -certs "$dir/cert.pem" -key "$dir/key.pem" -n "Setup_Quarvel" -h sha256 \
    -in "$dir/Setup_Quarvel.exe" -out "$dir/Setup_Quarvel-signed.exe" >/dev/null ||
    fail "osslsigncode sign"
  for name in Setup_Quarvel Setup_Quarvel-signed; do
    echo "$name"
    new_prefix "large_kit/$name"
    run_launcher "$dir/$name.exe"
    expect_status 0
    expect_kit_staged large
    cmp "$work/large-installer.exe" "$staging/Setup.exe" || fail "$name: Setup.exe is not the installer"
    expect_probe_run "$staging_win"
    [ "$(ls "$prefix/drive_c/probe-starts" | wc -l)" -eq 1 ] || fail "$name: not started once"
  done
  rm -rf "$work/cases/large_kit"
}

# An item that fails while the decode of a large installer runs: the item
# after the installer, Setup.lst, with one bit flipped. The report names it
# as a single-threaded run did, the items before it are written, no
# Setup.exe of the run stays, nothing is started.
case_threads_fail() {
  make_large_kit
  local dir=$work/cases/threads_fail_files
  rm -rf "$dir" && mkdir -p "$dir"
  "$kitpack" build --stub "$bin/Setup_Quarvel-stub.exe" "$work/kits/large" "$dir/Setup_Quarvel.exe" \
    >/dev/null || fail "kitpack build"
  flip_resource_bit "$dir/Setup_Quarvel.exe" FILE TEST10 50%
  new_prefix threads_fail
  trace_report_and_start
  run_traced "$dir/Setup_Quarvel.exe"
  expect_status 1
  expect_report EKitDamaged \
    "Die Datei Setup.lst des Installationspakets ist beschädigt. Bitte laden Sie Setup_Quarvel.exe erneut herunter."
  expect_not_started
  expect_no_setup_exe
  cmp "$work/kits/large/Beispiel.dbqrv" "$staging/Beispiel.dbqrv" || fail "an item before it"
  [ ! -e "$staging/Setup.lst" ] || fail "the damaged item was written"
  rm -rf "$dir"
}
