# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.ARelativeDbpathIsRefused, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

mkdir -p "$SBX/cwd/data"
chown -R orvodb:orvodb "$SBX/cwd"
# {"storage": {"engine": "planted"}}
setpriv --reuid=orvodb --regid=orvodb --clear-groups sh -c \
  "printf '\047\000\000\000\003storage\000\031\000\000\000\002engine\000\010\000\000\000planted\000\000\000' >$SBX/cwd/data/storage.bson"
doc "$SBX/c.json" '{"name": "db1", "processType": "orvod", "version": "3.2.8", "hostname": "db1.test.example", "args2_6": {"net": {"port": 27017}, "storage": {"dbPath": "data"}}}'
cd "$SBX/cwd" || exit
run_tool -d debian -cluster "$SBX/c.json"
cd /
expect_eq "status" "$rc" 1
case $last in *'Refusing to read storage.bson under the dbPath "data": it is not an absolute path') ;; *) fail "message: $last" ;; esac
[ ! -e /etc/orvodb/orvod-db1.conf ] || fail "a configuration file was written: $(cat /etc/orvodb/orvod-db1.conf)"
