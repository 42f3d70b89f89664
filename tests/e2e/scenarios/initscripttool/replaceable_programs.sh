# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.ProgramsOtherAccountsCouldReplaceAreNotRun, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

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
note_pipe svc-build-ran
doc "$SBX/c.json" "$(proc db1 3.2.8 27017)"
sed "s|/run/sbx/dl|$SBX/svc/dl|" "$SBX/c.json" >"$SBX/svc.json"
run_tool -d debian -cluster "$SBX/svc.json"
expect_eq "status under a service account's directory" "$rc" 1
# The message names the path, the rule it breaks and the fix.
fix="re-extract the build as root into a new directory; changing owners or modes in place does not make it safe (a process that opened a file before can still write to it)"
expect_eq "message" "$last" "Unable to find directory with executable for process db1; looked in $SBX/svc/dl for the build of version 3.2.8 with git version ed70e33130c977bda0024c125b56d159573dbaf0 and modules none, and found there: 3.2.8 (not run); not run: $SBX/svc/dl/3.2.8/bin/orvod: $SBX/svc is owned by uid $(id -u orvodb), not by uid 0; to use such a build, $fix"
[ ! -s "$(notes svc-build-ran)" ] || fail "the build under the service account's directory ran"
# The same tree under root's own directory is run, without root's rights.
chown root:root "$SBX/svc"
run_tool -d debian -cluster "$SBX/svc.json"
expect_eq "status under root's directory" "$rc" 0
expect_eq "the trusted build ran as" "$(transient "$(notes svc-build-ran)")" transient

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
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/27017) 2>/dev/null && break; sleep 0.1; done
rc=0
PATH=$SBX/fakebin:$PATH POSIXLY_CORRECT=1 "$TOOL" -d debian -boot -cluster "$EXAMPLES/cluster-config.json" >"$SBX/out" 2>"$SBX/err" || rc=$?
cat "$SBX/err" >>"$WORK/commands.log"
expect_eq "status with fake helpers first on PATH" "$rc" 0
expect_eq "helpers run from PATH" "$(compgen -G "$SBX/ran-*" || true)" ""
ls /etc/rc2.d/S*orvod-rs0-a >/dev/null || fail "the system's update-rc.d did not register the script"
expect_eq "stop rs0-a" "$(status_of sh /etc/init.d/orvod-rs0-a stop)" 0
