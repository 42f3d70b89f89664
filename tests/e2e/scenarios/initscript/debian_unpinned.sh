# shellcheck shell=bash
# The scenario of InitScriptE2eTest.DebianScriptRunsUnpinnedWithoutCoresOrWithoutTaskset, run by tests/e2e/sandbox.sh.

# One notation throughout: taskset prints "0,1" where the kernel's list says "0-1".
cpus_of() { awk '/^Cpus_allowed_list/ {print $2}' "/proc/$1/status"; }
all=$(cpus_of $$)
# Where numactl is missing, a stand-in that drops its options keeps the numactl branch in use.
if ! numactl --interleave=all ls / >/dev/null 2>&1; then
  printf '#!/bin/sh\nshift\nexec "$@"\n' >/usr/local/bin/numactl
  chmod 0755 /usr/local/bin/numactl
fi
# No cores: taskset stays out even though it is installed.
"$BIN/initscript_writer" debian orvos r1 "$DL/bin/orvos" /etc/orvodb/orvos-r1.conf - /etc/init.d
: >/etc/orvodb/orvos-r1.conf
expect_eq "start r1" "$(status_of sh /etc/init.d/orvos-r1 start)" 0
pid=$(cat /var/run/orvos-r1.pid)
expect_eq "r1 affinity" "$(cpus_of "$pid")" "$all"
expect_eq "r1 command line" "$(tr '\0' ' ' <"/proc/$pid/cmdline")" "$DL/bin/orvos --config /etc/orvodb/orvos-r1.conf "
expect_eq "stop r1" "$(status_of sh /etc/init.d/orvos-r1 stop)" 0
wait_gone "$pid" || fail "r1 survived stop"
# Cores, but no taskset on this host: numactl alone starts the server.
"$BIN/initscript_writer" debian orvod db1 "$DL/bin/orvod" /etc/orvodb/orvod-db1.conf "$(last_cpu)" /etc/init.d
: >/etc/orvodb/orvod-db1.conf
rm /usr/bin/taskset
expect_eq "start db1" "$(status_of sh /etc/init.d/orvod-db1 start)" 0
pid=$(cat /var/run/orvod-db1.pid)
expect_eq "db1 affinity" "$(cpus_of "$pid")" "$all"
expect_eq "db1 command line" "$(tr '\0' ' ' <"/proc/$pid/cmdline")" "$DL/bin/orvod --config /etc/orvodb/orvod-db1.conf "
expect_eq "stop db1" "$(status_of sh /etc/init.d/orvod-db1 stop)" 0
