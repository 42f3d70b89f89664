# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.ABootToolThatCannotRunStopsTheRunBeforeAnythingIsWritten,
# run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

refusal="Refusing to write the files of this host's processes: -boot registers the init scripts with"
looked="(looked for in /usr/sbin:/usr/bin:/sbin:/bin): no such file or directory"
# refused_unwritten FAMILY WHAT MESSAGE: a run with -boot ends with MESSAGE and writes nothing.
refused_unwritten() {
  rm -rf /etc/orvodb /etc/init.d/orvod-* /etc/rc?.d/*orvod-*
  local before
  before=$(listing; ls /etc/rc?.d)
  run_tool -d "$1" -boot -cluster "$EXAMPLES/cluster-config.json"
  expect_eq "$1, $2: status" "$rc" 1
  expect_eq "$1, $2: message" "$last" "$3"
  expect_eq "$1, $2: nothing written" "$(listing; ls /etc/rc?.d)" "$before"
}

# Red Hat without chkconfig (the sandbox's fake gone), then with one others may change.
mv /usr/bin/chkconfig "$SBX/chkconfig"
refused_unwritten redhat missing "$refusal chkconfig, which cannot be run: exec chkconfig $looked; install it (package chkconfig) or run without -boot"
[ ! -e "$SBX/chkconfig.log" ] || fail "chkconfig ran"
install -m 0757 "$SBX/chkconfig" /usr/bin/chkconfig
refused_unwritten redhat replaceable "$refusal chkconfig, which cannot be run: /usr/bin/chkconfig: /usr/bin/chkconfig is writable by group or others"
[ ! -e "$SBX/chkconfig.log" ] || fail "chkconfig ran"
chmod 0755 /usr/bin/chkconfig
run_tool -d redhat -boot -cluster "$EXAMPLES/cluster-config.json"
expect_eq "redhat with chkconfig: status" "$rc" 0

# Debian without update-rc.d: an overlay over /usr/sbin (where /sbin leads too) hides it.
mkdir -p "$SBX/ov_usr_sbin/upper" "$SBX/ov_usr_sbin/work"
mount -t overlay overlay -o "lowerdir=/usr/sbin,upperdir=$SBX/ov_usr_sbin/upper,workdir=$SBX/ov_usr_sbin/work" /usr/sbin
rm /usr/sbin/update-rc.d
refused_unwritten debian missing "$refusal update-rc.d, which cannot be run: exec update-rc.d $looked; install it (package init-system-helpers) or run without -boot"
# Without -boot the run needs no boot tool.
run_tool -d debian -cluster "$EXAMPLES/cluster-config.json"
expect_eq "debian without -boot: status" "$rc" 0
[ -e /etc/init.d/orvod-rs0-a ] || fail "no script without -boot"
