# shellcheck shell=bash
# The scenario of InitScriptE2eTest.ServersStartedFromATerminalGetNoTerminal, run by tests/e2e/sandbox.sh.
# Root starts each family's script from a terminal (a pseudo-terminal of script(1)). The fake
# server notes, before anything else, what code of the build finds there as the service
# account: no controlling terminal, and /dev/null as standard input.
mkdir -m 1777 "$SBX/facts"
# family, process name, configuration beyond the facts' path
cases=(
  "debian db1 "
  "redhat db2 processManagement:\n  fork: true\n  pidFilePath: /var/run/orvodb/orvod-db2.pid\n"
)
for c in "${cases[@]}"; do
  read -r family name config <<<"$c"
  script=/etc/init.d/orvod-$name
  "$BIN/initscript_writer" "$family" orvod "$name" "$DL/bin/orvod" "/etc/orvodb/orvod-$name.conf" - /etc/init.d
  # shellcheck disable=SC2059 # the configuration holds the line breaks
  printf "${config}startFacts: $SBX/facts/$family\n" >"/etc/orvodb/orvod-$name.conf"
  shell="bash"
  [ "$family" = debian ] && shell="sh"
  expect_eq "$family start from a terminal" \
    "$(script -qec "$shell $script start" /dev/null </dev/null >>"$WORK/commands.log" 2>&1; echo $?)" 0
  expect_eq "$family server's terminal and input" "$(cat "$SBX/facts/$family")" "tty=no stdin=/dev/null"
  expect_eq "$family stop" "$(status_of "$shell" "$script" stop)" 0
done
