# shellcheck shell=bash
# Sourced by the Red Hat scenarios of this directory that take on a running server: writes
# the script of data server db1 with the writer and a configuration whose server forks and
# keeps its pid file, starts it, and defines as_orvod.
"$BIN/initscript_writer" redhat orvod db1 "$DL/bin/orvod" /etc/orvodb/orvod-db1.conf - /etc/init.d
printf 'processManagement:\n  fork: true\n  pidFilePath: /var/run/orvodb/orvod-db1.pid\n' >/etc/orvodb/orvod-db1.conf
# shellcheck disable=SC2034 # read by the scenarios that source this file
script=/etc/init.d/orvod-db1
expect_eq "start" "$(status_of "$script" start)" 0
pid=$(cat /var/run/orvodb/orvod-db1.pid)
alive "$pid" || fail "no server runs under pid $pid"

# as_orvod COMMAND...: runs it as orvod.
as_orvod() { setpriv --reuid=orvod --regid=orvod --clear-groups "$@"; }
