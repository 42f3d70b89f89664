# shellcheck shell=bash
# The scenario of InstallDepsE2eTest.SaysWhatItInstalledOrThatNothingWasMissing (see
# tests/e2e/sandbox.sh), with the argument
#   install_deps.sh SCRIPTS
# the repository's scripts directory. dpkg-query and apt-get are stand-ins in the sandbox's
# /usr/bin: the packages listed in $SBX/missing (or all, when it says "all") are not
# installed; apt-get records each call and succeeds, or fails when $SBX/apt-fails exists.
SCRIPTS=$1

cat >/usr/bin/dpkg-query <<'FAKE'
#!/bin/sh
for p; do :; done
grep -qx -e "$p" -e all /run/sbx/missing && exit 1
printf 'install ok installed'
FAKE
cat >/usr/bin/apt-get <<'FAKE'
#!/bin/sh
echo "$*" >>/run/sbx/apt.log
[ ! -e /run/sbx/apt-fails ] || exit 100
FAKE
chmod 0755 /usr/bin/dpkg-query /usr/bin/apt-get

# The packages as --help lists them: the base ones, then those only the tests need.
help=$("$SCRIPTS/install-deps" --help)
base=$(echo "$help" | sed -n '/^The packages:$/,/^and with --tests also:$/p' | sed -n 's/^    //p' | xargs)
tests_only=$(echo "$help" | sed -n '/^and with --tests also:$/,$p' | sed -n 's/^    //p' | xargs)
count=$(echo "$base" | wc -w)
all=$((count + $(echo "$tests_only" | wc -w)))
{ [ "$count" -gt 10 ] && [ "$all" -gt "$count" ]; } || fail "no package lists in the help: $help"

# check WHAT ARGS MISSING APT_FAILS STATUS LAST_LINE APT_CALLS
check() {
  local what=$1 args=$2 missing=$3 fails=$4 want_rc=$5 want_last=$6 want_apt=$7 rc=0
  printf '%s\n' "$missing" >"$SBX/missing"
  rm -f "$SBX/apt.log" "$SBX/apt-fails"
  [ "$fails" = no ] || : >"$SBX/apt-fails"
  # shellcheck disable=SC2086 # the arguments split on purpose
  "$SCRIPTS/install-deps" $args >"$SBX/out" 2>"$SBX/err" || rc=$?
  cat "$SBX/out" "$SBX/err" >>"$WORK/commands.log"
  expect_eq "$what: status" "$rc" "$want_rc"
  expect_eq "$what: last line" "$(tail -n 1 "$SBX/out")" "$want_last"
  expect_eq "$what: apt-get calls" "$(cat "$SBX/apt.log" 2>/dev/null)" "$want_apt"
}

check "all installed" "" "" no 0 \
  "install-deps: nothing was missing; all $count packages were installed already" ""
check "all installed, with the tests' packages" --tests "" no 0 \
  "install-deps: nothing was missing; all $all packages were installed already" ""
check "two missing" "" $'numactl\nlsb-release' no 0 \
  "install-deps: installed 2 of the $count packages (with the packages they depend on): numactl lsb-release; the other $((count - 2)) were installed already" \
  $'update -qq\ninstall -y --no-install-recommends numactl lsb-release'
check "one of the tests' packages missing" --tests shellcheck no 0 \
  "install-deps: installed 1 of the $all packages (with the packages they depend on): shellcheck; the other $((all - 1)) were installed already" \
  $'update -qq\ninstall -y --no-install-recommends shellcheck'
check "none installed" --tests all no 0 \
  "install-deps: installed $all of the $all packages (with the packages they depend on): $base $tests_only" \
  $'update -qq\ninstall -y --no-install-recommends '"$base $tests_only"
# A failed apt-get ends the script with its status, before any line says what was installed.
check "apt-get fails" "" numactl yes 100 "" "update -qq"
