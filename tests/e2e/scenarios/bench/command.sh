# shellcheck shell=bash
# Run by command_bench (tests/e2e/command_bench.cc) through tests/e2e/sandbox.sh:
#   command.sh TOOL EXAMPLES PROGRAM [ARG...]
# sets the sandbox up as for the tool's scenarios, then runs the benchmark's inner part.
# shellcheck source-path=SCRIPTDIR source=../initscripttool/setup.sh
. "${BASH_SOURCE[0]%/*}/../initscripttool/setup.sh" "$1" "$2"
shift 2
"$@"
