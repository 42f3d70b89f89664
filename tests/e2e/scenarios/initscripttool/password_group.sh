# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.APasswordGoesOnlyToAGroupTheServerHasAlone, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

secret='{"name": "db2", "processType": "orvod", "version": "3.2.8", "hostname": "db1.test.example", "args2_6": {"net": {"port": 27018}, "storage": {"dbPath": "/var/lib/orvodb/db2"}, "setParameter": {"ldapBindPassword": "s3cret"}}}'
doc "$SBX/c.json" "$(proc db1 3.2.8 27017), $secret"
refusal="Refusing to write the configuration file of process db2 at /etc/orvodb/orvod-db2.conf, which holds a password: the group"
# fix_of MESSAGE: the commands a refusal names as its fix.
fix_of() { sed -nE 's/.*(out of the group|a group of its own) \((.*)\) and run the tool again$/\2/p' <<<"$1"; }
# refused_then_fixed CASE: the run was refused and wrote nothing; the commands the refusal
# names, run as root, let the next run write the file, readable by the server's group alone.
refused_then_fixed() {
  expect_eq "$1 status" "$rc" 1
  expect_eq "nothing written for $1" "$(listing)" "$before"
  ! grep -q s3cret "$SBX/out" "$WORK/commands.log" || fail "the password shows"
  local fix
  fix=$(fix_of "$last")
  [ -n "$fix" ] || fail "$1: no fix in: $last"
  bash -c "$fix" >>"$WORK/commands.log" 2>&1 || fail "$1: the fix failed: $fix"
  run_tool -d debian -cluster "$SBX/c.json"
  expect_eq "$1 status after the fix" "$rc" 0
  expect_eq "$1 password file" "$(stat -c '%a %U:%G' /etc/orvodb/orvod-db2.conf)" "640 root:$(id -gn orvodb)"
  setpriv --reuid=nobody --regid=nogroup --clear-groups cat /etc/orvodb/orvod-db2.conf >/dev/null 2>&1 &&
    fail "$1: nobody reads the password"
  before=$(listing)
}

# The account as adduser --system makes it without --group: its primary group is nogroup,
# which nobody shares. Its own group, under its name, is the fix.
userdel orvodb
groupdel orvodb 2>/dev/null || true
useradd --system --no-create-home --gid nogroup --shell /usr/sbin/nologin orvodb
rm -r /etc/orvodb
before=$(listing)
run_tool -d debian -cluster "$SBX/c.json"
case $last in
  "$refusal nogroup, the primary group of the server account orvodb, is shared: the accounts "*nobody*" have it as their primary group, and those accounts could read the password. Give orvodb a group of its own (groupadd --system orvodb && usermod -g orvodb orvodb) and run the tool again") ;;
  *) fail "nogroup message: $last" ;;
esac
refused_then_fixed nogroup

# A member added to the account's own group later (usermod -aG): groupadd could not make a
# group of that name again; taking the member out is the fix.
usermod -a -G orvodb nobody
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "member message" "$last" "$refusal orvodb, the primary group of the server account orvodb, is shared: it lists the member nobody, and that account could read the password. Take the member out of the group (gpasswd -d nobody orvodb) and run the tool again"
refused_then_fixed member

# Another account whose primary group is the server's: a new group under a free name.
useradd --system --no-create-home --gid orvodb --shell /usr/sbin/nologin backup2
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "primary group message" "$last" "$refusal orvodb, the primary group of the server account orvodb, is shared: the account backup2 has it as its primary group, and that account could read the password. Give orvodb a group of its own (groupadd --system orvodb-server && usermod -g orvodb-server orvodb) and run the tool again"
refused_then_fixed "primary group"
expect_eq "the new group" "$(id -gn orvodb)" orvodb-server
setpriv --reuid=backup2 --regid=orvodb --clear-groups cat /etc/orvodb/orvod-db2.conf >/dev/null 2>&1 &&
  fail "backup2 reads the password"

# Without the password the file is root's and everyone's to read again: the server's account,
# no longer reading through the group, must still read it.
doc "$SBX/c.json" "$(proc db1 3.2.8 27017), $(proc db2 3.2.8 27018)"
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "dropped password status" "$rc" 0
expect_eq "dropped password file" "$(stat -c '%a %U:%G' /etc/orvodb/orvod-db2.conf)" "644 root:root"
setpriv --reuid=orvodb --regid=orvodb --clear-groups cat /etc/orvodb/orvod-db2.conf >/dev/null ||
  fail "orvodb cannot read its configuration after the password was dropped"
