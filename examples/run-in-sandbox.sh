# Scenario for tests/e2e/sandbox.sh (run by scripts/run-example): runs initscripttool as root
# on the host db1.test.example, on the example cluster configuration, for the Debian family
# with boot registration, and prints what it wrote. Everything happens inside the sandbox's
# namespaces and overlays; nothing of the real machine changes.
# shellcheck shell=bash disable=SC2154
TOOL=$(realpath "$BIN/../../src/initscripttool/initscripttool")
EXAMPLE=$(realpath "$(dirname "$SCENARIO")/cluster-config.json")
# The fake build under the example's download base reports the version the document names.
printf 'db version v3.2.8\ngit version: ed70e33130c977bda0024c125b56d159573dbaf0\n' >"$DL/bin/version.txt"
rm -r /etc/orvodb

# The banner shows the command exactly as it is run (the tool takes absolute paths only).
set -- "$TOOL" -d debian -boot -cluster "$EXAMPLE"
echo "\$ $*"
rc=0
"$@" 2>"$SBX/log" || rc=$?
echo "(exit status $rc; the tool's debug log had $(wc -l <"$SBX/log") lines)"
[ "$rc" = 0 ] || { tail -n 5 "$SBX/log"; exit "$rc"; }

for f in /etc/orvodb/*.conf; do
  printf '\n===== %s (%s)\n' "$f" "$(stat -c '%A %U:%G' "$f")"
  cat "$f"
done
printf '\n===== init scripts\n'
ls -l /etc/init.d/orvod-*
printf '\n===== boot links\n'
for link in /etc/rc?.d/[SK]*orvod-*; do echo "$link -> $(readlink "$link")"; done
printf '\n===== /etc/init.d/orvod-rs0-a (its first 60 lines)\n'
head -n 60 /etc/init.d/orvod-rs0-a
