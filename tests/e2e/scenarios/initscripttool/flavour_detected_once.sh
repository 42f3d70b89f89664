# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.OneRunDetectsTheFlavourOnce, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

[ -x /usr/bin/lsb_release ] || { echo "no lsb_release here"; exit 0; }
cp /usr/bin/lsb_release "$SBX/lsb_release.real"
cat >/usr/bin/lsb_release <<FAKE
#!/bin/sh
echo run >>$SBX/lsb_release.log
exec $SBX/lsb_release.real "\$@"
FAKE
chmod 0755 /usr/bin/lsb_release
procs=$(proc p0 3.2.8 20000)
for i in $(seq 1 99); do procs="$procs, $(proc "p$i" 3.2.8 $((20000 + i)))"; done
doc "$SBX/c.json" "$procs"
run_tool -cluster "$SBX/c.json"
expect_eq "status" "$rc" 0
expect_eq "configuration files" "$(compgen -G '/etc/orvodb/*' | wc -l)" 100
runs=$(wc -l <"$SBX/lsb_release.log")
{ [ "$runs" -ge 1 ] && [ "$runs" -le 2 ]; } || fail "lsb_release ran $runs times"
