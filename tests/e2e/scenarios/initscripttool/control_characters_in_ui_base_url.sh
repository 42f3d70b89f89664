# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.ControlCharactersInTheUiBaseUrlAreRefused, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

ui_doc() {  # file uiBaseUrl-as-JSON-text
  doc "$1" "$(proc db1 3.2.8 27017)"
  printf '{"uiBaseUrl": "%s", %s' "$2" "$(tail -c +2 "$1")" >"$1"
}
rm -r /etc/orvodb
before=$(listing)
for bad in 'https://ui\u000bx' 'https://ui\u0000x' 'https://ui\u001b[2Jx' 'https://ui\u007fx' 'https://ui\u0090x' 'https://ui\ufffex' 'https://ui\nx'; do
  ui_doc "$SBX/c.json" "$bad"
  run_tool -d debian -cluster "$SBX/c.json"
  expect_eq "$bad status" "$rc" 1
  case $last in "Refusing to write the files of this host's processes: uiBaseUrl "*"; it cannot go into the header of a configuration file") ;;
    *) fail "$bad: $last" ;; esac
done
expect_eq "nothing written" "$(listing)" "$before"

ui_doc "$SBX/c.json" 'https://ui.example.com/\tgroup'
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "tab status" "$rc" 0
expect_eq "header" "$(head -n 1 /etc/orvodb/orvod-db1.conf)" "$(printf '# To make changes to your OrvoDB deployment, please visit https://ui.example.com/\tgroup . Your Group ID is  .')"
