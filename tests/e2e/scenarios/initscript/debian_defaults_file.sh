# shellcheck shell=bash
# The scenario of InitScriptE2eTest.DebianDefaultsFileCanDisableTheServer, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=debian_setup.sh
. "${BASH_SOURCE[0]%/*}/debian_setup.sh"

echo ENABLE_ORVOD=no >/etc/default/orvod-db1
for action in start status stop; do
  expect_eq "$action when disabled" "$(status_of sh "$script" "$action")" 0
done
expect_eq "no output" "$(sh "$script" start 2>&1)" ""
expect_eq "servers" "$(servers)" ""
[ ! -e /var/run/orvod-db1.pid ] || fail "pid file written"
# A missing program is reported and ignored.
rm /etc/default/orvod-db1 "$DL/bin/orvod"
expect_eq "missing program" "$(sh "$script" start 2>&1; echo "rc=$?")" "Could not find $DL/bin/orvod
rc=0"
