#!/bin/bash
# The Entware package through its life with Entware's own package manager, opkg (built from
# source by the opkg tool of the shared folder), in the namespace sandbox of the end-to-end
# tests, as root:
#
#   tests/release/package.sh EXECUTABLE
#
# EXECUTABLE is packed with scripts/pack-ipk.sh (twice, under different umasks: the two
# packages must be byte for byte the same). PELMORA_IPK names a package of EXECUTABLE to
# install instead (the release's). Then: the same members packed with ar are refused, a package
# whose Depends are missing is refused, the package installs (password printed once, status
# entry, files, modes, conffile), the service starts through the installed init script, the
# settings file is edited, a rebuilt package (release one higher) upgrades it while the service
# runs and keeps the edit, which the restarted init script obeys, and the package is removed
# (service stopped with its cleanup, files, status entry and unedited settings file gone,
# AdGuard Home still running).
#
# opkg: PELMORA_OPKG names an opkg executable; else the opkg tool (PELMORA_OPKG_TOOL, else
# the shared folder beside the repository, else /work/shared/tools/opkg) builds one into
# PELMORA_OPKG_BUILD_DIR (default build/opkg). Without the tool the test is skipped (77).
TOOL_NAME=$(basename "$0" .sh)
REPO=$(cd "$(dirname "$0")/../.." && pwd)

if [[ -z ${PELMORA_E2E_INSIDE:-} && $EUID -eq 0 && -z ${PELMORA_OPKG:-} ]]; then
  tool=
  for candidate in "${PELMORA_OPKG_TOOL:-}" "$REPO/../shared/tools/opkg" /work/shared/tools/opkg; do
    if [[ -n $candidate && -x $candidate/build.sh ]]; then
      tool=$candidate
      break
    fi
  done
  if [[ -z $tool ]]; then
    echo "SKIP [$TOOL_NAME]: no opkg tool (shared/tools/opkg beside the repository or" \
      "/work/shared/tools/opkg; or set PELMORA_OPKG_TOOL or PELMORA_OPKG)" >&2
    exit 77
  fi
  build_dir=${PELMORA_OPKG_BUILD_DIR:-$REPO/build/opkg}
  "$tool/build.sh" "$build_dir" >&2 || {
    echo "FAIL [$TOOL_NAME]: building opkg with $tool/build.sh failed" >&2
    exit 1
  }
  export PELMORA_OPKG=$build_dir/opkg
fi

source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/../e2e/entware.sh"
e2e_begin "$@"

OPKG=$PELMORA_OPKG
[[ -x $OPKG ]] || fail "no opkg executable at $OPKG"
PACK=$REPO/scripts/pack-ipk.sh
STATUS=/opt/lib/opkg/status
PASSWORD_LINE='Пароль веб-панели Pelmora (порт 2000): '
[[ $(head -n 1 "$REPO/VERSION") =~ ^([0-9.]+)-([0-9]+)$ ]] || fail "VERSION: unexpected '$(head -n 1 "$REPO/VERSION")'"
NEXT_RELEASE=$((BASH_REMATCH[2] + 1))
VERSION=${BASH_REMATCH[1]}-${BASH_REMATCH[2]}
NEXT_VERSION=${BASH_REMATCH[1]}-$NEXT_RELEASE

step "pack"
IPK=$(umask 022 && "$PACK" "$PELMORA" "$WORK/pack-022")
again=$(umask 077 && "$PACK" "$PELMORA" "$WORK/pack-077")
cmp "$IPK" "$again" || fail "two packs of $PELMORA under different umasks differ"
if [[ -n ${PELMORA_IPK:-} ]]; then IPK=$(readlink -f "$PELMORA_IPK"); fi
assert_text "package name" "pelmora_${VERSION}_aarch64-3.10.ipk" "$(basename "$IPK")"
NEW_IPK=$("$PACK" "$PELMORA" "$WORK/pack-next" --release "$NEXT_RELEASE")
assert_text "outer container (gzipped tar)" "$(lines \
  "-rw-r--r-- 0/0 ./debian-binary" "-rw-r--r-- 0/0 ./data.tar.gz" "-rw-r--r-- 0/0 ./control.tar.gz")" \
  "$(tar -tvzf "$IPK" --numeric-owner | awk '{ print $1, $2, $6 }')"

# The router's opkg set-up, without feeds; ipset, iptables and the certificate bundle are
# declared installed unless a case leaves one out.
mkdir -p /opt/tmp /opt/var/log /opt/lib/opkg/info /opt/bin
printf '%s\n' 'dest root /' 'lists_dir ext /opt/var/opkg-lists' \
  'arch all 100' 'arch aarch64-3.10 150' 'arch aarch64-3.10_kn 200' >/opt/etc/opkg.conf
declare_installed() {
  local package
  for package in "$@"; do
    printf 'Package: %s\nVersion: 1.0-1\nStatus: install user installed\nArchitecture: aarch64-3.10\n\n' "$package"
    : >"/opt/lib/opkg/info/$package.list"
  done >"$STATUS"
}
# Runs opkg; its output goes to OPKG_OUT, its exit status to OPKG_STATUS.
run_opkg() {
  OPKG_STATUS=0
  OPKG_OUT=$(on_router "$OPKG" "$@" 2>&1) || OPKG_STATUS=$?
  printf '%s\n' "$OPKG_OUT" | sed 's/^/    opkg: /'
}
status_entry() {
  sed -n '/^Package: pelmora$/,/^$/p' "$STATUS"
}
status_field() {
  status_entry | sed -n "s/^$1: //p"
}
assert_not_installed() {
  [[ -z $(status_entry) ]] || fail "$1: the status file has an entry for pelmora"
  local left
  # opkg leaves the directories: on the router they are Entware's own.
  left=$(find /opt/sbin /opt/etc/init.d/S99pelmora "$CONF" "$CONF-opkg" /opt/etc/ndm /opt/lib/pelmora \
    /opt/lib/opkg/info/pelmora.* ! -type d 2>/dev/null || true)
  [[ -z $left ]] || fail "$1: files left: $left"
}

# The router's tools (tests/e2e/entware.sh), first in the search path of opkg and of the
# package's scripts (as the router's shell gives it).
entware_tools
on_router() {
  PATH="/opt/bin:$PATH" "$@"
}

step "an ar archive of the same members is refused"
members=$WORK/members
mkdir -p "$members"
tar -xzf "$IPK" -C "$members"
(cd "$members" && ar -rcD "$WORK/ar.ipk" debian-binary control.tar.gz data.tar.gz)
declare_installed ipset iptables ca-bundle
run_opkg install "$WORK/ar.ipk"
# opkg answers "Malformed package file" (status 255), or, as often with a package this large,
# dies of SIGSEGV (status 139): its thread that feeds the file to gzip still reads it when the
# failed gzip has made opkg close it (libbb/gzip.c). Either way nothing may be installed.
case $OPKG_STATUS in
  255) grep -q "Malformed package file" <<<"$OPKG_OUT" || fail "opkg refused the ar archive without calling it malformed" ;;
  139) ;;
  *) fail "opkg exit status for the ar archive: $OPKG_STATUS (255, or 139 for its crash, expected)" ;;
esac
assert_not_installed "after the ar archive"

step "missing Depends are refused"
for missing in ipset iptables ca-bundle; do
  present=()
  for package in ipset iptables ca-bundle; do [[ $package == "$missing" ]] || present+=("$package"); done
  declare_installed "${present[@]}"
  run_opkg install "$IPK"
  ((OPKG_STATUS != 0)) || fail "installed without $missing"
  grep -q "cannot find dependency $missing " <<<"$OPKG_OUT" || fail "opkg did not name the missing $missing"
  assert_not_installed "without $missing"
done

step "install"
declare_installed ipset iptables ca-bundle
write_two_policy_lists
run_opkg install "$IPK"
assert_text "opkg exit status for the install" 0 "$OPKG_STATUS"
assert_text "password lines" 1 "$(grep -c "^$PASSWORD_LINE" <<<"$OPKG_OUT" || true)"
PASSWORD=$(sed -n "s/^$PASSWORD_LINE//p" <<<"$OPKG_OUT")
assert_text "password file" "$(printf '%s' "$PASSWORD" | base64 -w 0)" "$(cat "$PASSWORD_FILE")"
assert_text "password file mode" 600 "$(stat -c %a "$PASSWORD_FILE")"
assert_text "status: version" "$VERSION" "$(status_field Version)"
assert_text "status: state" "install user installed" "$(status_field Status)"
assert_text "status: conffiles" " $CONF $(sha256sum <"$CONF" | cut -d ' ' -f 1)" \
  "$(status_entry | sed -n '/^Conffiles:$/,/^[^ ]/s/^ /&/p')"
FILES=(/opt/sbin/pelmora "$INIT" "$CONF" /opt/etc/ndm/netfilter.d/100-pelmora.sh /opt/lib/pelmora/pid-file.sh)
assert_text "installed files" "$(lines "755 0:0 ${FILES[0]}" "755 0:0 ${FILES[1]}" "644 0:0 ${FILES[2]}" "755 0:0 ${FILES[3]}" "644 0:0 ${FILES[4]}")" \
  "$(stat -c '%a %u:%g %n' "${FILES[@]}")"
assert_text "opkg's file list" "$(printf '%s\n' "${FILES[@]}" | sort)" \
  "$(cut -f 1 /opt/lib/opkg/info/pelmora.list | sort)"
# opkg reads Installed-Size as bytes (it checks the free space of /opt with it).
assert_text "Installed-Size: the bytes of the installed files" \
  "$(stat -c %s "${FILES[@]}" | awk '{ total += $1 } END { print total }')" \
  "$(tar -xzOf "$members/control.tar.gz" ./control | sed -n 's/^Installed-Size: //p')"
cmp -s "$PELMORA" /opt/sbin/pelmora || fail "/opt/sbin/pelmora is not the packed executable"
[[ ! -e $PID_FILE ]] || fail "the install started the service"

step "start through the installed init script"
: >"$WORK/stdout"
started_ms=$(($(date +%s%N) / 1000000))
output=$(on_router "$INIT" start)
step "the init script's start took $(($(date +%s%N) / 1000000 - started_ms)) ms (until done)"
assert_text "start" " Starting Pelmora... done." "$output"
SERVICE_PID=$(cat "$PID_FILE")
assert_text "the service's name" pelmora "$(cat "/proc/$SERVICE_PID/comm")"
# "done" comes once the start-up has finished, not when the PID file appears: the router is
# set up and AdGuard Home runs again at once.
assert_chain_any_order iptables "PolicyA=$(router_mark PolicyA)" "PolicyB=$(router_mark PolicyB)"
assert_chain_any_order ip6tables "PolicyAv6=$(router_mark PolicyA)" "PolicyBv6=$(router_mark PolicyB)"
assert_text "PolicyB's members" "${STATIC_MEMBERS[PolicyB]}" "$(set_members PolicyB)"
adguard_alive || fail "AdGuard Home is not running after the start"
wait_until 5 "the start-up's last line in the system log" console_has_line "Приложение успешно запущено"

step "upgrade to $NEXT_VERSION while the service runs, with ENABLED=no in $CONF"
cp "$CONF" "$WORK/pelmora.conf.packaged"
sed -i 's/^ENABLED=yes$/ENABLED=no/' "$CONF"
grep -qx 'ENABLED=no' "$CONF" || fail "$CONF has no line ENABLED=yes to edit"
cp "$CONF" "$WORK/pelmora.conf.edited"
cp "$PASSWORD_FILE" "$WORK/password.saved"
run_opkg install "$NEW_IPK"
assert_text "opkg exit status for the upgrade" 0 "$OPKG_STATUS"
assert_text "status: version after the upgrade" "$NEXT_VERSION" "$(status_field Version)"
cmp -s "$WORK/pelmora.conf.edited" "$CONF" || fail "the upgrade did not keep the edited $CONF"
cmp -s "$WORK/pelmora.conf.packaged" "$CONF-opkg" || fail "the package's $CONF is not beside it as $CONF-opkg"
cmp -s "$WORK/password.saved" "$PASSWORD_FILE" || fail "the upgrade changed the password file"
if grep -q "^$PASSWORD_LINE" <<<"$OPKG_OUT"; then fail "the upgrade printed a new password"; fi
# The upgrade restarts the service: the stop runs its cleanup, the start obeys ENABLED=no.
wait_until 15 "the old service to end" eval '! service_running'
[[ ! -e $PID_FILE ]] || fail "a PID file is left after the restart: $(cat "$PID_FILE")"
grep -qF "is disabled (ENABLED=no in $CONF)" <<<"$OPKG_OUT" || fail "the restart did not report ENABLED=no"
console_has_line "Cleanup завершен. AdGuard продолжает работать." || fail "the upgrade's stop ran no cleanup"
assert_text "iptables mangle PREROUTING after the upgrade" "$(lines "$CHAIN_POLICY_LINE" "$GLOBAL_RESTORE_RULE")" \
  "$(chain iptables)"
SERVICE_PID=

step "start again with the package's settings, then remove"
mv "$CONF-opkg" "$CONF"
: >"$WORK/stdout"
assert_text "start" " Starting Pelmora... done." "$(on_router "$INIT" start)"
SERVICE_PID=$(cat "$PID_FILE")
cmp -s "$PELMORA" /opt/sbin/pelmora || fail "/opt/sbin/pelmora is not the upgraded executable"
run_opkg remove pelmora
assert_text "opkg exit status for the removal" 0 "$OPKG_STATUS"
service_running && fail "the service still runs after the removal"
SERVICE_PID=
assert_text "last console lines" "$(lines "${CLEANUP_LINES[@]}")" \
  "$(console_log | tail -n ${#CLEANUP_LINES[@]})"
assert_cleaned_up
adguard_alive || fail "AdGuard Home is not running after the removal"
# The settings file was the package's own again: opkg deletes it with the package.
assert_not_installed "after the removal"
[[ -e $PASSWORD_FILE ]] || fail "the removal deleted the password file"
