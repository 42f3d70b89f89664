# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.UserInformationOfAPlainHttpUrlIsNeverSent, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"
command -v python3 >/dev/null || { echo "skip: python3 serves the document"; exit 0; }

# A server that records the authorization header of every request it gets.
cat >"$SBX/recording.py" <<'PY'
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(sys.argv[1], "a") as log:
            log.write("GET %s %s\n" % (self.path, self.headers.get("Authorization")))
        self.send_response(404)
        self.end_headers()
    def log_message(self, *args):
        pass
http.server.HTTPServer(("127.0.0.1", 8306), H).serve_forever()
PY
: >"$SBX/requests"
python3 "$SBX/recording.py" "$SBX/requests" &
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/8306) 2>/dev/null && break; sleep 0.1; done

# The client decodes %3A into the colon before the password: refused like a plain colon, and
# a user name alone is refused as well; the password never shows.
for url in "http://u%3Ap4ss@127.0.0.1:8306/c.json" "http://u:p4ss@127.0.0.1:8306/c.json" "http://ops@127.0.0.1:8306/c.json"; do
  run_tool -d debian -cluster "$url"
  expect_eq "$url status" "$rc" 1
  case $last in
    "Error reading cluster configuration: "*"Refusing to send the user information of http://"*"@127.0.0.1:8306/c.json: credentials need an https URL") ;;
    *) fail "$url: $last" ;;
  esac
  ! grep -q p4ss "$SBX/out" "$SBX/err" || fail "$url: the password shows"
done
expect_eq "requests sent" "$(cat "$SBX/requests")" ""
# Texts a lenient reader takes for user information at this server (a third slash, one
# slash, backslashes, an upper-case scheme, a tab): refused unsent, and neither the debug
# lines nor the final error show the password.
tab=$(printf '\t')
for url in "http:///u:p4ss@127.0.0.1:8306/c.json" "http:/u:p4ss@127.0.0.1:8306/c.json" \
  'http:\\u:p4ss@127.0.0.1:8306/c.json' "HTTP://u:p4ss@127.0.0.1:8306/c.json" "http://u:p4ss@127.0.0.1:8306/c${tab}.json"; do
  run_tool -d debian -cluster "$url"
  expect_eq "$url status" "$rc" 1
  case $last in
    "Error reading cluster configuration: Refusing "*"<redacted>@127.0.0.1:8306/c"*) ;;
    *) fail "$url: $last" ;;
  esac
  grep -q "Retrieving cluster config from .*<redacted>@127.0.0.1:8306/c" "$SBX/err" || fail "$url: no debug line"
  ! grep -q p4ss "$SBX/out" "$SBX/err" || fail "$url: the password shows"
done
expect_eq "requests sent" "$(cat "$SBX/requests")" ""
# Without user information the same server is asked.
run_tool -d debian -cluster "http://127.0.0.1:8306/c.json"
expect_eq "plain URL status" "$rc" 1
expect_eq "requests sent without user information" "$(cat "$SBX/requests")" "GET /c.json None"
