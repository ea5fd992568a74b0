#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Debian package as dpkg-buildpackage made it (scripts/package.sh): its
# control data and dependencies, its files and their modes, the places it
# owns, its configuration files, maintainer scripts that enable the drop-in
# folder's timer and nothing else and clean up on purge only, a hardened binary, a manual page compressed without
# a time stamp; then, unpacked, what it ships is run: the program, the manual
# page, the completion, the schedule and the service's command line under the
# unit's own capabilities; last, its whole life in a copy-on-write view of
# this machine (installed with the drop-in timer enabled, the drop-in
# service and an instance run, removed, purged) with nothing of it left after
# purge. The real system is never installed to.
# Usage: debian_package_test.sh DEB
set -uo pipefail

deb=$(readlink -f "${1:?usage: debian_package_test.sh DEB}")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"
needs dpkg-deb dpkg readelf

# --- control data ---------------------------------------------------------------
info=$(dpkg-deb -I "$deb")
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == tez-log-rotation ]] && pass || fail "Package is '$(field Package)'"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] && pass || fail "Architecture is '$(field Architecture)'"
[[ $(field Section) == admin && $(field Priority) == optional ]] && pass || fail "Section/Priority"
maintainer=$(field Maintainer)
[[ $maintainer =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ && $maintainer != *.invalid* ]] && pass ||
  fail "Maintainer is no name and address: $maintainer"
[[ $(field Description) == "compress and delete old log files by age"* ]] && pass || fail "Description: $(field Description)"
[[ $(basename "$deb") == "tez-log-rotation_$(field Version)_$(field Architecture).deb" ]] && pass ||
  fail "file name $(basename "$deb")"

# Depends names the package of every shared library the binary needs.
depends=$(field Depends)
depend_names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//' | sed '/^$/d')
depends_on() { grep -qx -- "$1" <<<"$depend_names"; }
dpkg-deb -x "$deb" "$work/root"
binary=$work/root/usr/bin/tez-log-rotation
package_of() {  # the installed package that ships the library file $1
  local path=$1 owner candidate
  for candidate in "$path" "${path#/usr}" "/usr$path" "$(readlink -f "$path")" "/usr$(readlink -f "$path")"; do
    owner=$(dpkg -S "$candidate" 2>/dev/null | head -1) && [[ -n $owner ]] && { echo "${owner%%:*}"; return; }
  done
  echo "?"
}
needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[[ -n $needed ]] && pass || fail "readelf lists no NEEDED library"
for library in $needed; do
  path=$(ldd "$binary" | awk -v lib="$library" '$1 == lib { print $3 }')
  if [[ -z $path || $path == "not" ]]; then fail "$library is not found on this machine"; continue; fi
  owner=$(package_of "$path")
  if depends_on "$owner"; then pass; else fail "Depends '$depends' lacks $owner (for $library)"; fi
done

# --- hardening (dpkg-buildflags) --------------------------------------------------
dynamic=$(readelf -d "$binary")
headers=$(readelf -lW "$binary")
symbols=$(readelf --dyn-syms -W "$binary")
grep -q 'BIND_NOW\|FLAGS_1.*NOW' <<<"$dynamic" && pass || fail "not linked with -z now"
grep -q 'GNU_RELRO' <<<"$headers" && pass || fail "no RELRO segment"
grep -q 'FLAGS_1.*PIE' <<<"$dynamic" && pass || fail "not a position-independent executable"
grep -q '__stack_chk_fail' <<<"$symbols" && pass || fail "no stack protector"
grep -q '_chk@' <<<"$symbols" && pass || fail "no fortified function (_FORTIFY_SOURCE)"

# --- files, modes and owned places ------------------------------------------------
contents=$(dpkg-deb -c "$deb")
expect_entry() {  # path inside the package, expected mode
  local line
  line=$(awk -v p="./$1" '$6 == p || $6 == p "/"' <<<"$contents")
  if [[ -z $line ]]; then fail "the package lacks /$1"; return; fi
  [[ ${line%% *} == "$2" ]] && pass || fail "/$1 has mode ${line%% *}, not $2"
}
expect_entry usr/bin/tez-log-rotation -rwxr-xr-x
expect_entry usr/share/man/man1/tez-log-rotation.1.gz -rw-r--r--
expect_entry usr/share/man/man5/tez-log-rotation.json.5.gz -rw-r--r--
expect_entry usr/share/bash-completion/completions/tez-log-rotation -rw-r--r--
expect_entry usr/share/doc/tez-log-rotation/copyright -rw-r--r--
expect_entry usr/share/doc/tez-log-rotation/changelog.gz -rw-r--r--
expect_entry usr/share/doc/tez-log-rotation/examples/tez-log-rotation.json -rw-r--r--
expect_entry usr/share/doc/tez-log-rotation/examples/central-log-server.json -rw-r--r--
expect_entry usr/share/doc/tez-log-rotation/report.schema.json -rw-r--r--
expect_entry lib/systemd/system/tez-log-rotation@.service -rw-r--r--
expect_entry lib/systemd/system/tez-log-rotation@.timer -rw-r--r--
expect_entry lib/systemd/system/tez-log-rotation.service -rw-r--r--
expect_entry lib/systemd/system/tez-log-rotation.timer -rw-r--r--
expect_entry etc/cron.d/tez-log-rotation -rw-r--r--
expect_entry etc/tez-log-rotation/README -rw-r--r--
expect_entry etc/tez-log-rotation/conf.d/README -rw-r--r--
for place in etc/tez-log-rotation etc/tez-log-rotation/conf.d var/log/tez-log-rotation var/lib/tez-log-rotation var/lib/prometheus/node-exporter; do
  expect_entry "$place" drwxr-xr-x
done
stray=$(awk '$1 !~ /^d/ { print $6 }' <<<"$contents" |
        grep -v -e '^\./usr/bin/tez-log-rotation$' -e '^\./usr/share/man/man1/tez-log-rotation\.1\.gz$' \
                -e '^\./usr/share/man/man5/tez-log-rotation\.json\.5\.gz$' \
                -e '^\./usr/share/bash-completion/completions/' -e '^\./usr/share/doc/tez-log-rotation/' \
                -e '^\./lib/systemd/system/tez-log-rotation@\?\.\(service\|timer\)$' \
                -e '^\./etc/cron\.d/tez-log-rotation$' -e '^\./etc/tez-log-rotation/README$' \
                -e '^\./etc/tez-log-rotation/conf\.d/README$' \
                -e '^\./usr/share/lintian/overrides/tez-log-rotation$')
[[ -z $stray ]] && pass || fail "unexpected files in the package: $stray"
owners=$(awk '{ print $2 }' <<<"$contents" | sort -u)
[[ $owners == root/root ]] && pass || fail "files not owned by root: $owners"

# A manual page gzipped without a name or time stamp (gzip -n): bytes 4..7
# of the header, the time, are zero, and the name flag (8) is clear.
man_header=$(od -An -tu1 -N8 "$work/root/usr/share/man/man1/tez-log-rotation.1.gz" | tr -s ' ')
read -r _ _ _ flags t0 t1 t2 t3 <<<"$man_header"
[[ $((flags & 8)) == 0 && "$t0$t1$t2$t3" == 0000 ]] && pass || fail "the manual page's gzip header holds a name or time: $man_header"

# --- configuration files and maintainer scripts -------------------------------------
mkdir -p "$work/control"
dpkg-deb -e "$deb" "$work/control"
conffiles=$(cat "$work/control/conffiles" 2>/dev/null)
for conffile in /etc/cron.d/tez-log-rotation /etc/tez-log-rotation/README /etc/tez-log-rotation/conf.d/README; do
  grep -qx "$conffile" <<<"$conffiles" && pass || fail "$conffile is not a configuration file: $conffiles"
done
scripts=$(cat "$work/control"/{preinst,postinst,prerm,postrm} 2>/dev/null)
# Only the drop-in folder's timer is enabled or started, never a template's
# instance nor a service (which would rotate at installation).
starts='deb-systemd-helper (enable|--quiet enable)|systemctl (--system )?(start|enable|restart)|deb-systemd-invoke (start|restart|\$_dh_action)'
others=$(grep -E "$starts" <<<"$scripts" | grep -vE "[ ']tez-log-rotation\.timer'?( |$)")
[[ -z $others ]] && pass || fail "a maintainer script enables or starts another unit: $others"
postinst=$(cat "$work/control/postinst" 2>/dev/null)
grep -qE "deb-systemd-helper enable 'tez-log-rotation\.timer'" <<<"$postinst" && pass ||
  fail "postinst does not enable tez-log-rotation.timer"
grep -qE "deb-systemd-invoke (start|\\\$_dh_action) .*'tez-log-rotation\.timer'" <<<"$postinst" && pass ||
  fail "postinst does not start tez-log-rotation.timer"
prerm=$(cat "$work/control/prerm" 2>/dev/null)
grep -qE 'deb-systemd-invoke stop .*tez-log-rotation\.timer' <<<"$prerm" && pass ||
  fail "prerm does not stop tez-log-rotation.timer on removal"
postrm=$(cat "$work/control/postrm" 2>/dev/null)
purge_part=$(awk '/"\$1" = purge/,/^fi$/' <<<"$postrm")
for place in /etc/tez-log-rotation /var/log/tez-log-rotation /var/lib/tez-log-rotation \
             /var/lib/prometheus/node-exporter/tez-log-rotation-; do
  grep -qF "$place" <<<"$purge_part" || grep -qF "${place%/*}" <<<"$purge_part" && pass ||
    fail "postrm does not remove $place on purge"
done
sh -n "$work/control/postrm" && pass || fail "postrm is no valid sh script"

# --- what it ships works ------------------------------------------------------------
mkdir -p "$work/home" "$work/state"
run_packaged() { env -i PATH=/usr/bin:/bin HOME="$work/home" ProgramData="$work/state" NO_COLOR=1 "$binary" "$@"; }
if ldd "$binary" | grep -q 'not found'; then fail "missing libraries: $(ldd "$binary" | grep 'not found')"; else pass; fi
version_out=$(run_packaged --version 2>&1)
status=$?
[[ $status -eq 0 && $version_out == *"Version: $(field Version)  [build "* ]] && pass ||
  fail "--version (exit $status) does not report the package version $(field Version): $version_out"

show_err=$(run_packaged --config="$work/root/usr/share/doc/tez-log-rotation/examples/tez-log-rotation.json" \
           --LogFilePath="$work/state/show.log" --show-config 2>&1 >"$work/show.out")
status=$?
[[ $status -eq 0 && $show_err != *"Failed to read config file"* ]] && pass ||
  fail "the example configuration does not load (exit $status): $show_err"

bash "$here/manpage_render_test.sh" "$work/root/usr/share/man/man1/tez-log-rotation.1.gz" >"$work/man.log" 2>&1
case $? in
  0) pass ;;
  77) echo "groff is not installed: the packaged manual page is not rendered" ;;
  *) fail "the packaged manual page:"; cat "$work/man.log" ;;
esac
bash "$here/completion_test.sh" "$work/root/usr/share/bash-completion/completions/tez-log-rotation" \
  >"$work/completion.log" 2>&1 && pass || { fail "the packaged completion:"; cat "$work/completion.log"; }

# The units and the cron file as installed, with the packaged program.
mkdir -p "$work/schedule/cron"
cp "$work/root/lib/systemd/system/tez-log-rotation@".{service,timer} "$work/schedule/"
cp "$work/root/lib/systemd/system/tez-log-rotation".{service,timer} "$work/schedule/"
cp "$work/root/etc/cron.d/tez-log-rotation" "$work/schedule/cron/"
bash "$here/schedule_test.sh" "$binary" "$work/schedule" /usr/bin/tez-log-rotation >"$work/schedule.log" 2>&1
case $? in
  0) pass ;;
  77) echo "the schedule is not tried: $(tail -1 "$work/schedule.log")" ;;
  *) fail "the packaged schedule:"; cat "$work/schedule.log" ;;
esac

# The packaged service's command line under the packaged unit's capabilities.
bash "$here/service_capabilities_test.sh" "$binary" "$work/root/lib/systemd/system/tez-log-rotation@.service" \
  >"$work/capabilities.log" 2>&1
case $? in
  0) pass ;;
  77) echo "the unit's capabilities are not tried: $(tail -1 "$work/capabilities.log")" ;;
  *) fail "the packaged unit's capabilities:"; cat "$work/capabilities.log" ;;
esac

# --- installed, enabled, run, removed and purged ----------------------------------
# In a copy-on-write view of this machine (harness.sh): dpkg installs the
# package, an administrator's instance is written, run as its service would
# run it and enabled as `systemctl enable` does it, then dpkg removes and
# purges the package. The maintainer scripts run without systemd: once with
# no /run/systemd/system, as here, and once with the folder there but no
# manager answering, as in a chroot on a systemd machine. Afterwards the
# upper layer holds every change the whole life made to the system: only
# dpkg's own records and the manual pages' index may be among them.
lifecycle=$(cat <<'LIFECYCLE'
set -u
case=$1
export PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive
ok() { echo pass; }
no() { echo "fail [$case] $*"; }
place=/var/cache/tez-package-test
log=$place/dpkg.log
dpkg_step() {
  if dpkg "$@" >"$log" 2>&1; then ok; else no "dpkg $* failed:"; sed 's/^/  /' "$log"; fi
}
status() { dpkg-query -W -f '${Status}' tez-log-rotation 2>/dev/null; }
[[ $case == unreachable ]] && mkdir -p /run/systemd/system

dpkg_step -i "$place/tez-log-rotation.deb"
[[ $(status) == "install ok installed" ]] && ok || no "installed, the status is '$(status)'"
[[ -x /usr/bin/tez-log-rotation && -f /lib/systemd/system/tez-log-rotation@.timer ]] && ok ||
  no "the program or the timer is not installed"
enabled=$(find /etc/systemd/system -name 'tez-log-rotation@*')
[[ -z $enabled ]] && ok || no "the package enabled an instance: $enabled"
# The drop-in folder's timer is enabled by the package, as `systemctl
# enable` would (deb-systemd-helper makes the link without a running
# systemd); its service is started by the timer only.
dropin_link=/etc/systemd/system/timers.target.wants/tez-log-rotation.timer
[[ -L $dropin_link && $(readlink "$dropin_link") == /lib/systemd/system/tez-log-rotation.timer ]] && ok ||
  no "the package did not enable tez-log-rotation.timer: $(ls -l "$dropin_link" 2>&1)"
[[ -d /etc/tez-log-rotation/conf.d && -f /etc/tez-log-rotation/conf.d/README ]] && ok ||
  no "the drop-in folder or its README is not installed"

# A package drops its file into the folder; the drop-in service runs it.
dropin_logs=/srv/tez-package-test/dropin-logs
mkdir -p "$dropin_logs"
head -c 4000 /dev/zero >"$dropin_logs/old.log"
touch -d '10 days ago' "$dropin_logs/old.log"
printf '{ "LogsDir": "%s", "LogFilePath": "/var/log/tez-log-rotation/dropin.log" }\n' "$dropin_logs" >"$place/dropin.json"
install -m 0644 -o root "$place/dropin.json" /etc/tez-log-rotation/conf.d/
# ExecStart= and its continuation lines, however many (one here).
read -ra dropin_command <<<"$(awk '/^ExecStart=/ { on = 1 } on { more = sub(/\\$/, ""); printf "%s ", $0; if (!more) exit }' \
                                /lib/systemd/system/tez-log-rotation.service | sed 's/^ExecStart=//')"
run_output=$("${dropin_command[@]}" 2>&1) && ok || no "the drop-in service's command failed: $run_output"
[[ -f $dropin_logs/old.log.gz && ! -e $dropin_logs/old.log ]] && ok || no "the drop-in run did not compress old.log"
[[ -s /var/log/tez-log-rotation/dropin.log ]] && ok || no "the drop-in run did not write the log its file names"

# What an administrator does for the logs directory of an application.
logs=/srv/tez-package-test/logs
mkdir -p "$logs"
printf 'a line the package must keep\n' >"$logs/app.log"
printf '{ "LogsDir": "%s" }\n' "$logs" >/etc/tez-log-rotation/x.json
unit=/lib/systemd/system/tez-log-rotation@.service
read -ra service_command <<<"$(sed -n '/^ExecStart=/,/[^\\]$/p' "$unit" |
                               sed 's/^ExecStart=//; s/\\$//; s/%i/x/g' | tr '\n' ' ')"
run_output=$("${service_command[@]}" 2>&1) && ok || no "the service's command failed: $run_output"
for made in /var/log/tez-log-rotation/x.log /var/lib/tez-log-rotation/x.json \
            /var/lib/prometheus/node-exporter/tez-log-rotation-x.prom; do
  [[ -f $made ]] && ok || no "the service's run did not write $made"
done
link=/etc/systemd/system/timers.target.wants/tez-log-rotation@x.timer
mkdir -p "${link%/*}"
ln -s /lib/systemd/system/tez-log-rotation@.timer "$link"
made_timers=false
[[ -d /var/lib/systemd/timers ]] || { mkdir -p /var/lib/systemd/timers; made_timers=true; }
stamp=/var/lib/systemd/timers/stamp-tez-log-rotation@x.timer
touch "$stamp"

# Removal keeps the configuration and the administrator's choice of
# instances, so that installing again brings the schedule back.
dpkg_step -r tez-log-rotation
[[ $(status) == "deinstall ok config-files" ]] && ok || no "removed, the status is '$(status)'"
[[ ! -e /usr/bin/tez-log-rotation && ! -e /lib/systemd/system/tez-log-rotation@.timer ]] && ok ||
  no "the program or the timer is still there after removal"
[[ -f /etc/tez-log-rotation/x.json && -L $link ]] && ok ||
  no "removal took the configuration file or the enabled instance's link"

dpkg_step -P tez-log-rotation
[[ -z $(status) ]] && ok || no "purged, the status is '$(status)'"
for gone in "$link" "$stamp" "$dropin_link" /etc/tez-log-rotation /var/log/tez-log-rotation /var/lib/tez-log-rotation \
            /var/lib/prometheus/node-exporter/tez-log-rotation-x.prom; do
  [[ ! -e $gone && ! -L $gone ]] && ok || no "$gone is left after purge"
done
[[ $(cat "$logs/app.log") == "a line the package must keep" ]] && ok || no "purge touched the logs directory"

# The test's own things go, so that what is left is the package's.
rm -rf /srv/tez-package-test
$made_timers && rmdir /var/lib/systemd/timers
rm -rf "$place"
LIFECYCLE
)
for case in none unreachable; do
  upper=$work/scratch-$case
  mkdir -p "$upper/var/cache/tez-package-test"
  cp "$deb" "$upper/var/cache/tez-package-test/tez-log-rotation.deb"
  printf '%s\n' "$lifecycle" >"$upper/var/cache/tez-package-test/lifecycle.sh"
  in_scratch_root "$upper" /bin/bash /var/cache/tez-package-test/lifecycle.sh "$case" >"$work/lifecycle.log" 2>&1
  status=$?
  if ((status == 77)); then
    echo "the package's life is not tried: this machine makes no copy-on-write root"
    break
  fi
  ((status == 0)) && pass || fail "[$case] the life in the scratch root ended with status $status"
  while IFS= read -r line; do
    case $line in
      pass) pass ;;
      fail\ *) fail "${line#fail }" ;;
      *) echo "$line" ;;
    esac
  done <"$work/lifecycle.log"
  # Every change left in the upper layer: a whiteout is a file of the system
  # that was removed, anything else a file or folder added or changed. This
  # machine may hold the package's places from runs of the program before the
  # package came: purge rightly takes those.
  left=$(cd "$upper" && find . -mindepth 1 \
           \( -path ./var/lib/dpkg -o -path ./var/log/dpkg.log -o -path ./var/cache/man \) -prune -o -print |
         while IFS= read -r entry; do
           entry=${entry#./}
           if [[ -c $upper/$entry && $(stat -c %t:%T "$upper/$entry") == 0:0 ]]; then
             case /$entry in
               /etc/tez-log-rotation | /var/log/tez-log-rotation | /var/lib/tez-log-rotation | \
               /var/lib/prometheus/node-exporter/tez-log-rotation-*.prom) ;;
               *) echo "removed /$entry" ;;
             esac
           elif [[ -d $upper/$entry && ! -L $upper/$entry && -d /$entry && ! -L /$entry ]]; then
             :  # a folder of the system, copied up to hold a change beneath it
           else
             echo "left /$entry"
           fi
         done)
  [[ -z $left ]] && pass || fail "[$case] the package's life changed the system:" $'\n'"$left"
done

finish
