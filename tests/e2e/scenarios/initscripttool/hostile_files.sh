# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.ReadsOfHostileFilesEndAtOnceAndWriteNothing, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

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
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/8305) 2>/dev/null && break; sleep 0.1; done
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
{ [ ! -e /etc/orvodb/orvod-db1.conf ] && [ ! -e /etc/init.d/orvod-db1 ]; } || fail "files written after a refused release file"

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
    { [ ! -e /etc/orvodb/orvod-db1.conf ] && [ ! -e /etc/init.d/orvod-db1 ]; } || fail "files written after $name as $how"
  done
done
rm -f "$data"/*
run_tool -d debian -cluster "$SBX/data.json"
expect_eq "the same process with a clean data directory" "$rc" 0
