# shellcheck shell=bash
# Sourced by the Debian scenarios of this directory: writes the script of data server db1 with
# the writer and the server's configuration file.
core=$(last_cpu)
"$BIN/initscript_writer" debian orvod db1 "$DL/bin/orvod" /etc/orvodb/orvod-db1.conf "$core" /etc/init.d
printf 'net:\n  port: 27017\n' >/etc/orvodb/orvod-db1.conf
# shellcheck disable=SC2034 # read by the scenarios that source this file
script=/etc/init.d/orvod-db1
