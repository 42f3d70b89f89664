# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.ControlCharactersReachStandardErrorEscaped, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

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

gone="$SBX/gone${esc}[2J$cr
[2020/01/01 00:00:00.000] [.info] [x.cc:f:1] forged.json"
run_tool -d debian -cluster "$gone"
expect_eq "missing document status" "$rc" 1
no_controls "missing document"
case $last in "Error reading cluster configuration: "*'gone\u001b[2J\u000d\u000a[2020/01/01 00:00:00.000] [.info] [x.cc:f:1] forged.json'*) ;;
  *) fail "missing document: $last" ;; esac
