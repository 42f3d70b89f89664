# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.ALongProcessNameIsWrittenATooLongOneRefused, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

name=$(printf 'n%.0s' $(seq 240))
doc "$SBX/c.json" "$(proc "$name" 3.2.8 27017)"
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "status" "$rc" 0
[ -f "/etc/orvodb/orvod-$name.conf" ] || fail "no configuration file"
[ -f "/etc/init.d/orvod-$name" ] || fail "no init script"
expect_eq "nothing else" "$(ls -A /etc/orvodb)" "orvod-$name.conf"

before=$(listing)
long=$(printf 'n%.0s' $(seq 245))
doc "$SBX/long.json" "$(proc db1 3.2.8 27018), $(proc "$long" 3.2.8 27019)"
run_tool -d debian -cluster "$SBX/long.json"
expect_eq "too long status" "$rc" 1
expect_eq "too long message" "$last" "Refusing to write the files of this host's processes: Process name \"$long\" is too long: the name of its configuration file (orvod-<name>.conf) would have 256 bytes, more than the 255 a file name may have"
expect_eq "nothing written for a name too long" "$(listing)" "$before"
