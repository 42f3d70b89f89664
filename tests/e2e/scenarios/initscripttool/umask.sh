# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.TheUmaskChangesNothingThatIsWritten, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

secret='{"name": "db2", "processType": "orvod", "version": "3.2.8", "hostname": "db1.test.example", "args2_6": {"net": {"port": 27018}, "storage": {"dbPath": "/var/lib/orvodb/db2"}, "setParameter": {"ldapBindPassword": "s3cret"}}}'
doc "$SBX/c.json" "$(proc db1 3.2.8 27017), $secret"
for mask in 027 000; do
  rm -rf /etc/orvodb /etc/init.d/orvod-db1 /etc/init.d/orvod-db2
  rc=0
  (umask "$mask"; "$TOOL" -d debian -cluster "$SBX/c.json") >"$SBX/out" 2>>"$WORK/commands.log" || rc=$?
  expect_eq "umask $mask status" "$rc" 0
  expect_eq "umask $mask /etc/orvodb" "$(stat -c '%a %U:%G' /etc/orvodb)" "755 root:root"
  expect_eq "umask $mask configuration" "$(stat -c '%a %U:%G' /etc/orvodb/orvod-db1.conf)" "644 root:root"
  expect_eq "umask $mask configuration with a password" "$(stat -c '%a %U:%G' /etc/orvodb/orvod-db2.conf)" "640 root:orvodb"
  for f in /etc/init.d/orvod-db1 /etc/init.d/orvod-db2; do
    expect_eq "umask $mask $f" "$(stat -c '%a %U:%G' "$f")" "755 root:root"
  done
  for f in /etc/orvodb/orvod-db1.conf /etc/orvodb/orvod-db2.conf; do
    setpriv --reuid=orvodb --regid=orvodb --init-groups cat "$f" >/dev/null || fail "umask $mask: orvodb cannot read $f"
  done
  expect_eq "umask $mask writable by group or others" \
    "$(find /etc/orvodb /etc/init.d/orvod-db1 /etc/init.d/orvod-db2 -perm /022)" ""
done
