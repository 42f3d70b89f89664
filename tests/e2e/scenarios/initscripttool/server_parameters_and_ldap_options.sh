# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.ServerParametersAndLdapOptionsReadBackAsWritten, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

# A 2.6 build beside the 3.2.8 one.
DL26=$SBX/dl/2.6.12
mkdir -p "$DL26/bin"
for prog in orvo orvod orvos orvorestore orvodump; do install -m 0755 "$BIN/fake_orvod" "$DL26/bin/$prog"; done
printf 'db version v2.6.12\ngit version: 0000000000000000000000000000000000000026\n' >"$DL26/bin/version.txt"
cat >"$SBX/c.json" <<'JSON'
{"version": 1, "options": {"downloadBase": "/run/sbx/dl"},
 "orvoDbVersions": [
   {"name": "3.2.8", "builds": [{"platform": "linux", "url": "https://dl.example.com/3.2.8.tgz", "architecture": "amd64",
                                 "gitVersion": "ed70e33130c977bda0024c125b56d159573dbaf0"}]},
   {"name": "2.6.12", "builds": [{"platform": "linux", "url": "https://dl.example.com/2.6.12.tgz", "architecture": "amd64",
                                  "gitVersion": "0000000000000000000000000000000000000026"}]}],
 "ldap": {"servers": "ldap.test.example", "bindMethod": "simple", "bindQueryUser": "cn=query",
          "bindQueryPassword": "ldap-s3cret", "timeoutMS": 5000, "userCacheInvalidationInterval": 60},
 "processes": [
   {"name": "params", "processType": "orvod", "version": "3.2.8", "hostname": "db1.test.example",
    "args2_6": {"net": {"port": 27017}, "storage": {"dbPath": "/var/lib/orvodb/params"},
                "setParameter": {"logComponentVerbosity": {"replication": {"verbosity": 2}, "verbosity": 1},
                                 "wiredTigerCacheBytes": 12345678901234, "cursorTimeoutMillis": 1000000,
                                 "enableLocalhostAuthBypass": false, "traceRatio": 0.25}}},
   {"name": "old", "processType": "orvod", "version": "2.6.12", "hostname": "db1.test.example",
    "args2_6": {"net": {"port": 27018}, "storage": {"dbPath": "/var/lib/orvodb/old"}}}]}
JSON
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "status" "$rc" 0
grep -q "Server version 2.6.12 of process old has no name for the LDAP options LDAP_SERVERS, " "$SBX/err" ||
  fail "no warning about the 2.6 process's LDAP options"
! grep -q "ldap-s3cret" "$SBX/err" "$SBX/out" || fail "the LDAP password shows"
python3 - <<'PY' || fail "the configuration files do not read back as expected"
import sys, yaml
def load(name):
    with open("/etc/orvodb/orvod-%s.conf" % name) as f:
        return yaml.safe_load(f)
params, old = load("params"), load("old")
ok = True
def expect(what, got, want):
    global ok
    if got != want:
        print("%s: got %r, want %r" % (what, got, want))
        ok = False
expect("server parameters", params["setParameter"], {
    "logComponentVerbosity": '{"replication":{"verbosity":2},"verbosity":1}',
    "wiredTigerCacheBytes": "12345678901234",
    "cursorTimeoutMillis": "1000000",
    "enableLocalhostAuthBypass": "false",
    "traceRatio": "0.25",
    "ldapUserCacheInvalidationInterval": 60})
expect("LDAP options", params["security"]["ldap"], {
    "servers": "ldap.test.example", "timeoutMS": 5000,
    "bind": {"method": "simple", "queryUser": "cn=query", "queryPassword": "ldap-s3cret"}})
expect("2.6 file", old, {"net": {"port": 27018}, "storage": {"dbPath": "/var/lib/orvodb/old"}})
for name, tree in (("params", params), ("old", old)):
    expect(name + " empty key", "" in tree, False)
sys.exit(0 if ok else 1)
PY
