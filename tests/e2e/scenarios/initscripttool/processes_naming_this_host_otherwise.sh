# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.ProcessesNamingThisHostOtherwiseAreSkipped, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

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
