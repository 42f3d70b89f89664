# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.CommandLineStatusesAndMessages, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

run_tool -h -d Foo
expect_eq "help status" "$rc" 0
expect_eq "help first line" "$(echo "$out" | head -n 1)" "Usage :"
expect_eq "help lines" "$(echo "$out" | wc -l)" 5

run_tool -d Debian
expect_eq "capital Debian status" "$rc" 1
expect_eq "capital Debian message" "$last" "Unsupported Linux distribution: Debian; -d and -distribution take \"debian\" or \"redhat\" (in lower case); without them the host's flavour is detected"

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
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/8304) 2>/dev/null && break; sleep 0.1; done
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
expect_eq "non-root URL message" "$(tail -n 1 "$SBX/err")" "Must be run as root.  Try running: sudo $TOOL '-cluster=https://ops:<password>@ops.example.com/c.json' -d redhat"
! grep -q s3cret "$SBX/err" "$SBX/out" || fail "the password shows"

# Arguments after the first one that is not an option are ignored, but named before anything
# else happens; a forgotten -cluster gets the hint.
run_tool -d debian "$SBX/c.json" -boot
expect_eq "ignored arguments warning" "$(head -n 1 "$SBX/err")" "Warning: ignoring the arguments after the options: \"$SBX/c.json\" \"-boot\"; options must come before any other argument; to read the cluster configuration from \"$SBX/c.json\", give it with -cluster \"$SBX/c.json\""
run_tool -d debian https://ops:s3cret@ops.example.com/c.json
expect_eq "ignored URL warning" "$(head -n 1 "$SBX/err")" "Warning: ignoring the arguments after the options: \"https://ops:<password>@ops.example.com/c.json\"; options must come before any other argument; to read the cluster configuration from \"https://ops:<password>@ops.example.com/c.json\", give it with -cluster \"https://ops:<password>@ops.example.com/c.json\""
! grep -q s3cret "$SBX/err" "$SBX/out" || fail "the ignored URL's password shows"
run_tool -h stray
expect_eq "help with a stray argument status" "$rc" 0
expect_eq "help with a stray argument warning" "$(head -n 1 "$SBX/err")" "Warning: ignoring the arguments after the options: \"stray\"; options must come before any other argument; to read the cluster configuration from \"stray\", give it with -cluster \"stray\""
expect_eq "help with a stray argument usage" "$(echo "$out" | head -n 1)" "Usage :"

# On a host whose hostname -f fails, -h and command-line errors are answered at once; only a
# run that needs the host's name retries it.
cp -a /usr/bin/hostname "$SBX/hostname.real"
printf '#!/bin/sh\nexit 1\n' >/usr/bin/hostname
chmod 0755 /usr/bin/hostname
for case in "0|-h" "2|-x" "1|-d Foo"; do
  want=${case%%|*} args=${case#*|}
  rc=0
  # shellcheck disable=SC2086 # the arguments split on purpose
  timeout 5 "$TOOL" $args >"$SBX/out" 2>"$SBX/err" || rc=$?
  expect_eq "failing hostname: $args" "$rc" "$want"
done
cp -a "$SBX/hostname.real" /usr/bin/hostname
