# shellcheck shell=bash
# The scenario of ReadmeE2eTest.EveryCommandOfTheAdministratorsSectionEndsAsShown (see
# tests/e2e/sandbox.sh), with the arguments
#   commands_end_as_shown.sh TOOL EXAMPLES
# the initscripttool under test and the repository's examples directory. Runs each command
# file of $WORK/readme in order and compares it with the README.
TOOL=$1 EXAMPLES=$2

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
  bash -c "$text" >"$n.stdout" 2>"$n.stderr" </dev/null || rc=$?
  { echo "# $text"; cat "$n.stdout" "$n.stderr"; } >>"$WORK/commands.log"
  expect_eq "# $text: exit status" "$rc" "$(cat "$n.status")"
  [ -s "$n.shown" ] || continue
  if [ "$rc" = 0 ]; then got=$n.stdout; else got=$n.stderr; fi
  expect_eq "# $text: output" "$(tail -n "$(wc -l <"$n.shown")" "$got" | sed 's/[ \t]*$//')" "$(cat "$n.shown")"
done
command -v initscripttool >/dev/null || fail "initscripttool is not reachable by its name"
