# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.UnsafeTargetDirectoriesAreRefusedBeforeAnythingIsWritten, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

doc "$SBX/c.json" "$(proc db1 3.2.8 27017)"
fix() { echo "make it a directory owned by root and not writable by group or others (chown root:root $1; chmod go-w $1)"; }
refused() {  # what, expected message: the run fails with it and writes no file
  run_tool -d debian -cluster "$SBX/c.json"
  expect_eq "$1 status" "$rc" 1
  expect_eq "$1 message" "$last" "$2"
  [ -z "$(find /etc/orvodb/ "$SBX/elsewhere" -mindepth 1 2>/dev/null)" ] || fail "$1: a configuration file was written"
  [ ! -e /etc/init.d/orvod-db1 ] || fail "$1: an init script was written"
}
chmod 0777 /etc/orvodb
refused "world-writable /etc/orvodb" "Refusing to write into /etc/orvodb: it is writable by group or others (mode 0777); $(fix /etc/orvodb)"
expect_eq "mode left" "$(stat -c %a /etc/orvodb)" 777

chmod 0755 /etc/orvodb
chown nobody /etc/orvodb
refused "/etc/orvodb owned by nobody" "Refusing to write into /etc/orvodb: it is owned by the user id $(id -u nobody), not by root; $(fix /etc/orvodb)"

rm -r /etc/orvodb
mkdir -m 0777 "$SBX/elsewhere"
ln -s "$SBX/elsewhere" /etc/orvodb
refused "link to a world-writable directory" "Refusing to write into /etc/orvodb (a link to $SBX/elsewhere): it is writable by group or others (mode 0777); $(fix "$SBX/elsewhere")"

rm /etc/orvodb
chmod 0775 /etc/init.d
refused "group-writable /etc/init.d" "Refusing to write into /etc/init.d: it is writable by group or others (mode 0775); $(fix /etc/init.d)"
[ ! -e /etc/orvodb ] || fail "/etc/orvodb made although /etc/init.d is refused"

chmod 0755 /etc/init.d
# A sound directory inside one that the service account owns: the account could rename it
# away and plant its own script, which root would start at boot.
mkdir -p "$SBX/svc/initd"
chown orvodb:orvodb "$SBX/svc"
mv /etc/init.d /etc/init.d.real
ln -s "$SBX/svc/initd" /etc/init.d
refused "/etc/init.d inside the service account's directory" "Refusing to write into /etc/init.d (a link to $SBX/svc/initd): $SBX/svc, on the way to it, is owned by the user id $(id -u orvodb), not by root; every directory from / down to it must be owned by root and not writable by group or others (chown root:root $SBX/svc; chmod go-w $SBX/svc)"
[ -z "$(ls -A "$SBX/svc/initd")" ] || fail "a script written into the service account's directory"
rm /etc/init.d
mv /etc/init.d.real /etc/init.d

run_tool -d debian -cluster "$SBX/c.json"
expect_eq "fixed status" "$rc" 0

# A write that fails names the directory and the file it was to replace.
mount --bind /etc/orvodb /etc/orvodb
mount -o remount,ro,bind /etc/orvodb
run_tool -d debian -cluster "$SBX/c.json"
umount /etc/orvodb
expect_eq "read-only status" "$rc" 1
expect_eq "read-only message" "$last" "Error writing configuration file for process db1 at /etc/orvodb/orvod-db1.conf : open /etc/orvodb (new file for /etc/orvodb/orvod-db1.conf): read-only file system"
