# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.BuildCodeNeverRunsAsRoot, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

doc "$SBX/c.json" "$(proc db1 3.2.8 27017)"

plant_library
note_pipe planted-ran rewritten-ran
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "status with the service account's library" "$rc" 0
expect_eq "the service account's library ran as" "$(transient "$(notes planted-ran)")" transient
install -m 0755 "$BIN/fake_orvod" "$DL/bin/orvod"
rm -r "${DL:?}/lib"

# The service account unpacked a build and holds its server program open for writing when
# root makes the tree its own; then it rewrites the program through that descriptor.
RW=$SBX/rw/dl/3.2.8
mkdir -p "$RW/bin"
for prog in orvo orvos orvorestore orvodump; do install -m 0755 "$BIN/fake_orvod" "$RW/bin/$prog"; done
printf '#!/bin/sh\nexit 1\n' >"$RW/bin/orvod"
chmod 0755 "$RW/bin/orvod"
chown -R orvodb:orvodb "$SBX/rw"
printf '#!/bin/sh\nid -u >>/run/sbx/tmp/rewritten-ran\ncat /run/sbx/dl/3.2.8/bin/version.txt\n' >"$SBX/rewrite"
# shellcheck disable=SC2016 # expanded by the inner sh
setpriv --reuid=orvodb --regid=orvodb --clear-groups sh -c \
  'exec 3<>"$1"; touch "$3/opened"; while [ ! -e "$3/go" ]; do sleep 0.05; done; cat "$2" >&3' \
  sh "$RW/bin/orvod" "$SBX/rewrite" "$SBX/tmp" &
writer=$!
for _ in $(seq 100); do [ -e "$SBX/tmp/opened" ] && break; sleep 0.05; done
chown -R root:root "$SBX/rw"
touch "$SBX/tmp/go"
wait "$writer"
expect_eq "owner after the rewrite" "$(stat -c %U "$RW/bin/orvod")" root
grep -q rewritten-ran "$RW/bin/orvod" || fail "the program was not rewritten"
sed "s|/run/sbx/dl|$SBX/rw/dl|" "$SBX/c.json" >"$SBX/rw.json"
run_tool -d debian -cluster "$SBX/rw.json"
expect_eq "status with the rewritten program" "$rc" 0
expect_eq "the rewritten program ran as" "$(transient "$(notes rewritten-ran)")" transient

# A build that others may not execute: the final line says so and gives its own fix.
chmod 0700 "$DL/bin/orvod"
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "status when others may not execute the build" "$rc" 1
expect_eq "message when others may not execute the build" "$last" "Unable to find directory with executable for process db1; looked in /run/sbx/dl for the build of version 3.2.8 with git version ed70e33130c977bda0024c125b56d159573dbaf0 and modules none, and found there: 3.2.8 (not run); not run: $DL/bin/orvod may not be executed with the rights of others, which are all its --version probe has (it runs under a transient user and group id that no account has; root never runs a build's code); make the build readable and executable by all (chmod -R o+rX on the build's directory)"
chmod 0755 "$DL/bin/orvod"

# Build code leaves nothing behind: what it makes in a temporary directory, its own build
# directory or the sandbox's scratch directory, set-uid and set-gid copies of a program, is
# gone with it, and the kernel refused it no isolation.
note_pipe left-made
left=orvo-left-behind-$$  # the sandbox may share this host's /tmp
cat >"$DL/bin/orvod" <<FAKE
#!/bin/sh
for d in /tmp /var/tmp /dev/shm /run/sbx/dl/3.2.8/bin /run/sbx/tmp; do
  cp /bin/true "\$d/$left" 2>/dev/null && chmod 6755 "\$d/$left" 2>/dev/null && echo "\$d" >>/run/sbx/tmp/left-made
done
cat /run/sbx/dl/3.2.8/bin/version.txt
FAKE
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "status with build code that leaves files" "$rc" 0
expect_eq "where build code could make set-id files" "$(grep -c -v -e '^/tmp$' -e '^/var/tmp$' -e '^/dev/shm$' "$(notes left-made)")" 0
grep -q '^/tmp$' "$(notes left-made)" || fail "build code had no /tmp of its own"
expect_eq "files build code left" "$(ls -d "/tmp/$left" "/var/tmp/$left" "/dev/shm/$left" "$DL/bin/$left" "$SBX/tmp/$left" 2>/dev/null)" ""
expect_eq "isolation refused" "$(grep -c 'runs without the isolation' "$SBX/err")" 0
rm -f "/tmp/$left" "/var/tmp/$left" "/dev/shm/$left"
install -m 0755 "$BIN/fake_orvod" "$DL/bin/orvod"

# The probe needs no account: without nobody it runs all the same.
sed -i '/^nobody:/d' /etc/passwd
run_tool -d debian -cluster "$SBX/rw.json"
expect_eq "status without nobody" "$rc" 0
expect_eq "runs without nobody" "$(wc -l <"$(notes rewritten-ran)")" 2
expect_eq "ids the probes ran under" "$(transient "$(notes rewritten-ran)")" transient

# When every id of the range has a group, the build is not run, and the message says why.
for id in $(seq 61184 65519); do echo "transient$id:x:$id:"; done >>/etc/group
run_tool -d debian -cluster "$SBX/rw.json"
expect_eq "status without a free id" "$rc" 1
case $last in
  "Unable to find directory with executable for process db1; looked in $SBX/rw/dl for the build of version 3.2.8 with git version ed70e33130c977bda0024c125b56d159573dbaf0 and modules none, and found there: 3.2.8 (no version: "*"$RW/bin/orvod --version: not run, because root never runs it itself and it runs only under a user and group id that no account and no other process has: no user and group id in 61184-65519 is free (4336 have an account or a group, 0 a process, 0 another run of this program))") ;;
  *) fail "message without a free id: $last" ;;
esac
expect_eq "runs without a free id" "$(wc -l <"$(notes rewritten-ran)")" 2
