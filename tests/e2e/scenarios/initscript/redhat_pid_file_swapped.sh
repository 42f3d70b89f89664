# shellcheck shell=bash
# The scenario of InitScriptE2eTest.RedhatPidFileIsReadWithTheAccountsRights, run by tests/e2e/sandbox.sh.
# orvod owns the pid directory and puts something else in place of the pid file. What root's
# status and stop read there is read with orvod's rights and only as a regular file: a link
# into a root-only file is not followed, and a FIFO, standing for a device whose opening acts,
# is never opened (a writer waiting on it would see its reader), so nothing blocks either.
# shellcheck source-path=SCRIPTDIR source=redhat_setup.sh
. "${BASH_SOURCE[0]%/*}/redhat_setup.sh"
mkdir -m 0700 "$SBX/root-only"
echo "$pid" >"$SBX/root-only/pid"
mkfifo -m 0600 "$SBX/root-only/device"
pidfile=/var/run/orvodb/orvod-db1.pid
# what stands in place of the pid file, and the FIFO whose opening shows ("" for none)
cases=(
  "link-to-root-only-file|"
  "link-to-device|$SBX/root-only/device"
  "fifo|$pidfile"
)
for c in "${cases[@]}"; do
  IFS='|' read -r kind watched <<<"$c"
  rm -f "$pidfile"
  case $kind in
    link-to-root-only-file) as_orvod ln -s "$SBX/root-only/pid" "$pidfile" ;;
    link-to-device) as_orvod ln -s "$SBX/root-only/device" "$pidfile" ;;
    fifo) as_orvod mkfifo -m 0666 "$pidfile" ;;
  esac
  writer=""
  rm -f "$SBX/opened"
  if [ -n "$watched" ]; then
    (exec 3>"$watched" && touch "$SBX/opened") &
    writer=$!
  fi
  expect_eq "status with a $kind" "$(timeout 30 "$script" status >>"$WORK/commands.log" 2>&1; echo $?)" 3
  expect_eq "stop with a $kind" "$(timeout 30 "$script" stop >>"$WORK/commands.log" 2>&1; echo $?)" 7
  alive "$pid" || fail "stop with a $kind ended the server"
  [ ! -e "$SBX/opened" ] || fail "the $kind was opened"
  if [ -n "$writer" ]; then
    kill "$writer" 2>/dev/null || true
    wait "$writer" 2>/dev/null || true
  fi
done
rm -f "$pidfile"
echo "$pid" | as_orvod tee "$pidfile" >/dev/null
expect_eq "status with the server's own pid file" "$(status_of "$script" status)" 0
expect_eq "stop with the server's own pid file" "$(status_of "$script" stop)" 0
wait_gone "$pid" || fail "server $pid survived stop"
! compgen -G '/var/run/orvodb-*' >/dev/null || fail "status or stop left a file of root's behind"
