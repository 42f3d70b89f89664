# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.APastedGroupFixRunsOnlyItsCommands, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

secret='{"name": "db2", "processType": "orvod", "version": "3.2.8", "hostname": "db1.test.example", "args2_6": {"net": {"port": 27018}, "storage": {"dbPath": "/var/lib/orvodb/db2"}, "setParameter": {"ldapBindPassword": "s3cret"}}}'
doc "$SBX/c.json" "$(proc db1 3.2.8 27017), $secret"

# The shell a pasted fix runs in finds only the three account tools, each of which records
# its call before it runs the real one.
mkdir "$SBX/only"
for tool in gpasswd groupadd usermod; do
  printf '#!/bin/sh\necho "%s $*" >>/run/sbx/tools.log\nexec %s "$@"\n' "$tool" "$(command -v "$tool")" >"$SBX/only/$tool"
  chmod 0755 "$SBX/only/$tool"
done
# members NAME...: the orvodb group lists exactly these members, as a hand edit leaves it.
members() {
  local list
  list=$(IFS=,; echo "$*")
  awk -v list="$list" 'BEGIN { FS = OFS = ":" } $1 == "orvodb" { $4 = list } { print }' /etc/group >"$SBX/group"
  cat "$SBX/group" >/etc/group
}
# pasted: the commands in the parentheses of the last refusal's fix, empty when it has none.
pasted() {
  sed -nE 's/.*out of the group.* \((gpasswd .*)\)(, then the [0-9]+ more .*)? and run the tool again$/\1/p' <<<"$last"
}

# run_case BY_HAND NAME...: the group lists the NAMEs, of which the first BY_HAND are those the
# refusal names in words. The fix, done as it says (by hand first, then the pasted commands
# in a shell that finds only the account tools), lets the next run write the file; pasting
# runs no other command and no code from a name.
tab=$(printf 'a\tb') esc=$(printf 'e\033[31m')
run_case() {
  local by_hand=$1 fix
  shift
  members "$@"
  : >"$SBX/tools.log"
  : >"$SBX/paste.out"
  run_tool -d debian -cluster "$SBX/c.json"
  expect_eq "refused for [$*]" "$rc" 1
  if [ "$by_hand" -gt 0 ]; then
    case $last in *", which no pasted command can name "*) ;; *) fail "no fix in words for [$*]: $last" ;; esac
    members "${@:by_hand+1}"  # the member list edited by hand, as the fix says
  fi
  fix=$(pasted)
  [ -n "$fix" ] || [ $# -eq "$by_hand" ] || fail "no commands to paste for [$*]: $last"
  if [ -n "$fix" ]; then
    PATH=$SBX/only /bin/sh -c "$fix" >"$SBX/paste.out" 2>&1 || fail "the fix for [$*] failed: $fix: $(cat "$SBX/paste.out")"
  fi
  ! grep -q 'not found' "$SBX/paste.out" || fail "the fix for [$*] ran another command: $(cat "$SBX/paste.out")"
  ! grep -qvE '^(gpasswd|groupadd|usermod) ' "$SBX/tools.log" || fail "the fix ran: $(cat "$SBX/tools.log")"
  for marker in P1 P2 P3; do [ ! -e "$SBX/$marker" ] || fail "pasting the fix for [$*] ran code: $marker"; done
  run_tool -d debian -cluster "$SBX/c.json"
  expect_eq "run after the fix for [$*]" "$rc" 0
}
run_case 0 "x;echo >$SBX/P1"
run_case 0 "\$(echo >$SBX/P2)"
run_case 0 "\`echo >$SBX/P3\`"
run_case 0 "a b"
run_case 0 "it's"
run_case 0 "x;echo >$SBX/P1" "\$(echo >$SBX/P2)" "\`echo >$SBX/P3\`" "a b" "it's" nobody
run_case 1 "-x"
run_case 1 "$tab"
run_case 2 "$esc" "-x" "it's" "a b"
