# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.AnAccountsDirectoriesAreReadWithItsRights, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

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
for _ in $(seq 50); do [ -e "$SBX/svc/ready" ] && break; sleep 0.1; done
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
# shellcheck disable=SC2016 # expanded by the inner sh
setpriv --reuid=orvodb --regid=orvodb --clear-groups sh -c 'exec 9>"$1"; exec sleep 600' sh "$fifo" &
writer=$!
got_through() { [ "$(readlink "/proc/$writer/fd/9" 2>/dev/null)" = "$fifo" ]; }
sed "s|$SBX/svc/db1|$SBX/svc/db2|" "$SBX/ns.json" >"$SBX/fifo.json"
run_tool -d debian -cluster "$SBX/fifo.json"
expect_eq "status with a FIFO as the storage record" "$rc" 1
case $last in *"Refusing to read $SBX/svc/db2/storage.bson: it is not a regular file") ;; *) fail "FIFO: $last" ;; esac
for _ in $(seq 10); do got_through && break; sleep 0.05; done
! got_through || fail "root opened the FIFO (its writer got through)"
