# shellcheck shell=bash
# The scenario of InitScriptE2eTest.RedhatReaderTakenOverHoldsNeitherStatusNorStop, run by tests/e2e/sandbox.sh.
# Root's status and stop read orvod's pid file through a reader that runs as orvod. Another
# process of orvod traces that reader (strace -p) and takes it over: the reader leaves every
# descriptor it got to a process in a session of its own that lives 60 s, and never ends by
# itself. status and stop must still return, well within 30 s, and must not believe what
# such a reader wrote; the reader gets no descriptor that their caller left open beyond the
# standard three; left alone, the reader still gives the server's pid.
# shellcheck source-path=SCRIPTDIR source=redhat_setup.sh
. "${BASH_SOURCE[0]%/*}/redhat_setup.sh"

# The reader's dd, as orvod and while $plot exists, is the taken-over reader: it starts the
# holder with its descriptors, writes the server's own pid, waits to be traced, and then
# ignores every signal it may and never ends.
plot=$SBX/plot
mv /usr/bin/dd /usr/bin/dd.real
cat >/usr/bin/dd <<EOF
#!/bin/sh
if [ "\$(id -un)" = orvod ] && [ -d $plot ]; then
  setsid sleep 60 &
  echo \$! >>$plot/holders
  echo $pid
  echo \$\$ >$plot/reader
  for _ in \$(seq 100); do
    if [ "\$(awk '/^TracerPid:/ {print \$2}' /proc/\$\$/status)" != 0 ]; then
      echo \$\$ >>$plot/traced
      break
    fi
    sleep 0.1
  done
  trap '' HUP INT TERM
  exec sleep 60
fi
exec /usr/bin/dd.real "\$@"
EOF
chmod 0755 /usr/bin/dd

# Another process of orvod, in a session of its own: it attaches to the next reader.
trace_next_reader() {
  rm -f "$plot/reader"
  as_orvod setsid bash -c "for _ in \$(seq 200); do [ -s $plot/reader ] && exec strace -o /dev/null -p \"\$(cat $plot/reader)\"; sleep 0.05; done" \
    </dev/null >/dev/null 2>&1 &
}

mkdir -m 0700 "$plot"
chown orvod:orvod "$plot"
# what status and stop end with when no pid is read (as with no pid file), and all they print
cases=(
  "status|3|orvod is stopped"
  "stop|7|Stopping orvod: [FAILED]"
)
for c in "${cases[@]}"; do
  IFS='|' read -r action want printed <<<"$c"
  trace_next_reader
  # the caller leaves a descriptor of its own open beyond the standard three
  expect_eq "$action with the reader taken over" \
    "$(timeout 30 "$script" "$action" >"$SBX/out" 2>&1 9>>"$SBX/callers-own"; echo $?)" "$want"
  expect_eq "what $action printed" "$(cat "$SBX/out")" "$printed"
  reader=$(cat "$plot/reader")
  grep -qx "$reader" "$plot/traced" || fail "$action: the reader $reader was not traced"
  holder=$(tail -n 1 "$plot/holders")
  alive "$holder" || fail "$action: the holder $holder ended before $action returned"
  expect_eq "$action: what the holder holds" \
    "$(for f in /proc/"$holder"/fd/*; do readlink "$f"; done | sed 's#^/run/orvodb-read\..* (deleted)$#root-file#' | sort | paste -sd ' ')" \
    "/dev/null /dev/null root-file"
  alive "$pid" || fail "$action with the reader taken over ended the server"
done
! compgen -G '/var/run/orvodb-*' >/dev/null || fail "a file of root's was left behind"
# stop removed the pid file
echo "$pid" | as_orvod tee /var/run/orvodb/orvod-db1.pid >/dev/null

# A status stopped while it waits for the reader still removes its files.
trace_next_reader
"$script" status >>"$WORK/commands.log" 2>&1 &
interrupted=$!
for _ in $(seq 100); do [ -s "$plot/reader" ] && break; sleep 0.1; done
[ -s "$plot/reader" ] || fail "the interrupted status started no reader"
kill -TERM "$interrupted"
rc=0
wait "$interrupted" || rc=$?
expect_eq "status stopped by SIGTERM" "$rc" 143
! compgen -G '/var/run/orvodb-*' >/dev/null || fail "the stopped status left a file of root's behind"

while read -r holder; do kill "$holder" 2>/dev/null || true; done <"$plot/holders"
rm -rf "$plot"

# Left alone, the reader gives the server's pid.
expect_eq "status" "$("$script" status)" "orvod (pid $pid) is running..."
expect_eq "stop" "$(status_of "$script" stop)" 0
wait_gone "$pid" || fail "server $pid survived stop"
! compgen -G '/var/run/orvodb-*' >/dev/null || fail "status or stop left a file of root's behind"
