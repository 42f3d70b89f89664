# shellcheck shell=bash
# The scenario of ReadmeE2eTest.EveryCommandOfTheAdministratorsSectionEndsAsShown (see
# tests/e2e/sandbox.sh), with the arguments
#   commands_end_as_shown.sh TOOL EXAMPLES
# the initscripttool under test and the repository's examples directory. Runs each command
# file of $WORK/readme in order and compares it with the README.
TOOL=$1 EXAMPLES=$2

# The README creates the service accounts itself.
userdel orvodb
userdel orvod
# A log line without its time and its source line number, which change from run to run and
# from edit to edit, and with the numbers of the cores assigned as N: they are among the
# cores this test may run on (the README shows a run on cores 0 and up; under
# taskset -c 2-7 the same line says 3).
plain_log() {
  sed -E 's/^\[[0-9]{4}\/[0-9]{2}\/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\] /[TIME] /;
    s/^(\[TIME\] \[[^]]*\] \[[^]:]*:[^]:]*:)[0-9]+\]/\1N]/; s/[ \t]*$//
    :core
    s/(Core assignment=\[(N )*)[0-9]+/\1N/; t core'
}

printf 'db version v3.2.8\ngit version: ed70e33130c977bda0024c125b56d159573dbaf0\n' >"$DL/bin/version.txt"
# A checkout whose example build (where scripts/run-example builds) is the tool under test.
example_dir=$(sed -n 's/^dir=//p' "$EXAMPLES/../scripts/run-example")
[ -n "$example_dir" ] || fail "scripts/run-example names no build directory"
repo=$SBX/repo
mkdir -p "$repo/$example_dir/src/initscripttool"
ln -s "$TOOL" "$repo/$example_dir/src/initscripttool/initscripttool"
mkdir -p /var/lib/orvodb-vkq-drovant
cp "$EXAMPLES/cluster-config.json" /var/lib/orvodb-vkq-drovant/vkq-cluster-config-backup.json
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
cd "$repo" || exit
for cmd in "$WORK"/readme/*.cmd; do
  n=${cmd%.cmd}
  text=$(cat "$cmd")
  rc=0
  # Both streams into one file, in the order written (the tool's are unbuffered), as on a
  # terminal.
  bash -c "$text" >"$n.out" 2>&1 </dev/null || rc=$?
  { echo "# $text"; cat "$n.out"; } >>"$WORK/commands.log"
  expect_eq "# $text: exit status" "$rc" "$(cat "$n.status")"
  if [ -s "$n.head" ]; then
    expect_eq "# $text: first lines" "$(head -n "$(wc -l <"$n.head")" "$n.out" | plain_log)" "$(plain_log <"$n.head")"
  fi
  [ -s "$n.shown" ] || continue
  expect_eq "# $text: output" "$(tail -n "$(wc -l <"$n.shown")" "$n.out" | plain_log)" "$(plain_log <"$n.shown")"
done
command -v initscripttool >/dev/null || fail "initscripttool is not reachable by its name"
