# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.RunsStartedTogetherWaitAndLeaveOneDocumentsFiles, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"
command -v python3 >/dev/null || { echo "skip: python3 holds the lock"; exit 0; }

# Two documents for the same three processes, told apart by their ports.
procs() { echo "$(proc db1 3.2.8 $(($1 + 1))), $(proc db2 3.2.8 $(($1 + 2))), $(proc db3 3.2.8 $(($1 + 3)))"; }
doc "$SBX/a.json" "$(procs 27000)"
doc "$SBX/b.json" "$(procs 28000)"
lock=/run/orvodb-initscripttool.lock

# hold: a process that holds the run's lock until a line arrives on $SBX/release.
hold() {
  rm -f "$SBX/release" "$SBX/holder"
  mkfifo "$SBX/release"
  python3 -c '
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o600)
fcntl.lockf(fd, fcntl.LOCK_EX)
print(os.getpid(), flush=True)
open(sys.argv[2]).read()
' "$lock" "$SBX/release" >"$SBX/holder" &
  for _ in $(seq 100); do [ -s "$SBX/holder" ] && return 0; sleep 0.05; done
  fail "the lock holder did not start"
}
# waiting FILE: waits up to 10 s for FILE to say that its run waits.
waiting() {
  for _ in $(seq 200); do grep -q "waiting for it to end" "$1" && return 0; sleep 0.05; done
  fail "no waiting message in $1: $(tail -n 3 "$1")"
}

for round in 1 2 3; do
  rm -rf /etc/orvodb /etc/init.d/orvod-db*
  before=$(listing)
  hold
  holder=$(cat "$SBX/holder")
  "$TOOL" -d debian -cluster "$SBX/a.json" >"$SBX/out.a" 2>"$SBX/err.a" &
  a=$!
  "$TOOL" -d debian -cluster "$SBX/b.json" >"$SBX/out.b" 2>"$SBX/err.b" &
  b=$!
  for run in a b; do
    waiting "$SBX/err.$run"
    grep -qx "Another run of initscripttool (pid $holder) holds $lock; waiting for it to end before reading the cluster configuration" "$SBX/err.$run" ||
      fail "round $round: run $run does not name the holder $holder"
  done
  expect_eq "round $round: nothing written while the lock is held" "$(listing)" "$before"
  echo >"$SBX/release"
  rc_a=0 rc_b=0
  wait "$a" || rc_a=$?
  wait "$b" || rc_b=$?
  cat "$SBX/err.a" "$SBX/err.b" >>"$WORK/commands.log"
  expect_eq "round $round: statuses" "$rc_a $rc_b" "0 0"
  ports=$(grep -h '^  port:' /etc/orvodb/orvod-db1.conf /etc/orvodb/orvod-db2.conf /etc/orvodb/orvod-db3.conf | tr -d ' ' | tr '\n' ' ')
  case $ports in
    "port:27001 port:27002 port:27003 " | "port:28001 port:28002 port:28003 ") ;;
    *) fail "round $round: the files mix the documents: $ports" ;;
  esac
  echo "ok: round $round"
done
expect_eq "lock file" "$(stat -c '%a %U:%G %F' "$lock")" "600 root:root regular empty file"

# No other account can make or take the lock's name: only root writes where it lives.
rm -f "$lock"
setpriv --reuid=orvodb --regid=orvodb --clear-groups touch "$lock" 2>/dev/null && fail "orvodb made $lock"
[ ! -e "$lock" ] || fail "orvodb made $lock"
# Whatever stands there all the same is refused with the fix, a directory too.
mkdir "$lock"
run_tool -d debian -cluster "$SBX/a.json"
expect_eq "status with a directory at the lock's name" "$rc" 1
expect_eq "message with a directory at the lock's name" "$last" "Refusing to use the run lock $lock: it is a directory, where the tool keeps a regular file of root's with no other name. Remove it (rm -r $lock) and run the tool again"
rm -r "$lock"
run_tool -d debian -cluster "$SBX/a.json"
expect_eq "status once the directory is gone" "$rc" 0
