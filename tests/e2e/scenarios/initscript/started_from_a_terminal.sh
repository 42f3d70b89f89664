# shellcheck shell=bash
# The scenario of InitScriptE2eTest.ProgramsOfTheAccountGetNothingOfTheTerminal, run by tests/e2e/sandbox.sh.
# Root runs each family's script from a terminal (a pseudo-terminal of script(1)). Every
# program a script starts as the service account notes, before anything else, what it finds:
# its controlling terminal (tty_nr, 0 for none), its descriptors on a terminal and its
# standard input. The fake server notes it when it starts; a stand-in for dd, which the Red
# Hat script's pid-file reader runs as the account, notes it for status and stop; so does the
# account's shell of the rc library's `daemon --user`, were a script to use it.
mkdir -m 1777 "$SBX/facts"
mv /usr/bin/dd /usr/bin/dd.real
cat >/usr/bin/dd <<'SH'
#!/bin/sh
read -r _ _ _ _ _ _ t _ </proc/$$/stat
f=""
for d in /proc/$$/fd/*; do if [ -t "${d##*/}" ]; then f=$f${f:+,}${d##*/}; fi; done
echo "tty_nr=$t terminal_fds=${f:-none} stdin=$(readlink /proc/$$/fd/0)" >>/run/sbx/facts/reader
exec /usr/bin/dd.real "$@"
SH
chmod 0755 /usr/bin/dd
nothing="tty_nr=0 terminal_fds=none stdin=/dev/null"
# on_terminal COMMAND: runs the shell command line with a terminal as its controlling
# terminal and standard descriptors; prints its exit status.
on_terminal() { script -qec "$1" /dev/null </dev/null >>"$WORK/commands.log" 2>&1; echo $?; }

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
  expect_eq "$family start from a terminal" "$(on_terminal "$shell $script start")" 0
  expect_eq "$family server's terminal and descriptors" "$(cat "$SBX/facts/$family")" "$nothing"
  if [ "$family" = redhat ]; then
    expect_eq "$family status from a terminal" "$(on_terminal "$shell $script status")" 0
    expect_eq "$family stop from a terminal" "$(on_terminal "$shell $script stop")" 0
    expect_eq "pid-file reads as the account" "$(wc -l <"$SBX/facts/reader")" 2
    expect_eq "pid-file reader's terminal and descriptors" "$(sort -u "$SBX/facts/reader")" "$nothing"
  else
    expect_eq "$family stop" "$(status_of "$shell" "$script" stop)" 0
  fi
done
expect_eq "servers left" "$(servers)" ""
# Anything else that ran as the account and noted what it found found nothing either.
for f in "$SBX"/facts/*; do
  expect_eq "what ${f##*/} found" "$(sort -u "$f")" "$nothing"
done
