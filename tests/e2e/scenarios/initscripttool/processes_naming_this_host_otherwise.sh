# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.ProcessesNamingThisHostOtherwiseAreSkipped, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

rm -r /etc/orvodb
before=$(ls /etc/init.d)
doc "$SBX/c.json" "$(proc short 3.2.8 27017 db1), $(proc upper 3.2.8 27018 DB1.test.example)"
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "status" "$rc" 0
# A warning that names the name compared, the document's host names and the fix, in the log
# and on standard output, which the quiet form (2>/dev/null) still shows.
said="No process in the cluster configuration has the host name db1.test.example (this host's name from hostname -f, compared byte for byte); no configuration file or init script was written; the document's processes name the hosts [db1 DB1.test.example], and hostname -f must print one of them byte for byte for this host to be that host (its full name in the same letter case; a short name, or a name such as localhost, is no full name; hostname -f usually takes the full name from this host's line in /etc/hosts)"
grep -F "$said" "$SBX/err" | grep -q '^\[[^]]*\] \[\.warn\] ' || fail "no warning in the log saying that no process is this host's"
case $out in "["*"] $said") ;; *) fail "standard output: [$out]" ;; esac
expect_eq "configuration directory" "$(ls -A /etc/orvodb)" ""
expect_eq "scripts" "$(ls /etc/init.d)" "$before"

# A host without a full name, whose hostname -f prints localhost: the warning names that.
hostname localhost
printf '127.0.0.1\tlocalhost\n' >/etc/hosts
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "localhost status" "$rc" 0
case $out in "["*"] No process in the cluster configuration has the host name localhost (this host's name from hostname -f,"*"; the document's processes name the hosts [db1 DB1.test.example], and hostname -f must print one of them"*) ;;
  *) fail "localhost: standard output: [$out]" ;;
esac
expect_eq "localhost: configuration directory" "$(ls -A /etc/orvodb)" ""
