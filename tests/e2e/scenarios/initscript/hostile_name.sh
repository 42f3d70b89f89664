# shellcheck shell=bash
# The scenario of InitScriptE2eTest.HostileNameIsRefusedBeforeAnyScriptExists, run by tests/e2e/sandbox.sh.

# shellcheck disable=SC2016 # the $(...) is the hostile name itself, never expanded here
for family in debian redhat; do
  rc=0
  err=$("$BIN/initscript_writer" "$family" orvod 'x$(touch /tmp/pwned)' "$DL/bin/orvod" /etc/orvodb/orvod-x.conf 0 /etc/init.d --boot 2>&1) || rc=$?
  expect_eq "$family status" "$rc" 1
  expect_eq "$family message" "$err" 'Invalid process name "x$(touch /tmp/pwned)": a name must start with a letter or digit and hold only letters, digits, ".", "_" and "-"'
done
expect_eq "scripts" "$(compgen -G '/etc/init.d/*orvo*' || true)" ""
for f in /etc/init.d/*; do sh -n "$f" 2>/dev/null || true; done
[ ! -e /tmp/pwned ] || fail "/tmp/pwned was created"
