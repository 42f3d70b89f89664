# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.TheExampleShowsWhatItRuns, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

SCENARIO=$EXAMPLES/run-in-sandbox.sh
(. "$SCENARIO") >"$SBX/example.out"
expect_eq "banners" "$(grep -c '^\$ ' "$SBX/example.out")" 2
grep '^\$ ' "$SBX/example.out" >"$SBX/banners"
while read -r banner; do
  # shellcheck disable=SC2086
  set -- ${banner#\$ }
  rc=0
  "$@" </dev/null >>"$WORK/commands.log" 2>&1 || rc=$?
  expect_eq "$banner" "$rc" 0
done <"$SBX/banners"
while read -r log; do
  grep -q 'Retrieving cluster config' "$log" || fail "no debug log in $log"
done < <(sed -n 's/.*debug log, [0-9]* lines, is kept in \(.*\))$/\1/p' "$SBX/example.out")
expect_eq "logs named" "$(grep -c 'is kept in ' "$SBX/example.out")" 2
# update-rc.d's warning, where this host's prints it, is explained.
if grep -q '^update-rc.d: warning' "$SBX/example.out"; then
  grep -q "^(update-rc.d's warning: " "$SBX/example.out" || fail "update-rc.d's warning is not explained"
fi
# Each run shows every configuration file it wrote (both runs write the same names).
shown=$(awk '/^===== Debian family/ {run = "debian"} /^===== Red Hat family/ {run = "redhat"}
  /^===== \/etc\/orvodb\/.*\.conf / {print run, $2}' "$SBX/example.out" | sort)
written=$(for run in debian redhat; do for f in /etc/orvodb/*.conf; do echo "$run $f"; done; done | sort)
expect_eq "configuration files shown by each run" "$shown" "$written"
