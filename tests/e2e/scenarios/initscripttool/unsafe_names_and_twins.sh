# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.UnsafeNamesAndTwinsAreRefusedBeforeAnythingIsWritten, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

rm -r /etc/orvodb
before=$(listing)
i=0
# shellcheck disable=SC2016 # the $(...) is a hostile name itself, never expanded here
for procs in "$(proc db1 3.2.8 27017), $(proc '../../cron.d/x' 3.2.8 27018)" \
             "$(proc 'a b' 3.2.8 27017)" \
             "$(proc 'x$(touch /tmp/pwned)' 3.2.8 27017)" \
             "$(proc db1 3.2.8 27017), $(proc db1 3.2.8 27018)"; do
  i=$((i + 1))
  doc "$SBX/c$i.json" "$procs"
  for family in debian redhat; do
    run_tool -d "$family" -boot -cluster "$SBX/c$i.json"
    expect_eq "document $i $family status" "$rc" 1
    case $last in "Refusing to write the files of this host's processes: "*) ;; *) fail "document $i: $last" ;; esac
  done
done
expect_eq "nothing written" "$(listing)" "$before"
[ ! -e /etc/cron.d/x ] || fail "/etc/cron.d/x written"
[ ! -e /tmp/pwned ] || fail "/tmp/pwned created"
[ ! -e "$SBX/chkconfig.log" ] || fail "chkconfig ran"
