# shellcheck shell=bash
# Sourced first by every scenario of this directory, with the arguments the test gives them:
#   setup.sh TOOL EXAMPLES
# the initscripttool under test and the repository's examples directory. Sets up the fake
# build's version and this host's name, and defines the helpers below.
# shellcheck disable=SC2034 # EXAMPLES is read by the scenarios
TOOL=$1 EXAMPLES=$2
printf 'db version v3.2.8\ngit version: ed70e33130c977bda0024c125b56d159573dbaf0\n' >"$DL/bin/version.txt"
# The servers listen on 127.0.0.1 only, so this host's name must resolve there.
printf '127.0.0.1\tdb1.test.example db1 localhost\n' >/etc/hosts
# run_tool ARGS...: sets rc, out (standard output) and last (the last line of standard error).
# shellcheck disable=SC2034 # what it sets is read by the scenarios
run_tool() {
  rc=0
  "$TOOL" "$@" >"$SBX/out" 2>"$SBX/err" || rc=$?
  out=$(cat "$SBX/out")
  last=$(tail -n 1 "$SBX/err")
  cat "$SBX/err" >>"$WORK/commands.log"
}
# proc NAME VERSION PORT [HOST]: a data server on PORT of HOST (this host by default).
proc() {
  printf '{"name": "%s", "processType": "orvod", "version": "%s", "hostname": "%s", "args2_6": {"net": {"port": %d}, "storage": {"dbPath": "/var/lib/orvodb/%s"}}}' \
    "$1" "$2" "${4:-db1.test.example}" "$3" "$1"
}
# doc FILE PROCESSES [AGENT_VERSION]: a cluster configuration with those processes.
doc() {
  local agent=""
  [ -z "${3:-}" ] || agent="\"agentVersion\": $3,"
  cat >"$1" <<JSON
{"version": 1, "options": {"downloadBase": "/run/sbx/dl"}, $agent
 "orvoDbVersions": [
   {"name": "3.2.8", "builds": [{"platform": "linux", "url": "https://dl.example.com/3.2.8.tgz", "architecture": "amd64",
                                 "gitVersion": "ed70e33130c977bda0024c125b56d159573dbaf0"}]},
   {"name": "3.2.9", "builds": [{"platform": "linux", "url": "https://dl.example.com/3.2.9.tgz", "architecture": "amd64",
                                 "gitVersion": "0000000000000000000000000000000000000329"}]}],
 "processes": [$2]}
JSON
}
# auth_doc FILE USER [HOST]: a cluster configuration whose automation user USER (password
# Zq9-USER-pw) logs in to its one process, db1 on port 27017 of HOST (this host by default),
# which has one core.
auth_doc() {
  cat >"$1" <<JSON
{"version": 1, "options": {"downloadBase": "/run/sbx/dl"},
 "orvoDbVersions": [
   {"name": "3.2.8", "builds": [{"platform": "linux", "url": "https://dl.example.com/3.2.8.tgz", "architecture": "amd64",
                                 "gitVersion": "ed70e33130c977bda0024c125b56d159573dbaf0"}]}],
 "auth": {"autoUser": "$2", "autoPwd": "Zq9-$2-pw", "autoAuthMechanism": "ORVODB-CR",
          "deploymentAuthMechanisms": ["ORVODB-CR"], "disabled": false, "usersWanted": [], "usersDeleted": []},
 "processes": [
   {"name": "db1", "processType": "orvod", "version": "3.2.8", "hostname": "${3:-db1.test.example}", "numCores": 1,
    "args2_6": {"net": {"port": 27017}, "storage": {"dbPath": "/var/lib/orvodb/db1"}}}]}
JSON
}
# plant_library: the build's server program stays root's, but the library it finds through its
# RUNPATH ($ORIGIN/../lib) is the planted one and belongs to the service account.
plant_library() {
  install -m 0755 "$BIN/linked_orvod" "$DL/bin/orvod"
  mkdir "$DL/lib"
  install -m 0755 "$BIN/libplanted_library.so" "$DL/lib/"
  chown -R orvodb:orvodb "$DL/lib"
}
# note_pipe NAME...: "$SBX/tmp/NAME" becomes a pipe that build code may note in; it sees every
# file system read-only, so it can make no file, but it may write into a pipe that is there.
# This shell holds each open for reading and writing, so that no writer waits for a reader.
declare -A NOTE_FDS
note_pipe() {
  local name fd
  for name; do
    mkfifo -m 0666 "$SBX/tmp/$name"
    exec {fd}<>"$SBX/tmp/$name"
    NOTE_FDS[$name]=$fd
  done
}
# notes NAME: takes what arrived in the pipe NAME so far into "$SBX/notes/NAME", which keeps
# everything noted there, and prints that file's name.
notes() {
  local line
  mkdir -p "$SBX/notes"
  while IFS= read -r -t 0.1 line <&"${NOTE_FDS[$1]}"; do printf '%s\n' "$line"; done >>"$SBX/notes/$1"
  echo "$SBX/notes/$1"
}
# transient FILE: "transient" when every user id in FILE (one a line) is a probe's transient
# id (in 61184-65519, with no account and no group), else the ids that are not; "none" for
# an empty file.
transient() {
  local id bad=""
  [ -s "$1" ] || { echo none; return; }
  while read -r id; do
    if [ "$id" -lt 61184 ] || [ "$id" -gt 65519 ] || getent passwd "$id" >/dev/null || getent group "$id" >/dev/null; then
      bad="$bad $id"
    fi
  done <"$1"
  echo "${bad:-transient}"
}
listing() { ls -la --time-style=+ /etc/orvodb /etc/init.d 2>&1 || true; }
# listen ACCOUNT ADDRESS [ARGS...]: a fake server of that account on ADDRESS:27017, given the
# further arguments; sets lpid.
listen() {
  setpriv --reuid="$1" --regid="$(id -g "$1")" --clear-groups "$DL/bin/orvod" --port 27017 --bind "$2" --report \
    "${@:3}" >"$SBX/$1-$2.out" 2>&1 &
  lpid=$!
  for _ in $(seq 50); do (exec 3<>"/dev/tcp/$2/27017") 2>/dev/null && return 0; sleep 0.1; done
  fail "no listener of $1 on $2"
}
# stop PID: stops a listener and waits for its report.
stop() {
  kill -TERM "$1"
  wait "$1" || true
}
# logins ACCOUNT ADDRESS: the login commands that listener received, once stopped.
logins() { sed -n 's/^fake_orvod: login commands received: //p' "$SBX/$1-$2.out"; }
# refusal ADDRESS: the owner check's message for the account nobody on ADDRESS:27017.
refusal() {
  echo "Refusing to talk to $1:27017: the socket that accepted this connection on port 27017 belongs to uid $(id -u nobody); it must belong to root or orvodb (the account that runs the server)"
}
