#!/usr/bin/env bash
# The Debian package as an operator gets it: its control data and lintian's verdict, then its
# files unpacked into a temporary root (dpkg -x, the machine's own packages untouched) and the
# installed programs run from there: --version, the window off screen, and the control server
# without a window serving a virtual matrix over TCP.
# The package is also installed, removed and purged with dpkg into a throw-away root, to check
# its conffile, what its maintainer scripts do to the server's unit, and the service's token
# file; the scripts' stopping and restarting runs in a mount namespace of its own against a
# systemctl that only records.
# Usage: installed_package_test.sh PACKAGE_DIR VERSION   (scripts/package.sh makes the package)
set -euo pipefail
package_dir=$1
version=$2

fail() { echo "FAIL: $*" >&2; exit 1; }

shopt -s nullglob
debs=("$package_dir"/ostrel_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one ostrel_*.deb in $package_dir (run scripts/package.sh)"
deb=${debs[0]}
echo "package: $deb"

# Control data: the version, and Depends computed from the binaries, not only written by hand.
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libqt6core6 libqt6widgets6 libqt6network6 libqt6serialport6 \
  libqt6websockets6 qt6-qpa-plugins libqt6sql6-sqlite; do
  entry="[, ]$lib[ ,]"
  [[ ",$depends," =~ $entry ]] || fail "Depends lacks $lib"
done
# The maintainer scripts that look after the server's unit, and no others.
control_files=$(dpkg-deb --ctrl-tarfile "$deb" | tar -tv)
for script in postinst prerm postrm; do
  grep -qE "^-rwxr-xr-x .* \./$script\$" <<<"$control_files" || fail "the package lacks an executable $script"
done
! grep -q '\./preinst$' <<<"$control_files" || fail "the package has a preinst script"

lintian_status=0
report=$(lintian --fail-on error "$deb" 2>&1) || lintian_status=$?
echo "lintian: $(grep -v 'running with root privileges' <<<"$report" || echo "no tags")"
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors"

work=$(mktemp -d)
matrix_pid="" server_pid="" window_pid=""
cleanup() {
  for pid in $window_pid $server_pid $matrix_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
root=$work/root
dpkg -x "$deb" "$root"

for file in usr/bin/ostrel usr/bin/ostrel-vmatrix usr/share/applications/ostrel.desktop \
  usr/share/icons/hicolor/scalable/apps/ostrel.svg usr/share/icons/hicolor/48x48/apps/ostrel.png \
  usr/share/man/man1/ostrel.1.gz usr/share/man/man1/ostrel-vmatrix.1.gz \
  usr/share/doc/ostrel/README.md usr/share/doc/ostrel/changelog.gz usr/share/doc/ostrel/copyright \
  usr/share/ostrel/Help.txt usr/share/ostrel/Help_en.txt \
  lib/systemd/system/ostrel-server.service lib/systemd/system/ostrel-server@.service \
  lib/systemd/system/ostrel-vmatrix@.service etc/default/ostrel-server; do
  [ -f "$root/$file" ] || fail "the package lacks /$file"
done
# The help is GBK text, as the page 说明 reads it.
for help in Help.txt Help_en.txt; do
  iconv -f GBK -t UTF-8 "$root/usr/share/ostrel/$help" >/dev/null || fail "$help is not GBK text"
done
desktop-file-validate "$root/usr/share/applications/ostrel.desktop" || fail "desktop entry"
grep -q "^ExecStart=/usr/bin/ostrel --server" "$root/lib/systemd/system/ostrel-server.service" ||
  fail "the unit does not start the installed program"
# The unit parses: every key and section known to this systemd (where it is installed; what
# it says about the binary and the manual outside the temporary root is not the unit's fault).
if command -v systemd-analyze >/dev/null; then
  complaints=$(systemd-analyze verify "$root/lib/systemd/system/ostrel-server.service" 2>&1 |
    grep -Ei 'unknown|invalid|failed to parse|ignoring' || true)
  [ -z "$complaints" ] || fail "ostrel-server.service: $complaints"
  # A template is verified through an instance of it.
  for template in ostrel-server@ ostrel-vmatrix@; do
    instance="$root/lib/systemd/system/${template}check.service"
    cp "$root/lib/systemd/system/$template.service" "$instance"
    complaints=$(systemd-analyze verify "$instance" 2>&1 |
      grep -Ei 'unknown|invalid|failed to parse|ignoring' || true)
    rm -f "$instance"
    [ -z "$complaints" ] || fail "$template.service: $complaints"
  done
else
  echo "systemd-analyze is not installed: the units' syntax is not verified" >&2
fi
# What the service is told while it runs goes to a state directory of its own, since it may not
# write its settings; an instance has its own.
grep -qx "StateDirectory=ostrel" "$root/lib/systemd/system/ostrel-server.service" ||
  fail "the unit has no state directory"
grep -qx "StateDirectory=ostrel/%i" "$root/lib/systemd/system/ostrel-server@.service" ||
  fail "the template has no state directory of the instance's own"
# The virtual matrix's terminal where the server looks, in the group the server is in.
grep -q -- "--link /run/ostrel/vmatrix-%i/tty --group dialout --mode 0660" \
  "$root/lib/systemd/system/ostrel-vmatrix@.service" || fail "the virtual matrix's terminal"
grep -qx "RuntimeDirectory=ostrel/vmatrix-%i" "$root/lib/systemd/system/ostrel-vmatrix@.service" ||
  fail "the virtual matrix's folder under /run/ostrel"
grep -q "^EnvironmentFile=-/etc/default/ostrel-server-%i" \
  "$root/lib/systemd/system/ostrel-server@.service" || fail "the template unit's options file"
# The manual pages format without complaint.
for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

# dpkg on a throw-away root of its own (--force-depends: that root has no libraries; the
# maintainer scripts run outside it with DPKG_ROOT naming it, as debhelper's snippets allow). The
# service's options are a conffile, so an operator's edit survives a reinstall and a removal, and
# only a purge takes it away. The unit: not enabled by the installation; enabled by the operator;
# masked by a removal, which remembers the enabling for the next installation; forgotten by a
# purge, with the token file the service made and nothing else of /etc/ostrel.
dpkg_root=$work/dpkg-root
mkdir -p "$dpkg_root/var/lib/dpkg/info" "$dpkg_root/var/lib/dpkg/updates"
touch "$dpkg_root/var/lib/dpkg/status"
in_root() {
  dpkg --root="$dpkg_root" --log=/dev/null --force-depends --force-script-chrootless "$@" \
    >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out" >&2; return 1; }
}
state() { dpkg-query --root="$dpkg_root" -W -f='${Status}' ostrel 2>/dev/null || true; }
options=$dpkg_root/etc/default/ostrel-server
wanted=$dpkg_root/etc/systemd/system/multi-user.target.wants/ostrel-server.service
wanted_instance=$dpkg_root/etc/systemd/system/multi-user.target.wants/ostrel-server@hall-b.service
mask=$dpkg_root/etc/systemd/system/ostrel-server.service
template_mask=$dpkg_root/etc/systemd/system/ostrel-server@.service
helper_state=$dpkg_root/var/lib/systemd/deb-systemd-helper-enabled/ostrel-server.service.dsh-also
config=$dpkg_root/etc/ostrel
token_file=$config/web-token
masked() { [ "$(readlink "$mask" 2>/dev/null)" = /dev/null ]; }
template_masked() { [ "$(readlink "$template_mask" 2>/dev/null)" = /dev/null ]; }

in_root -i "$deb" || fail "dpkg -i into a throw-away root"
[ "$(state)" = "install ok installed" ] || fail "after dpkg -i: $(state)"
[ ! -e "$wanted" ] && [ ! -L "$wanted" ] || fail "the installation enabled the server"
! masked || fail "the installation masked the server"
[ -f "$helper_state" ] || fail "the installation left deb-systemd-helper no record of the unit"
# The operator enables it, and an instance of the template, with the links systemctl enable makes.
mkdir -p "$(dirname "$wanted")"
ln -s /lib/systemd/system/ostrel-server.service "$wanted"
ln -s /lib/systemd/system/ostrel-server@.service "$wanted_instance"

# The service's first start with --http, as its unit runs it as root before the server: a token
# in /etc/ostrel/web-token for root's eyes only, its digest in the settings the service reads,
# one line saying where; the next start keeps it.
prepare_token() {
  env XDG_CONFIG_HOME="$config" "$dpkg_root/usr/bin/ostrel" --server --http 8080 \
    --http-token-file "$token_file" 2>"$work/token.err"
}
# An instance keeps its own, as its unit runs the same step.
grep -q -- "^ExecStartPre=+/usr/bin/ostrel --server \$OSTREL_OPTIONS --http-token-file /etc/ostrel/%i/web-token --instance %i\$" \
  "$dpkg_root/lib/systemd/system/ostrel-server@.service" || fail "the template makes no token"
env XDG_CONFIG_HOME="$config/hall-b" "$dpkg_root/usr/bin/ostrel" --server --http 8081 \
  --http-token-file "$config/hall-b/web-token" 2>"$work/token.err" ||
  fail "an instance's token step: $(cat "$work/token.err")"
[ "$(stat -c '%a' "$config/hall-b/web-token")" = 600 ] || fail "the instance's token file"
umask_before=$(umask)
umask 022 # systemd's own
prepare_token || fail "the service's token step: $(cat "$work/token.err")"
[ "$(stat -c '%a %U' "$token_file")" = "600 root" ] ||
  fail "the token file is $(stat -c '%a %U' "$token_file")"
[ "$(grep -c "new browser panel token in $token_file, readable by root only" "$work/token.err")" = 1 ] ||
  fail "no line says where the token is: $(cat "$work/token.err")"
token=$(cat "$token_file")
[ ${#token} -eq 43 ] || fail "the token file holds '$token'"
! grep -qF "$token" "$work/token.err" || fail "the token itself was logged"
settings=$config/Pelmora/Korvane.conf
digest=$(printf '%s' "$token" | openssl dgst -sha256 -binary | basenc --base64url | tr -d '=')
grep -qx "TokenDigest=$digest" "$settings" || fail "the settings lack the token's digest"
! grep -qF "$token" "$settings" || fail "the settings hold the token itself"
# The service runs as a user of its own: it reads the settings, never the token file.
[ "$(stat -c '%a' "$settings")" = 644 ] || fail "the settings file is $(stat -c '%a' "$settings")"
prepare_token || fail "the token step, again: $(cat "$work/token.err")"
[ "$(cat "$token_file")" = "$token" ] || fail "a second start made another token"
! grep -q "token" "$work/token.err" || fail "a second start said: $(cat "$work/token.err")"
umask "$umask_before"

echo 'OSTREL_OPTIONS="--baud 19200"' >>"$options"
in_root -i "$deb" || fail "reinstalling"
grep -q -- '--baud 19200' "$options" || fail "a reinstall replaced the operator's options"
[ -L "$wanted" ] && ! masked && [ -L "$wanted_instance" ] && ! template_masked ||
  fail "a reinstall changed the operator's enabling"
in_root -r ostrel || fail "dpkg -r"
[ "$(state)" = "deinstall ok config-files" ] || fail "after dpkg -r: $(state)"
[ ! -e "$dpkg_root/usr/bin/ostrel" ] || fail "dpkg -r left the program"
grep -q -- '--baud 19200' "$options" || fail "dpkg -r took the operator's options"
masked && template_masked || fail "dpkg -r left the server's units startable"
[ -f "$token_file" ] || fail "dpkg -r took the token"
in_root -i "$deb" || fail "installing again after dpkg -r"
! masked && ! template_masked && [ -L "$wanted" ] ||
  fail "installing again did not enable the server again"
in_root -r ostrel || fail "dpkg -r, again"
# What the services kept (with a user of their own, in private/ behind a link) goes with a purge;
# an instance's options, written by the administrator, stay.
mkdir -p "$dpkg_root/var/lib/private/ostrel/hall-b"
ln -s private/ostrel "$dpkg_root/var/lib/ostrel"
echo '[locks]' >"$dpkg_root/var/lib/private/ostrel/hall-b/settings.conf"
instance_options=$dpkg_root/etc/default/ostrel-server-hall-b
echo 'OSTREL_OPTIONS="--port 64711"' >"$instance_options"
in_root -P ostrel || fail "dpkg -P"
[ ! -e "$dpkg_root/var/lib/ostrel" ] && [ ! -L "$dpkg_root/var/lib/ostrel" ] &&
  [ ! -e "$dpkg_root/var/lib/private/ostrel" ] || fail "dpkg -P left the services' state"
[ -f "$instance_options" ] || fail "dpkg -P took an instance's option file"
[ ! -e "$options" ] || fail "dpkg -P left the options file"
! masked && ! template_masked && [ ! -L "$wanted" ] && [ ! -L "$wanted_instance" ] ||
  fail "dpkg -P left links of the units"
[ ! -e "$helper_state" ] || fail "dpkg -P left deb-systemd-helper's record"
[ ! -e "$token_file" ] && [ ! -e "$config/hall-b/web-token" ] || fail "dpkg -P left a token file"
[ -f "$settings" ] && [ -f "$config/hall-b/Pelmora/Korvane.conf" ] ||
  fail "dpkg -P took a service's settings file"

# Stopping and restarting, which systemd alone does: the scripts run where /run/systemd/system
# exists (a mount namespace of their own), with deb-systemd-invoke, deb-systemd-helper and
# systemctl that only record their arguments.
if unshare --mount true 2>/dev/null; then
  scripts=$work/scripts fake=$work/fake
  mkdir -p "$scripts" "$fake"
  dpkg-deb --ctrl-tarfile "$deb" | tar -x -C "$scripts" ./postinst ./prerm ./postrm
  # The helper's questions are answered as on a machine that never had the package.
  for tool in deb-systemd-invoke deb-systemd-helper systemctl; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$fake" >"$fake/$tool"
    chmod +x "$fake/$tool"
  done
  echo 'case "$*" in *debian-installed* | *was-enabled*) exit 1 ;; esac' >>"$fake/deb-systemd-helper"
  run_script() {
    : >"$fake/calls"
    unshare --mount sh -c 'mount -t tmpfs none /run && mkdir -p /run/systemd/system && exec "$@"' \
      sh env -u DPKG_ROOT PATH="$fake:$PATH" sh "$scripts/$1" "${@:2}" ||
      fail "$1 ${*:2} ended with $?"
  }
  run_script prerm remove
  grep -qx "deb-systemd-invoke stop ostrel-server.service ostrel-server@\*.service" "$fake/calls" ||
    fail "prerm remove did not stop the server and its instances: $(cat "$fake/calls")"
  run_script prerm upgrade 2.1.0
  ! grep -q stop "$fake/calls" || fail "prerm upgrade stopped the server"
  run_script postinst configure 2.0.0
  grep -qx "deb-systemd-invoke try-restart ostrel-server.service ostrel-server@\*.service" "$fake/calls" ||
    fail "an upgrade did not restart a running server: $(cat "$fake/calls")"
  run_script postinst configure
  ! grep -q "deb-systemd-invoke" "$fake/calls" || fail "a first installation started the server"
  ! grep -qE "helper enable|systemctl (enable|start)" "$fake/calls" ||
    fail "a first installation enabled the server: $(cat "$fake/calls")"
  run_script postrm remove
  grep -qx "systemctl --system daemon-reload" "$fake/calls" ||
    fail "postrm remove did not reload systemd: $(cat "$fake/calls")"
  echo "maintainer scripts: stop on removal, restart on upgrade, nothing on a first installation"
else
  echo "maintainer scripts: stopping not checked (no mount namespace here; run as root)"
fi

out=$("$root/usr/bin/ostrel" --version)
[ "$out" = "ostrel $version" ] || fail "ostrel --version printed '$out'"
echo "installed: $out"

# The window, off screen: the installed program finds its Qt plugins, starts, and on SIGTERM
# closes as the operator would, storing its settings.
env -C "$work" QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/window-config" XDG_STATE_HOME="$work/state" \
  "$root/usr/bin/ostrel" 2>"$work/window.err" &
window_pid=$!
deadline=$((SECONDS + 30))
# Ready once it catches SIGTERM (bit 15 of the caught-signal mask).
until caught=$(awk '/^SigCgt:/ {print $2}' "/proc/$window_pid/status" 2>/dev/null) &&
  (((0x${caught:-0} >> 14) & 1)); do
  kill -0 "$window_pid" 2>/dev/null || fail "the window ended: $(cat "$work/window.err")"
  [ $SECONDS -lt $deadline ] || fail "the window did not start: $(cat "$work/window.err")"
  sleep 0.05
done
kill -TERM "$window_pid"
status=0
wait "$window_pid" || status=$?
window_pid=""
[ "$status" -eq 0 ] || fail "the window ended with status $status: $(cat "$work/window.err")"
grep -q '^SystemData=' "$work/window-config/Pelmora/Korvane.conf" ||
  fail "the window stored no settings"
echo "installed window: started and closed"

# Waits until FILE has a line matching PATTERN, or PID has ended, for at most SECONDS.
wait_for_line() {
  local file=$1 pattern=$2 pid=$3 seconds=$4
  local deadline=$((SECONDS + seconds))
  until grep -q -- "$pattern" "$file" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || return 1
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

# The virtual matrix on a pseudo-terminal, reached as COM1 of a profile of its own.
"$root/usr/bin/ostrel-vmatrix" --model VGA-8x4 --id B --link "$work/vmatrix" --verbose \
  >"$work/matrix.out" 2>"$work/matrix.err" &
matrix_pid=$!
wait_for_line "$work/matrix.out" /dev/ "$matrix_pid" 20 || fail "the virtual matrix did not start"
mkdir -p "$work/config/Pelmora"
printf '[ports]\nCOM1=%s\n' "$work/vmatrix" >"$work/config/Pelmora/Korvane.conf"

env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_CONFIG_HOME="$work/config" \
  OSTREL_SERVER_PORT=0 "$root/usr/bin/ostrel" --server 2>"$work/server.err" &
server_pid=$!
wait_for_line "$work/server.err" "TCP port [0-9]" "$server_pid" 30 ||
  fail "the server did not start: $(cat "$work/server.err")"
port=$(grep -o 'TCP port [0-9]*' "$work/server.err" | head -n1 | grep -o '[0-9]*$')

# Each request reaches the matrix; the answer is the matrix's last text, so the second request
# brings back the model the first one asked for.
request() { printf '%s' "$1" | socat -t 5 - "TCP:127.0.0.1:$port"; }
request '*?!' >/dev/null
wait_for_line "$work/matrix.err" "model query" "$matrix_pid" 10 ||
  fail "the request did not reach the matrix: $(cat "$work/server.err")"
wait_for_line "$work/server.err" "received.*B:VGA-8x4" "$server_pid" 10 ||
  fail "the server did not receive the matrix's answer: $(cat "$work/server.err")"
answer=$(request '?' | tr -d '\r\n')
[ "$answer" = "B:VGA-8x4" ] || fail "the second request was answered '$answer'"
echo "server answered: $answer"

kill -TERM "$server_pid"
status=0
wait "$server_pid" || status=$?
server_pid=""
[ "$status" -eq 0 ] || fail "the server ended with status $status on SIGTERM"
grep -q 'request, 3 bytes: \*?!' "$work/server.err" || fail "no request line: $(cat "$work/server.err")"
echo "PASS"
