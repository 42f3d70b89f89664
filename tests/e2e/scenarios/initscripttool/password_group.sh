# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.APasswordGoesOnlyToAGroupTheServerHasAlone, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

secret='{"name": "db2", "processType": "orvod", "version": "3.2.8", "hostname": "db1.test.example", "args2_6": {"net": {"port": 27018}, "storage": {"dbPath": "/var/lib/orvodb/db2"}, "setParameter": {"ldapBindPassword": "s3cret"}}}'
doc "$SBX/c.json" "$(proc db1 3.2.8 27017), $secret"
fix="Give orvodb a group of its own (an account made with adduser --system --group orvodb has one; for this one: groupadd --system orvodb && usermod -g orvodb orvodb) and run the tool again"
refusal="Refusing to write the configuration file of process db2 at /etc/orvodb/orvod-db2.conf, which holds a password: the group"

# The account as adduser --system makes it without --group: its primary group is nogroup,
# which nobody shares.
userdel orvodb
useradd --system --no-create-home --gid nogroup --shell /usr/sbin/nologin orvodb
rm -r /etc/orvodb
before=$(listing)
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "nogroup status" "$rc" 1
case $last in
  "$refusal nogroup, the primary group of the server account orvodb, is shared: the accounts "*nobody*" have it as their primary group, and they could read the password. $fix") ;;
  *) fail "nogroup message: $last" ;;
esac
expect_eq "nothing written for nogroup" "$(listing)" "$before"
! grep -q s3cret "$SBX/out" "$WORK/commands.log" || fail "the password shows"

# A group of its own that lists another member is shared too.
groupadd --system orvodb
usermod -g orvodb orvodb
usermod -a -G orvodb nobody
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "member status" "$rc" 1
expect_eq "member message" "$last" "$refusal orvodb, the primary group of the server account orvodb, is shared: it lists the members nobody, and they could read the password. $fix"
expect_eq "nothing written for a member" "$(listing)" "$before"

# The fix: the group is the account's alone.
gpasswd -d nobody orvodb >/dev/null
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "own group status" "$rc" 0
expect_eq "password file" "$(stat -c '%a %U:%G' /etc/orvodb/orvod-db2.conf)" "640 root:orvodb"
setpriv --reuid=nobody --regid=nogroup --clear-groups cat /etc/orvodb/orvod-db2.conf >/dev/null 2>&1 &&
  fail "nobody reads the password"

# Without the password the file is root's and everyone's to read again: the server's account,
# no longer reading through the group, must still read it.
doc "$SBX/c.json" "$(proc db1 3.2.8 27017), $(proc db2 3.2.8 27018)"
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "dropped password status" "$rc" 0
expect_eq "dropped password file" "$(stat -c '%a %U:%G' /etc/orvodb/orvod-db2.conf)" "644 root:root"
setpriv --reuid=orvodb --regid=orvodb --clear-groups cat /etc/orvodb/orvod-db2.conf >/dev/null ||
  fail "orvodb cannot read its configuration after the password was dropped"
