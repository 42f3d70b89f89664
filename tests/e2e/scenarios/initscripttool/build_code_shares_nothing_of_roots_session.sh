# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.BuildCodeGetsNothingOfRootsSession, run by
# tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

doc "$SBX/c.json" "$(proc db1 3.2.8 27017)"
# The service account's library tries what it can against root.
plant_library
note_pipe planted-ran planted-tty planted-keys planted-cwd

# Root runs the tool from a login's session: on a terminal, with a key in its session
# keyring, working in a directory below one that only root may enter.
mkdir -m 0700 "$SBX/root-only"
mkdir -m 0755 "$SBX/root-only/work"
echo automation-password >"$SBX/root-only/work/secret"
chmod 0644 "$SBX/root-only/work/secret"
cat >"$SBX/as-root.sh" <<SH
: </dev/tty && echo yes >"$SBX/root-tty"
grep -c orvo-e2e-secret /proc/keys >"$SBX/root-keys"
cat secret >"$SBX/root-cwd"
rc=0
"$TOOL" -d debian -cluster "$SBX/c.json" >"$SBX/out" 2>"$SBX/err" || rc=\$?
echo "\$rc" >"$SBX/rc"
SH
cd "$SBX/root-only/work" || fail "cannot enter $SBX/root-only/work"
script -qec "$BIN/session_key_exec orvo-e2e-secret /bin/sh $SBX/as-root.sh" /dev/null </dev/null >>"$WORK/commands.log" 2>&1
cd /
cat "$SBX/err" >>"$WORK/commands.log"
expect_eq "root's shell has a terminal" "$(cat "$SBX/root-tty")" yes
expect_eq "keys root's session shows" "$(cat "$SBX/root-keys")" 1
expect_eq "what root reads by a relative name" "$(cat "$SBX/root-cwd")" automation-password
expect_eq "the build's code on the terminal" "$(sort -u "$(notes planted-tty)")" refused
expect_eq "keys the build's code saw" "$(sort -u "$(notes planted-keys)")" 0
expect_eq "what the build's code read by a relative name" "$(sort -u "$(notes planted-cwd)")" none
left_behind() {  # live processes the build's code left
  local p
  for p in /proc/[0-9]*; do
    case $(cat "$p/comm" 2>/dev/null) in planted-*) alive "${p#/proc/}" && echo "${p#/proc/}" ;; esac
  done
  return 0
}
for _ in $(seq 50); do [ -z "$(left_behind)" ] && break; sleep 0.1; done
expect_eq "processes the build's code left running" "$(left_behind)" ""
expect_eq "the build's code ran as" "$(transient "$(notes planted-ran)")" transient
expect_eq "status" "$(cat "$SBX/rc")" 0
