# Scenario for tests/e2e/sandbox.sh (run by scripts/run-example): runs initscripttool as root
# on the host db1.test.example, on the example cluster configuration, for the Debian family
# with boot registration, then for the Red Hat family in the same sandbox, and prints what
# each run wrote. Everything happens inside the sandbox's namespaces and overlays; nothing of
# the real machine changes. The tool's debug logs are kept in $WORK, outside the sandbox.
# shellcheck shell=bash
TOOL=$(realpath "$BIN/../../src/initscripttool/initscripttool")
EXAMPLE=$(realpath "$(dirname "$SCENARIO")/cluster-config.json")
# The fake build under the example's download base reports the version the document names.
printf 'db version v3.2.8\ngit version: ed70e33130c977bda0024c125b56d159573dbaf0\n' >"$DL/bin/version.txt"
rm -r /etc/orvodb

# run_tool FAMILY: runs the tool for that family with -boot, showing the command exactly as
# it is run (the tool takes absolute paths only) and where its debug log is kept.
run_tool() {
  local log=$WORK/initscripttool-$1.log rc=0
  set -- "$TOOL" -d "$1" -boot -cluster "$EXAMPLE"
  echo "\$ $*"
  "$@" 2>"$log" | tee "$SBX/out" || rc=$?
  echo "(exit status $rc; the tool's debug log, $(wc -l <"$log") lines, is kept in $log)"
  [ "$rc" = 0 ] || { tail -n 5 "$log"; exit "$rc"; }
}
show_conf() {
  printf '\n===== %s (%s)\n' "$1" "$(stat -c '%A %U:%G' "$1")"
  cat "$1"
}

echo "(The server programs under the example's download base, $DL/bin, are stand-ins: a small"
echo "fake server that answers --version with the document's build and the tool's questions; so is"
echo "chkconfig below. On a real host they are a real build and the system's chkconfig.)"
echo
echo "===== Debian family"
run_tool debian
if grep -q 'start and stop actions are no longer supported' "$SBX/out"; then
  echo "(update-rc.d's warning: this Debian's update-rc.d ignores the start and stop priorities the tool gives it and places the links from the script's LSB header instead: start in runlevels 2-5, stop in 0, 1 and 6, in the order of its Required-Start.)"
fi
for f in /etc/orvodb/*.conf; do show_conf "$f"; done
printf '\n===== init scripts\n'
ls -l /etc/init.d/orvod-*
printf '\n===== boot links\n'
for link in /etc/rc?.d/[SK]*orvod-*; do echo "$link -> $(readlink "$link")"; done
printf '\n===== /etc/init.d/orvod-rs0-a (its first 60 lines)\n'
head -n 60 /etc/init.d/orvod-rs0-a

printf '\n===== Red Hat family (a second run in the same sandbox, replacing the files above)\n'
run_tool redhat
echo "(This Debian sandbox has no chkconfig: a stand-in in /usr/bin records the call and answers \"done\". On a Red Hat host chkconfig places the links from the script's \"# chkconfig: 35 85 15\" line.)"
for f in /etc/orvodb/*.conf; do show_conf "$f"; done
printf '\n===== init scripts\n'
ls -l /etc/init.d/orvod-*
printf '\n===== boot registration (the stand-in chkconfig makes no links; its calls)\n'
paste -sd' ' "$SBX/chkconfig.log" | sed 's/ -- */\n/g' | sed 's/^/chkconfig /; /^chkconfig $/d'
printf '\n===== /etc/init.d/orvod-rs0-a (its first 30 lines)\n'
head -n 30 /etc/init.d/orvod-rs0-a
