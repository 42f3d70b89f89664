# shellcheck shell=bash
# The scenario of InitScriptE2eTest.DebianBootRegistrationCreatesRcLinks, run by tests/e2e/sandbox.sh.

out=$("$BIN/initscript_writer" debian orvos r1 "$DL/bin/orvos" /etc/orvodb/orvos-r1.conf - /etc/init.d --boot)
echo "$out" | grep -q update-rc.d || fail "update-rc.d output not printed: [$out]"
for level in 2 3 4 5; do
  ls /etc/rc$level.d/S*orvos-r1 >/dev/null || fail "no start link in rc$level.d"
done
for level in 0 1 6; do
  ls /etc/rc$level.d/K*orvos-r1 >/dev/null || fail "no stop link in rc$level.d"
done
expect_eq "link target" "$(readlink /etc/rc2.d/S*orvos-r1)" ../init.d/orvos-r1
