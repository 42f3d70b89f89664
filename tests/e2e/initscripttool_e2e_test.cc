// The command `initscripttool` run whole in the sandbox, as root on the host
// db1.test.example: its command line and exit statuses, the files it writes for both
// families, boot registration, refusals before anything is written, and the cores of a
// server that already runs, read through the connection pool.
#include <unistd.h>

#include <gtest/gtest.h>

#include "sandbox_fixture.h"

namespace orvo::e2e {
namespace initscripttool_e2e_test {

using InitscripttoolE2eTest = SandboxTest;

// Helpers for the scenarios below: the tool, the fake build's version, documents.
const char kToolSetup[] = "TOOL=" ORVO_E2E_TOOL "\nEXAMPLES=" ORVO_E2E_EXAMPLES_DIR
                          "\n"
                          R"SH(
printf 'db version v3.2.8\ngit version: ed70e33130c977bda0024c125b56d159573dbaf0\n' >"$DL/bin/version.txt"
# The servers listen on 127.0.0.1 only, so this host's name must resolve there.
printf '127.0.0.1\tdb1.test.example db1 localhost\n' >/etc/hosts
# run_tool ARGS...: sets rc, out (standard output) and last (the last line of standard error).
run_tool() {
  rc=0
  "$TOOL" "$@" >"$SBX/out" 2>"$SBX/err" || rc=$?
  out=$(cat "$SBX/out")
  last=$(tail -n 1 "$SBX/err")
  cat "$SBX/err" >>"$WORK/commands.log"
}
# proc NAME VERSION PORT [HOST]: a data server on PORT of HOST (this host by default).
proc() {
  printf '{"name": "%s", "processType": "orvod", "version": "%s", "hostname": "%s", "args2_6": {"net": {"port": %d}, "storage": {"dbPath": "/var/lib/orvodb/%s"}}}' \
    "$1" "$2" "${4:-db1.test.example}" "$3" "$1"
}
# doc FILE PROCESSES [AGENT_VERSION]: a cluster configuration with those processes.
doc() {
  local agent=""
  [ -z "${3:-}" ] || agent="\"agentVersion\": $3,"
  cat >"$1" <<JSON
{"version": 1, "options": {"downloadBase": "/run/sbx/dl"}, $agent
 "orvoDbVersions": [
   {"name": "3.2.8", "builds": [{"platform": "linux", "url": "https://dl.example.com/3.2.8.tgz", "architecture": "amd64",
                                 "gitVersion": "ed70e33130c977bda0024c125b56d159573dbaf0"}]},
   {"name": "3.2.9", "builds": [{"platform": "linux", "url": "https://dl.example.com/3.2.9.tgz", "architecture": "amd64",
                                 "gitVersion": "0000000000000000000000000000000000000329"}]}],
 "processes": [$2]}
JSON
}
listing() { ls -la --time-style=+ /etc/orvodb /etc/init.d 2>&1 || true; }
)SH";

TEST_F(InitscripttoolE2eTest, CommandLineStatusesAndMessages) {
  const Outcome outcome = RunScenario(std::string(kToolSetup) + R"SH(
run_tool -h -d Foo
expect_eq "help status" "$rc" 0
expect_eq "help first line" "$(echo "$out" | head -n 1)" "Usage :"
expect_eq "help lines" "$(echo "$out" | wc -l)" 5

run_tool -d Debian
expect_eq "capital Debian status" "$rc" 1
expect_eq "capital Debian message" "$last" "Unsupported Linux distribution: Debian"

run_tool -h -x
expect_eq "unknown option status" "$rc" 2
expect_eq "unknown option message" "$(head -n 1 "$SBX/err")" "option provided but not defined: -x"
grep -q '^  -cluster string$' "$SBX/err" || fail "no option list"

run_tool -testPort=many
expect_eq "malformed value status" "$rc" 2

run_tool -d debian -cluster "$SBX/missing.json"
expect_eq "missing document status" "$rc" 1
case $last in "Error reading cluster configuration: "*"$SBX/missing.json"*) ;; *) fail "missing document: $last" ;; esac

doc "$SBX/newer.json" "$(proc db1 3.2.8 27017)" '{"name": "3.9.0.1-1", "directoryUrl": "https://dl.example.com/agents"}'
run_tool -d debian -cluster "$SBX/newer.json"
expect_eq "newer agent status" "$rc" 1
expect_eq "newer agent message" "$last" "Drovant agent version = 3.8.0.2108 is less than desired drovant agent version = 3.9.0.1. Cannot continue reading in new cluster config. Please upgrade the drovant agent package to proceed."
# An older one too: the same message (the example document names the agent's own version
# and passes).
doc "$SBX/older.json" "$(proc db1 3.2.8 27017)" '{"name": "3.8.0-1", "directoryUrl": "https://dl.example.com/agents"}'
run_tool -d debian -cluster "$SBX/older.json"
expect_eq "older agent status" "$rc" 1
expect_eq "older agent message" "$last" "Drovant agent version = 3.8.0.2108 is less than desired drovant agent version = 3.8.0. Cannot continue reading in new cluster config. Please upgrade the drovant agent package to proceed."

# A URL that answers the very first request with 304 gives no document (served by
# python3 where it is installed).
if command -v python3 >/dev/null; then
cat >"$SBX/not_modified.py" <<'PY'
import http.server
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(304)
        self.end_headers()
    def log_message(self, *args):
        pass
http.server.HTTPServer(("127.0.0.1", 8304), H).serve_forever()
PY
python3 "$SBX/not_modified.py" &
for i in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/8304) 2>/dev/null && break; sleep 0.1; done
rm -r /etc/orvodb
run_tool -d debian -cluster http://127.0.0.1:8304/cluster.json
expect_eq "304 status" "$rc" 1
expect_eq "304 message" "$last" "Error reading cluster configuration: http://127.0.0.1:8304/cluster.json reported no change and gave no document"
[ ! -e /etc/orvodb ] || fail "/etc/orvodb made after a read without a document"
fi

# Without /proc no program can run: start-up says so at once, without a minute of retries.
mount -t tmpfs tmpfs /proc
rc=0
timeout 10 "$TOOL" -d debian -cluster "$SBX/missing.json" >"$SBX/out" 2>"$SBX/err" || rc=$?
umount /proc
expect_eq "no /proc status" "$rc" 2
expect_eq "no /proc message" "$(tail -n 1 "$SBX/err")" "The proc file system is not mounted at /proc: this tool needs it to run programs such as hostname and to read processes; mount it (mount -t proc proc /proc) and run the tool again"

# Not root: the message names the whole command line.
doc "$SBX/c.json" "$(proc db1 3.2.8 27017)"
chmod 0644 "$SBX/c.json"
rc=0
setpriv --reuid=nobody --regid=nogroup --clear-groups "$TOOL" -d debian -cluster "$SBX/c.json" >"$SBX/out" 2>"$SBX/err" || rc=$?
expect_eq "non-root status" "$rc" 1
expect_eq "non-root message" "$(tail -n 1 "$SBX/err")" "Must be run as root.  Try running: sudo $TOOL -d debian -cluster $SBX/c.json"
# A password inside a URL does not show.
rc=0
setpriv --reuid=nobody --regid=nogroup --clear-groups "$TOOL" -cluster=https://ops:s3cret@ops.example.com/c.json -d redhat >"$SBX/out" 2>"$SBX/err" || rc=$?
expect_eq "non-root URL status" "$rc" 1
expect_eq "non-root URL message" "$(tail -n 1 "$SBX/err")" "Must be run as root.  Try running: sudo $TOOL -cluster=https://ops:<password>@ops.example.com/c.json -d redhat"
! grep -q s3cret "$SBX/err" "$SBX/out" || fail "the password shows"
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

TEST_F(InitscripttoolE2eTest, DebianRunWritesFilesRegistersThemAndKeepsRunningServersCores) {
  const Outcome outcome = RunScenario(std::string(kToolSetup) + R"SH(
rm -r /etc/orvodb
run_tool -d debian -boot -cluster "$EXAMPLES/cluster-config.json"
expect_eq "status" "$rc" 0
expect_eq "directory mode" "$(stat -c %a /etc/orvodb)" 755
for name in rs0-a rs0-b rs0-arb; do
  conf=/etc/orvodb/orvod-$name.conf script=/etc/init.d/orvod-$name
  grep -q "^  path: /var/log/orvodb/$name.log$" "$conf" || fail "$conf lacks its log path"
  ! grep -Eq 'pidFilePath|fork' "$conf" || fail "$conf has Red Hat options"
  expect_eq "$script mode" "$(stat -c %a "$script")" 755
  sh -n "$script" || fail "$script is not valid sh"
  grep -q "^# Provides: *orvod-$name$" "$script" || fail "$script lacks its Provides line"
  grep -qx "CONF='/etc/orvodb/orvod-$name.conf'" "$script" || fail "$script lacks its configuration"
  ls /etc/rc2.d/S*"orvod-$name" >/dev/null || fail "$script not registered for boot"
done
# One core each for the two members that ask for one, the least used first; none for the arbiter.
# The candidates are the CPUs the tool may run on, which need not start at 0.
c1=$(allowed_cpu 1) c2=$(allowed_cpu 2)
[ -n "$c2" ] || { echo "skip: one CPU cannot tell the assignment apart"; exit 0; }
expect_eq "rs0-a cores" "$(grep ^TASKSET_OPTS= /etc/init.d/orvod-rs0-a)" "TASKSET_OPTS=\"-c $c1\""
expect_eq "rs0-b cores" "$(grep ^TASKSET_OPTS= /etc/init.d/orvod-rs0-b)" "TASKSET_OPTS=\"-c $c2\""
expect_eq "rs0-arb cores" "$(grep ^TASKSET_OPTS= /etc/init.d/orvod-rs0-arb)" 'TASKSET_OPTS=""'

# The written script starts the server with the written file; it answers on its port.
expect_eq "start rs0-a" "$(status_of sh /etc/init.d/orvod-rs0-a start)" 0
pid=$(cat /var/run/orvod-rs0-a.pid)
for i in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/27017) 2>/dev/null && break; sleep 0.1; done
# Moved to another core by hand: the next run reads that core from the running server
# (its pid through the pool, its cores through taskset) and keeps it.
core=$(last_cpu)
taskset -pc "$core" "$pid" >/dev/null
run_tool -d debian -cluster "$EXAMPLES/cluster-config.json"
expect_eq "second run status" "$rc" 0
expect_eq "rs0-a keeps the running core" "$(grep ^TASKSET_OPTS= /etc/init.d/orvod-rs0-a)" "TASKSET_OPTS=\"-c $core\""
expect_eq "rs0-b takes the least used" "$(grep ^TASKSET_OPTS= /etc/init.d/orvod-rs0-b)" "TASKSET_OPTS=\"-c $c1\""
expect_eq "stop rs0-a" "$(status_of sh /etc/init.d/orvod-rs0-a stop)" 0
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  if (outcome.output.find("skip: ") != std::string::npos) GTEST_SKIP() << outcome.output;
}

TEST_F(InitscripttoolE2eTest, RedhatRunAddsPidFileAndForkAndRegistersWithChkconfig) {
  const Outcome outcome = RunScenario(std::string(kToolSetup) + R"SH(
run_tool -d redhat -boot -cluster "$EXAMPLES/cluster-config.json"
expect_eq "status" "$rc" 0
expect_eq "chkconfig output printed unchanged" "$out" "chkconfig: --add orvod-rs0-a done
chkconfig: --add orvod-rs0-b done
chkconfig: --add orvod-rs0-arb done"
for name in rs0-a rs0-b rs0-arb; do
  conf=/etc/orvodb/orvod-$name.conf script=/etc/init.d/orvod-$name
  grep -q "^  pidFilePath: /var/run/orvodb/orvod-$name.pid$" "$conf" || fail "$conf lacks its pid file"
  grep -q '^  fork: "true"$' "$conf" || fail "$conf lacks fork"
  bash -n "$script" || fail "$script is not valid bash"
  grep -q "^# chkconfig: 35 85 15$" "$script" || fail "$script lacks its chkconfig line"
done
# The Red Hat script forks the server as orvod, which finds its pid file where the script looks.
expect_eq "start" "$(status_of /etc/init.d/orvod-rs0-b start)" 0
pid=$(cat /var/run/orvodb/orvod-rs0-b.pid)
expect_eq "user" "$(stat -c %U "/proc/$pid")" orvod
expect_eq "stop" "$(status_of /etc/init.d/orvod-rs0-b stop)" 0
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

TEST_F(InitscripttoolE2eTest, ServerParametersAndLdapOptionsReadBackAsWritten) {
  const Outcome outcome = RunScenario(std::string(kToolSetup) + R"SH(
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
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// A local process's port held by another account while its server is down: the core
// assignment's probe sends that listener no login (no password, no proof to test guesses
// against), and the run stops naming the port, the uid found and the account expected. The
// same holds for 127.0.1.1, where Debian's hosts file puts this host's name while the server
// binds 127.0.0.1 only. The account the Debian script runs the server as may hold the port.
TEST_F(InitscripttoolE2eTest, APortHeldByAnotherAccountGetsNoLogin) {
  const Outcome outcome = RunScenario(std::string(kToolSetup) + R"SH(
cat >"$SBX/c.json" <<'JSON'
{"version": 1, "options": {"downloadBase": "/run/sbx/dl"},
 "orvoDbVersions": [
   {"name": "3.2.8", "builds": [{"platform": "linux", "url": "https://dl.example.com/3.2.8.tgz", "architecture": "amd64",
                                 "gitVersion": "ed70e33130c977bda0024c125b56d159573dbaf0"}]}],
 "auth": {"autoUser": "drovant", "autoPwd": "Zq9-drovant-pw", "autoAuthMechanism": "ORVODB-CR",
          "deploymentAuthMechanisms": ["ORVODB-CR"], "disabled": false, "usersWanted": [], "usersDeleted": []},
 "processes": [
   {"name": "db1", "processType": "orvod", "version": "3.2.8", "hostname": "db1.test.example", "numCores": 1,
    "args2_6": {"net": {"port": 27017}, "storage": {"dbPath": "/var/lib/orvodb/db1"}}}]}
JSON
# listen ACCOUNT ADDRESS: a fake server of that account on ADDRESS:27017; sets lpid.
listen() {
  setpriv --reuid="$1" --regid="$(id -g "$1")" --clear-groups "$DL/bin/orvod" --port 27017 --bind "$2" --report \
    >"$SBX/$1-$2.out" 2>&1 &
  lpid=$!
  for i in $(seq 50); do (exec 3<>"/dev/tcp/$2/27017") 2>/dev/null && return 0; sleep 0.1; done
  fail "no listener of $1 on $2"
}
# stop PID: stops a listener and waits for its report.
stop() {
  kill -TERM "$1"
  wait "$1" || true
}
# logins ACCOUNT ADDRESS: the login commands that listener received, once stopped.
logins() { sed -n 's/^fake_orvod: login commands received: //p' "$SBX/$1-$2.out"; }
nobody_uid=$(id -u nobody)
refusal() {  # ADDRESS
  echo "Refusing to log in to $1:27017: the socket listening on port 27017 belongs to uid $nobody_uid; it must belong to root or orvodb (the account that runs the server)"
}

# This host's name on 127.0.0.1, where the account nobody holds the port.
listen nobody 127.0.0.1
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "status with nobody on 127.0.0.1" "$rc" 1
case $last in *"$(refusal 127.0.0.1)") ;; *) fail "message: $last" ;; esac
stop "$lpid"
expect_eq "logins received by nobody on 127.0.0.1" "$(logins nobody 127.0.0.1)" 0
[ ! -e /etc/init.d/orvod-db1 ] || fail "a script written after the refusal"

# This host's name on 127.0.1.1: the server (as orvodb) binds 127.0.0.1, nobody 127.0.1.1.
printf '127.0.0.1\tlocalhost\n127.0.1.1\tdb1.test.example db1\n' >/etc/hosts
listen orvodb 127.0.0.1
server=$lpid
listen nobody 127.0.1.1
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "status with nobody on 127.0.1.1" "$rc" 1
case $last in *"$(refusal 127.0.1.1)") ;; *) fail "message: $last" ;; esac
stop "$lpid"
stop "$server"
expect_eq "logins received by nobody on 127.0.1.1" "$(logins nobody 127.0.1.1)" 0
expect_eq "logins received by the server on 127.0.0.1" "$(logins orvodb 127.0.0.1)" 0

# The account that runs the server: the login goes (and fails, the fake knows no users);
# the run goes on without it and succeeds.
listen orvodb 127.0.1.1
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "status with orvodb on 127.0.1.1" "$rc" 0
stop "$lpid"
[ "$(logins orvodb 127.0.1.1)" -ge 1 ] || fail "no login reached the server's own account"
! grep -q Zq9-drovant-pw "$SBX/err" "$SBX/out" || fail "the password shows"
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

TEST_F(InitscripttoolE2eTest, MissingBuildStopsAfterTheFilesAlreadyWritten) {
  const Outcome outcome = RunScenario(std::string(kToolSetup) + R"SH(
doc "$SBX/c.json" "$(proc db1 3.2.8 27017), $(proc db2 3.2.9 27018)"
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "status" "$rc" 1
expect_eq "message" "$last" "Unable to find directory with executable for process db2"
for f in /etc/orvodb/orvod-db1.conf /etc/init.d/orvod-db1 /etc/orvodb/orvod-db2.conf; do
  [ -f "$f" ] || fail "$f missing"
done
[ ! -e /etc/init.d/orvod-db2 ] || fail "a script for db2"
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

TEST_F(InitscripttoolE2eTest, UnsafeNamesAndTwinsAreRefusedBeforeAnythingIsWritten) {
  ASSERT_NE(access("/tmp/pwned", F_OK), 0) << "/tmp/pwned exists before the test";
  const Outcome outcome = RunScenario(std::string(kToolSetup) + R"SH(
rm -r /etc/orvodb
before=$(listing)
i=0
for procs in "$(proc db1 3.2.8 27017), $(proc '../../cron.d/x' 3.2.8 27018)" \
             "$(proc 'a b' 3.2.8 27017)" \
             "$(proc 'x$(touch /tmp/pwned)' 3.2.8 27017)" \
             "$(proc db1 3.2.8 27017), $(proc db1 3.2.8 27018)"; do
  i=$((i + 1))
  doc "$SBX/c$i.json" "$procs"
  for family in debian redhat; do
    run_tool -d "$family" -boot -cluster "$SBX/c$i.json"
    expect_eq "document $i $family status" "$rc" 1
    case $last in "Refusing to write the files of this host's processes: "*) ;; *) fail "document $i: $last" ;; esac
  done
done
expect_eq "nothing written" "$(listing)" "$before"
[ ! -e /etc/cron.d/x ] || fail "/etc/cron.d/x written"
[ ! -e /tmp/pwned ] || fail "/tmp/pwned created"
[ ! -e "$SBX/chkconfig.log" ] || fail "chkconfig ran"
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

TEST_F(InitscripttoolE2eTest, ProcessesNamingThisHostOtherwiseAreSkipped) {
  const Outcome outcome = RunScenario(std::string(kToolSetup) + R"SH(
rm -r /etc/orvodb
before=$(ls /etc/init.d)
doc "$SBX/c.json" "$(proc short 3.2.8 27017 db1), $(proc upper 3.2.8 27018 DB1.test.example)"
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "status" "$rc" 0
# Said at the normal level, with the name compared.
grep -F "No process in the cluster configuration has the host name db1.test.example (this host's name from hostname -f, compared byte for byte); no configuration file or init script was written" "$SBX/err" |
  grep -q '^\[[^]]*\] \[\.info\] ' || fail "no line saying that no process is this host's"
expect_eq "configuration directory" "$(ls -A /etc/orvodb)" ""
expect_eq "scripts" "$(ls /etc/init.d)" "$before"
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// A run detects this host's flavour once, however many of its processes the document holds:
// on Debian one detection runs lsb_release twice (is it Debian, which release).
TEST_F(InitscripttoolE2eTest, OneRunDetectsTheFlavourOnce) {
  const Outcome outcome = RunScenario(std::string(kToolSetup) + R"SH(
[ -x /usr/bin/lsb_release ] || { echo "no lsb_release here"; exit 0; }
cp /usr/bin/lsb_release "$SBX/lsb_release.real"
cat >/usr/bin/lsb_release <<FAKE
#!/bin/sh
echo run >>$SBX/lsb_release.log
exec $SBX/lsb_release.real "\$@"
FAKE
chmod 0755 /usr/bin/lsb_release
procs=$(proc p0 3.2.8 20000)
for i in $(seq 1 99); do procs="$procs, $(proc "p$i" 3.2.8 $((20000 + i)))"; done
doc "$SBX/c.json" "$procs"
run_tool -cluster "$SBX/c.json"
expect_eq "status" "$rc" 0
expect_eq "configuration files" "$(ls /etc/orvodb | wc -l)" 100
runs=$(wc -l <"$SBX/lsb_release.log")
[ "$runs" -ge 1 ] && [ "$runs" -le 2 ] || fail "lsb_release ran $runs times"
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// What the tool reads must end, and end small: a document, a release file and the files a
// data server's account writes in its data directory are regular files within a limit.
TEST_F(InitscripttoolE2eTest, ReadsOfHostileFilesEndAtOnceAndWriteNothing) {
  const Outcome outcome = RunScenario(std::string(kToolSetup) + R"SH(
# run_bounded WHAT ARGS...: the tool under a time guard (124 would mean it hung).
run_bounded() {
  local what=$1
  shift
  rc=0
  timeout 60 "$TOOL" "$@" >"$SBX/out" 2>"$SBX/err" || rc=$?
  last=$(tail -n 1 "$SBX/err")
  cat "$SBX/err" >>"$WORK/commands.log"
  expect_eq "$what status" "$rc" 1
}
rm -r /etc/orvodb
before=$(listing)

# The document: a device, a FIFO without a writer, a file beyond the limit.
mkfifo "$SBX/fifo.json"
doc "$SBX/big.json" "$(proc db1 3.2.8 27017)"
truncate -s 300M "$SBX/big.json"
for src in /dev/zero "$SBX/fifo.json" "$SBX/big.json"; do
  run_bounded "document $src" -d debian -cluster "$src"
  case $last in
    "Error reading cluster configuration: "*"Refusing to read $src: it is not a regular file") ;;
    "Error reading cluster configuration: "*"Refusing to read $src: it is larger than the limit of 268435456 bytes") ;;
    *) fail "document $src: $last" ;;
  esac
done
expect_eq "nothing written for a refused document" "$(listing)" "$before"

# A URL whose body never ends is cut at the same limit.
if command -v python3 >/dev/null; then
cat >"$SBX/endless.py" <<'PY'
import http.server
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.end_headers()
        chunk = b" " * 65536
        try:
            while True:
                self.wfile.write(chunk)
        except OSError:
            pass
    def log_message(self, *args):
        pass
http.server.HTTPServer(("127.0.0.1", 8305), H).serve_forever()
PY
python3 "$SBX/endless.py" &
for i in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/8305) 2>/dev/null && break; sleep 0.1; done
run_bounded "endless URL" -d debian -cluster http://127.0.0.1:8305/c.json
case $last in
  "Error reading cluster configuration: "*"response body larger than the limit of 268435456 bytes"*) ;;
  *) fail "endless URL: $last" ;;
esac
expect_eq "nothing written for an endless URL" "$(listing)" "$before"
fi

# Release files: a FIFO is refused even when the family is given, a link to /dev/zero too.
doc "$SBX/c.json" "$(proc db1 3.2.8 27017)"
mkfifo /etc/redhat-release
run_bounded "FIFO release file" -d debian -cluster "$SBX/c.json"
case $last in *"Refusing to read /etc/redhat-release: it is not a regular file"*) ;; *) fail "FIFO release file: $last" ;; esac
rm /etc/redhat-release
ln -s /dev/zero /etc/system-release
run_bounded "release file linked to /dev/zero" -d debian -cluster "$SBX/c.json"
case $last in *"Refusing to read /etc/system-release: it is not a regular file"*) ;; *) fail "/etc/system-release: $last" ;; esac
rm /etc/system-release
[ ! -e /etc/orvodb/orvod-db1.conf ] && [ ! -e /etc/init.d/orvod-db1 ] || fail "files written after a refused release file"

# The data directory belongs to the server's account, which plants each of these.
data=$SBX/data/db1
mkdir -p "$data"
chown orvodb:orvodb "$data"
printf '{"name": "db1", "processType": "orvod", "version": "3.2.8", "hostname": "db1.test.example", "args2_6": {"net": {"port": 27017}, "storage": {"dbPath": "%s"}}}' "$data" >"$SBX/db1.proc"
doc "$SBX/data.json" "$(cat "$SBX/db1.proc")"
plant() {  # NAME HOW: makes data/NAME a FIFO, a link to /dev/zero or a file beyond its limit, as orvodb
  rm -f "$data"/*
  case $2 in
    fifo) setpriv --reuid=orvodb --regid=orvodb --clear-groups mkfifo "$data/$1" ;;
    zero) setpriv --reuid=orvodb --regid=orvodb --clear-groups ln -s /dev/zero "$data/$1" ;;
    big) setpriv --reuid=orvodb --regid=orvodb --clear-groups truncate -s 64M "$data/$1" ;;
  esac
}
for name in drovant-orvod.conf storage.bson; do
  for how in fifo zero big; do
    plant "$name" "$how"
    run_bounded "$name as $how" -d debian -cluster "$SBX/data.json"
    case $last in *"Refusing to read $data/$name: "*) ;; *) fail "$name as $how: $last" ;; esac
    [ ! -e /etc/orvodb/orvod-db1.conf ] && [ ! -e /etc/init.d/orvod-db1 ] || fail "files written after $name as $how"
  done
done
rm -f "$data"/*
run_tool -d debian -cluster "$SBX/data.json"
expect_eq "the same process with a clean data directory" "$rc" 0
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// The service account decides what the names in its own directories lead to, even into a
// mount namespace of its own; root reads there with that account's rights, so it reads
// nothing the account could not read itself, and opens no device or FIFO it finds there.
TEST_F(InitscripttoolE2eTest, AnAccountsDirectoriesAreReadWithItsRights) {
  const Outcome outcome = RunScenario(std::string(kToolSetup) + R"SH(
as_orvodb() { setpriv --reuid=orvodb --regid=orvodb --clear-groups "$@"; }
as_orvodb unshare --user --map-root-user true 2>/dev/null || { echo "skip: no user namespaces for other accounts here"; exit 0; }
printf 'TOP-SECRET-LINE\n' >/etc/orvo-secret
chmod 0600 /etc/orvo-secret
# orvodb's directory; in its own user and mount namespace the data directory it shows root
# holds the root-only file in place of the server's configuration file and /dev/null in
# place of the storage record.
mkdir -m 0755 "$SBX/svc"
chown orvodb:orvodb "$SBX/svc"
as_orvodb unshare --user --map-root-user --mount sh -c '
  mkdir /run/sbx/svc/ns
  : >/run/sbx/svc/ns/drovant-orvod.conf
  : >/run/sbx/svc/ns/storage.bson
  mount --bind /etc/orvo-secret /run/sbx/svc/ns/drovant-orvod.conf
  mount --bind /dev/null /run/sbx/svc/ns/storage.bson
  echo $$ >/run/sbx/svc/ready.new
  mv /run/sbx/svc/ready.new /run/sbx/svc/ready
  exec sleep 600' &
for i in $(seq 50); do [ -e "$SBX/svc/ready" ] && break; sleep 0.1; done
[ -e "$SBX/svc/ready" ] || fail "the account's namespace is not ready"
ns_pid=$(cat "$SBX/svc/ready")
[ "$(head -c 15 "/proc/$ns_pid/root/run/sbx/svc/ns/drovant-orvod.conf")" = TOP-SECRET-LINE ] || fail "no bind mount to test with"
as_orvodb ln -s "/proc/$ns_pid/root/run/sbx/svc/ns" "$SBX/svc/db1"
printf '{"name": "db1", "processType": "orvod", "version": "3.2.8", "hostname": "db1.test.example", "args2_6": {"net": {"port": 27017}, "storage": {"dbPath": "%s"}}}' "$SBX/svc/db1" >"$SBX/db1.proc"
doc "$SBX/ns.json" "$(cat "$SBX/db1.proc")"
run_tool -d debian -cluster "$SBX/ns.json"
! grep -q TOP-SECRET "$SBX/out" "$SBX/err" || fail "the root-only file was read and shown"
grep -q "Defaulting to cluster config ConnParams because I could not obtain them from drovant-orvod.conf : .*with the rights of orvodb (uid $(id -u orvodb)), who owns $SBX/svc : open $SBX/svc/db1/drovant-orvod.conf: permission denied" "$SBX/err" ||
  fail "the configuration file was not read with orvodb's rights"
expect_eq "status with /dev/null as the storage record" "$rc" 1
case $last in *"Refusing to read $SBX/svc/db1/storage.bson: it is not a regular file") ;; *) fail "/dev/null: $last" ;; esac

# A FIFO in its data directory, with a writer waiting for a reader: root never opens it.
mkdir -m 0755 "$SBX/svc/db2"
chown orvodb:orvodb "$SBX/svc/db2"
as_orvodb mkfifo "$SBX/svc/db2/storage.bson"
fifo=$SBX/svc/db2/storage.bson
setpriv --reuid=orvodb --regid=orvodb --clear-groups sh -c 'exec 9>"$1"; exec sleep 600' sh "$fifo" &
writer=$!
got_through() { [ "$(readlink "/proc/$writer/fd/9" 2>/dev/null)" = "$fifo" ]; }
sed "s|$SBX/svc/db1|$SBX/svc/db2|" "$SBX/ns.json" >"$SBX/fifo.json"
run_tool -d debian -cluster "$SBX/fifo.json"
expect_eq "status with a FIFO as the storage record" "$rc" 1
case $last in *"Refusing to read $SBX/svc/db2/storage.bson: it is not a regular file") ;; *) fail "FIFO: $last" ;; esac
for i in $(seq 10); do got_through && break; sleep 0.05; done
! got_through || fail "root opened the FIFO (its writer got through)"
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  if (outcome.output.find("skip: ") != std::string::npos) GTEST_SKIP() << outcome.output;
}

// Run from a directory the service account owns, a relative dbPath would take the storage
// engine from there into root's configuration file: it is refused, naming the value.
TEST_F(InitscripttoolE2eTest, ARelativeDbpathIsRefused) {
  const Outcome outcome = RunScenario(std::string(kToolSetup) + R"SH(
mkdir -p "$SBX/cwd/data"
chown -R orvodb:orvodb "$SBX/cwd"
# {"storage": {"engine": "planted"}}
setpriv --reuid=orvodb --regid=orvodb --clear-groups sh -c \
  "printf '\047\000\000\000\003storage\000\031\000\000\000\002engine\000\010\000\000\000planted\000\000\000' >$SBX/cwd/data/storage.bson"
doc "$SBX/c.json" '{"name": "db1", "processType": "orvod", "version": "3.2.8", "hostname": "db1.test.example", "args2_6": {"net": {"port": 27017}, "storage": {"dbPath": "data"}}}'
cd "$SBX/cwd"
run_tool -d debian -cluster "$SBX/c.json"
cd /
expect_eq "status" "$rc" 1
case $last in *'Refusing to read storage.bson under the dbPath "data": it is not an absolute path') ;; *) fail "message: $last" ;; esac
[ ! -e /etc/orvodb/orvod-db1.conf ] || fail "a configuration file was written: $(cat /etc/orvodb/orvod-db1.conf)"
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// What root runs, or a written script will start, no other account can have put there;
// helper programs come from the system directories whatever PATH the tool is given.
TEST_F(InitscripttoolE2eTest, ProgramsOtherAccountsCouldReplaceAreNotRun) {
  const Outcome outcome = RunScenario(std::string(kToolSetup) + R"SH(
# A build under a directory the service account owns: the account could swap the tree, so
# its programs are not run, not even for --version.
mkdir -p "$SBX/svc"
chown orvodb:orvodb "$SBX/svc"
cp -a "$SBX/dl" "$SBX/svc/dl"
cat >"$SBX/svc/dl/3.2.8/bin/orvod" <<'FAKE'
#!/bin/sh
id -u >>/run/sbx/tmp/svc-build-ran
cat /run/sbx/dl/3.2.8/bin/version.txt
FAKE
chmod 0755 "$SBX/svc/dl/3.2.8/bin/orvod"
doc "$SBX/c.json" "$(proc db1 3.2.8 27017)"
sed "s|/run/sbx/dl|$SBX/svc/dl|" "$SBX/c.json" >"$SBX/svc.json"
run_tool -d debian -cluster "$SBX/svc.json"
expect_eq "status under a service account's directory" "$rc" 1
# The message names the path, the rule it breaks and the fix.
fix="re-extract the build as root into a new directory; changing owners or modes in place does not make it safe (a process that opened a file before can still write to it)"
expect_eq "message" "$last" "Unable to find directory with executable for process db1; not run: $SBX/svc/dl/3.2.8/bin/orvod: $SBX/svc is owned by uid $(id -u orvodb), not by uid 0; to use such a build, $fix"
[ ! -e "$SBX/tmp/svc-build-ran" ] || fail "the build under the service account's directory ran"
# The same tree under root's own directory is run, without root's rights.
chown root:root "$SBX/svc"
run_tool -d debian -cluster "$SBX/svc.json"
expect_eq "status under root's directory" "$rc" 0
expect_eq "the trusted build ran as" "$(cat "$SBX/tmp/svc-build-ran")" "$(id -u nobody)"

# A router program that others may change is refused, though the data server is fine.
chmod o+w "$DL/bin/orvos"
printf '{"name": "r1", "processType": "orvos", "version": "3.2.8", "hostname": "db1.test.example", "cluster": "c1", "args2_6": {"net": {"port": 27020}, "sharding": {"configDB": "db1.test.example:27019"}}}' >"$SBX/r1.proc"
doc "$SBX/router.json" "$(cat "$SBX/r1.proc")"
run_tool -d debian -cluster "$SBX/router.json"
expect_eq "writable router status" "$rc" 1
expect_eq "writable router message" "$last" "Refusing to write the init script of process r1: $DL/bin/orvos: $DL/bin/orvos is writable by group or others; $fix"
[ ! -e /etc/init.d/orvos-r1 ] || fail "a script that starts a writable router"
chmod o-w "$DL/bin/orvos"
run_tool -d debian -cluster "$SBX/router.json"
expect_eq "router status once fixed" "$rc" 0

# A ":" in the program path would make the Debian script miss its running server (it cuts
# the path at ":"): the script is refused, naming the path.
cp -a "$SBX/dl" "$SBX/dl:1"
sed "s|/run/sbx/dl|$SBX/dl:1|" "$SBX/c.json" >"$SBX/colon.json"
rm /etc/init.d/orvod-db1
for family in debian redhat; do
  run_tool -d "$family" -cluster "$SBX/colon.json"
  expect_eq "colon in the program path $family status" "$rc" 1
  expect_eq "colon in the program path $family message" "$last" "Invalid program path \"$SBX/dl:1/3.2.8/bin/orvod\": it must be absolute and hold only letters, digits and \"/._+,@%=-\""
  [ ! -e /etc/init.d/orvod-db1 ] || fail "a $family script whose program path holds a colon"
done

# Programs on the caller's PATH leave a marker when run; none may run: not the helpers, and
# not what a helper that is a script runs in turn (lsb_release's getopt, cut and tr,
# update-rc.d's systemctl). POSIXLY_CORRECT does not reach them either.
mkdir -p "$SBX/fakebin"
for helper in hostname taskset lsb_release update-rc.d chkconfig kinit ldd getopt cut tr systemctl; do
  printf '#!/bin/sh\ntouch /run/sbx/ran-%s\nexit 1\n' "$helper" >"$SBX/fakebin/$helper"
  chmod 0755 "$SBX/fakebin/$helper"
done
run_tool -d debian -cluster "$EXAMPLES/cluster-config.json"
expect_eq "first run" "$rc" 0
expect_eq "start rs0-a" "$(status_of sh /etc/init.d/orvod-rs0-a start)" 0
for i in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/27017) 2>/dev/null && break; sleep 0.1; done
rc=0
PATH=$SBX/fakebin:$PATH POSIXLY_CORRECT=1 "$TOOL" -d debian -boot -cluster "$EXAMPLES/cluster-config.json" >"$SBX/out" 2>"$SBX/err" || rc=$?
cat "$SBX/err" >>"$WORK/commands.log"
expect_eq "status with fake helpers first on PATH" "$rc" 0
expect_eq "helpers run from PATH" "$(ls "$SBX" | grep '^ran-' || true)" ""
ls /etc/rc2.d/S*orvod-rs0-a >/dev/null || fail "the system's update-rc.d did not register the script"
expect_eq "stop rs0-a" "$(status_of sh /etc/init.d/orvod-rs0-a stop)" 0
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// The ownership rule covers a build's program files and their directories; what they load,
// or what an account wrote through a descriptor it opened before root took the files over,
// it cannot see. So root never runs build code: the probe runs as nobody, and without that
// account it does not run at all.
TEST_F(InitscripttoolE2eTest, BuildCodeNeverRunsAsRoot) {
  const Outcome outcome = RunScenario(std::string(kToolSetup) + R"SH(
nobody=$(id -u nobody)
doc "$SBX/c.json" "$(proc db1 3.2.8 27017)"

# The server program is root's, but the library it finds through its RUNPATH
# ($ORIGIN/../lib) belongs to the service account.
install -m 0755 "$BIN/linked_orvod" "$DL/bin/orvod"
mkdir "$DL/lib"
install -m 0755 "$BIN/libplanted_library.so" "$DL/lib/"
chown -R orvodb:orvodb "$DL/lib"
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "status with the service account's library" "$rc" 0
expect_eq "the service account's library ran as" "$(sort -u "$SBX/tmp/planted-ran")" "$nobody"
install -m 0755 "$BIN/fake_orvod" "$DL/bin/orvod"
rm -r "$DL/lib"

# The service account unpacked a build and holds its server program open for writing when
# root makes the tree its own; then it rewrites the program through that descriptor.
RW=$SBX/rw/dl/3.2.8
mkdir -p "$RW/bin"
for prog in orvo orvos orvorestore orvodump; do install -m 0755 "$BIN/fake_orvod" "$RW/bin/$prog"; done
printf '#!/bin/sh\nexit 1\n' >"$RW/bin/orvod"
chmod 0755 "$RW/bin/orvod"
chown -R orvodb:orvodb "$SBX/rw"
printf '#!/bin/sh\nid -u >>/run/sbx/tmp/rewritten-ran\ncat /run/sbx/dl/3.2.8/bin/version.txt\n' >"$SBX/rewrite"
setpriv --reuid=orvodb --regid=orvodb --clear-groups sh -c \
  'exec 3<>"$1"; touch "$3/opened"; while [ ! -e "$3/go" ]; do sleep 0.05; done; cat "$2" >&3' \
  sh "$RW/bin/orvod" "$SBX/rewrite" "$SBX/tmp" &
writer=$!
for i in $(seq 100); do [ -e "$SBX/tmp/opened" ] && break; sleep 0.05; done
chown -R root:root "$SBX/rw"
touch "$SBX/tmp/go"
wait "$writer"
expect_eq "owner after the rewrite" "$(stat -c %U "$RW/bin/orvod")" root
grep -q rewritten-ran "$RW/bin/orvod" || fail "the program was not rewritten"
sed "s|/run/sbx/dl|$SBX/rw/dl|" "$SBX/c.json" >"$SBX/rw.json"
run_tool -d debian -cluster "$SBX/rw.json"
expect_eq "status with the rewritten program" "$rc" 0
expect_eq "the rewritten program ran as" "$(sort -u "$SBX/tmp/rewritten-ran")" "$nobody"

# Without the account nobody the build is not run, and the log says why.
sed -i '/^nobody:/d' /etc/passwd
run_tool -d debian -cluster "$SBX/rw.json"
expect_eq "status without nobody" "$rc" 1
expect_eq "message without nobody" "$last" "Unable to find directory with executable for process db1"
grep -qF "$RW/bin/orvod --version: not run, because root never runs it itself and the account nobody, which runs it instead, does not exist on this host" "$SBX/err" ||
  fail "no reason given without nobody"
expect_eq "runs without nobody" "$(wc -l <"$SBX/tmp/rewritten-ran")" 1
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// The files and directories the tool creates have the same modes under any umask: the server
// account reads its configuration (also one holding a password, through its group), and
// nothing is writable by group or others.
TEST_F(InitscripttoolE2eTest, TheUmaskChangesNothingThatIsWritten) {
  const Outcome outcome = RunScenario(std::string(kToolSetup) + R"SH(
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
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// A target directory that someone else owns or may write into, also behind a link, is
// refused with a message that names it and the fix, before anything is written; the
// directory is left as it is.
TEST_F(InitscripttoolE2eTest, UnsafeTargetDirectoriesAreRefusedBeforeAnythingIsWritten) {
  const Outcome outcome = RunScenario(std::string(kToolSetup) + R"SH(
doc "$SBX/c.json" "$(proc db1 3.2.8 27017)"
fix() { echo "make it a directory owned by root and not writable by group or others (chown root:root $1; chmod go-w $1)"; }
refused() {  # what, expected message: the run fails with it and writes no file
  run_tool -d debian -cluster "$SBX/c.json"
  expect_eq "$1 status" "$rc" 1
  expect_eq "$1 message" "$last" "$2"
  [ -z "$(find /etc/orvodb/ "$SBX/elsewhere" -mindepth 1 2>/dev/null)" ] || fail "$1: a configuration file was written"
  [ ! -e /etc/init.d/orvod-db1 ] || fail "$1: an init script was written"
}
chmod 0777 /etc/orvodb
refused "world-writable /etc/orvodb" "Refusing to write into /etc/orvodb: it is writable by group or others (mode 0777); $(fix /etc/orvodb)"
expect_eq "mode left" "$(stat -c %a /etc/orvodb)" 777

chmod 0755 /etc/orvodb
chown nobody /etc/orvodb
refused "/etc/orvodb owned by nobody" "Refusing to write into /etc/orvodb: it is owned by the user id $(id -u nobody), not by root; $(fix /etc/orvodb)"

rm -r /etc/orvodb
mkdir -m 0777 "$SBX/elsewhere"
ln -s "$SBX/elsewhere" /etc/orvodb
refused "link to a world-writable directory" "Refusing to write into /etc/orvodb (a link to $SBX/elsewhere): it is writable by group or others (mode 0777); $(fix "$SBX/elsewhere")"

rm /etc/orvodb
chmod 0775 /etc/init.d
refused "group-writable /etc/init.d" "Refusing to write into /etc/init.d: it is writable by group or others (mode 0775); $(fix /etc/init.d)"
[ ! -e /etc/orvodb ] || fail "/etc/orvodb made although /etc/init.d is refused"

chmod 0755 /etc/init.d
# A sound directory inside one that the service account owns: the account could rename it
# away and plant its own script, which root would start at boot.
mkdir -p "$SBX/svc/initd"
chown orvodb:orvodb "$SBX/svc"
mv /etc/init.d /etc/init.d.real
ln -s "$SBX/svc/initd" /etc/init.d
refused "/etc/init.d inside the service account's directory" "Refusing to write into /etc/init.d (a link to $SBX/svc/initd): $SBX/svc, on the way to it, is owned by the user id $(id -u orvodb), not by root; every directory from / down to it must be owned by root and not writable by group or others (chown root:root $SBX/svc; chmod go-w $SBX/svc)"
[ -z "$(ls -A "$SBX/svc/initd")" ] || fail "a script written into the service account's directory"
rm /etc/init.d
mv /etc/init.d.real /etc/init.d

run_tool -d debian -cluster "$SBX/c.json"
expect_eq "fixed status" "$rc" 0

# A write that fails names the directory and the file it was to replace.
mount --bind /etc/orvodb /etc/orvodb
mount -o remount,ro,bind /etc/orvodb
run_tool -d debian -cluster "$SBX/c.json"
umount /etc/orvodb
expect_eq "read-only status" "$rc" 1
expect_eq "read-only message" "$last" "Error writing configuration file for process db1 at /etc/orvodb/orvod-db1.conf : open /etc/orvodb (new file for /etc/orvodb/orvod-db1.conf): read-only file system"
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// Control characters in the UI base URL would make every configuration file unreadable to
// the server: the document check refuses them before anything is written. A tab is fine.
TEST_F(InitscripttoolE2eTest, ControlCharactersInTheUiBaseUrlAreRefused) {
  const Outcome outcome = RunScenario(std::string(kToolSetup) + R"SH(
ui_doc() {  # file uiBaseUrl-as-JSON-text
  doc "$1" "$(proc db1 3.2.8 27017)"
  printf '{"uiBaseUrl": "%s", %s' "$2" "$(tail -c +2 "$1")" >"$1"
}
rm -r /etc/orvodb
before=$(listing)
for bad in 'https://ui\u000bx' 'https://ui\u0000x' 'https://ui\u001b[2Jx' 'https://ui\u007fx' 'https://ui\u0090x' 'https://ui\ufffex' 'https://ui\nx'; do
  ui_doc "$SBX/c.json" "$bad"
  run_tool -d debian -cluster "$SBX/c.json"
  expect_eq "$bad status" "$rc" 1
  case $last in "Refusing to write the files of this host's processes: uiBaseUrl "*"; it cannot go into the header of a configuration file") ;;
    *) fail "$bad: $last" ;; esac
done
expect_eq "nothing written" "$(listing)" "$before"

ui_doc "$SBX/c.json" 'https://ui.example.com/\tgroup'
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "tab status" "$rc" 0
expect_eq "header" "$(head -n 1 /etc/orvodb/orvod-db1.conf)" "$(printf '# To make changes to your OrvoDB deployment, please visit https://ui.example.com/\tgroup . Your Group ID is  .')"
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// Text from the document or the command line reaches standard error with its control
// characters escaped: a host name that would drive the terminal shows as \u001b... in the
// log lines, and a file name with a line break in the message the run ends with cannot put
// a forged line of its own on standard error.
TEST_F(InitscripttoolE2eTest, ControlCharactersReachStandardErrorEscaped) {
  const Outcome outcome = RunScenario(std::string(kToolSetup) + R"SH(
esc=$(printf '\033') cr=$(printf '\r')
no_controls() {  # what
  ! grep -q "[$esc$cr]" "$SBX/err" || fail "$1: raw ESC or CR on standard error"
  ! grep -q '^\[2020/01/01' "$SBX/err" || fail "$1: a forged line on standard error"
}
doc "$SBX/c.json" "$(proc db1 3.2.8 27017), $(proc db2 3.2.8 27018 'db2\u001b]0;owned\u0007\u001b[2J.example')"
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "other host status" "$rc" 0
no_controls "other host"
grep -qF 'db2\u001b]0;owned\u0007\u001b[2J.example' "$SBX/err" || fail "host name not shown escaped"

gone="$SBX/gone$esc[2J$cr
[2020/01/01 00:00:00.000] [.info] [x.cc:f:1] forged.json"
run_tool -d debian -cluster "$gone"
expect_eq "missing document status" "$rc" 1
no_controls "missing document"
case $last in "Error reading cluster configuration: "*'gone\u001b[2J\u000d\u000a[2020/01/01 00:00:00.000] [.info] [x.cc:f:1] forged.json'*) ;;
  *) fail "missing document: $last" ;; esac
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// A process name of 240 characters forms file names that fit; the files are written. One
// whose configuration file's name would not fit is refused before anything is written.
TEST_F(InitscripttoolE2eTest, ALongProcessNameIsWrittenATooLongOneRefused) {
  const Outcome outcome = RunScenario(std::string(kToolSetup) + R"SH(
name=$(printf 'n%.0s' $(seq 240))
doc "$SBX/c.json" "$(proc "$name" 3.2.8 27017)"
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "status" "$rc" 0
[ -f "/etc/orvodb/orvod-$name.conf" ] || fail "no configuration file"
[ -f "/etc/init.d/orvod-$name" ] || fail "no init script"
expect_eq "nothing else" "$(ls -A /etc/orvodb)" "orvod-$name.conf"

before=$(listing)
long=$(printf 'n%.0s' $(seq 245))
doc "$SBX/long.json" "$(proc db1 3.2.8 27018), $(proc "$long" 3.2.8 27019)"
run_tool -d debian -cluster "$SBX/long.json"
expect_eq "too long status" "$rc" 1
expect_eq "too long message" "$last" "Refusing to write the files of this host's processes: Process name \"$long\" is too long: the name of its configuration file (orvod-<name>.conf) would have 256 bytes, more than the 255 a file name may have"
expect_eq "nothing written for a name too long" "$(listing)" "$before"
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// A run killed just before it renames its first file into place leaves a temporary file; the
// next run removes it, so nothing stays behind.
TEST_F(InitscripttoolE2eTest, ARunKilledBeforeItsRenameLeavesNothingAfterTheNextRun) {
  const Outcome outcome = RunScenario(std::string(kToolSetup) + R"SH(
doc "$SBX/c.json" "$(proc db1 3.2.8 27017)"
rm -r /etc/orvodb
rc=0
strace -f -o /dev/null -e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2:signal=KILL \
  "$TOOL" -d debian -cluster "$SBX/c.json" >>"$WORK/commands.log" 2>&1 || rc=$?
[ "$rc" != 0 ] || fail "the run was not killed"
[ ! -e /etc/orvodb/orvod-db1.conf ] || fail "the configuration file was renamed into place"
[ -n "$(ls -A /etc/orvodb)" ] || fail "the killed run left nothing to clean up (killed elsewhere?)"
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "rerun status" "$rc" 0
expect_eq "configuration directory" "$(ls -A /etc/orvodb)" "orvod-db1.conf"
expect_eq "scripts" "$(ls -A /etc/init.d | grep -c orvod)" 1
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// The example's banners show the commands that are run, one per family: run again, as
// printed, each succeeds; the debug log each names is there to read.
TEST_F(InitscripttoolE2eTest, TheExampleShowsWhatItRuns) {
  const Outcome outcome = RunScenario(std::string(kToolSetup) + R"SH(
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
for log in $(sed -n 's/.*debug log, [0-9]* lines, is kept in \(.*\))$/\1/p' "$SBX/example.out"); do
  grep -q 'Retrieving cluster config' "$log" || fail "no debug log in $log"
done
expect_eq "logs named" "$(grep -c 'is kept in ' "$SBX/example.out")" 2
# update-rc.d's warning, where this host's prints it, is explained.
if grep -q '^update-rc.d: warning' "$SBX/example.out"; then
  grep -q "^(update-rc.d's warning: " "$SBX/example.out" || fail "update-rc.d's warning is not explained"
fi
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

}  // namespace initscripttool_e2e_test
}  // namespace orvo::e2e
