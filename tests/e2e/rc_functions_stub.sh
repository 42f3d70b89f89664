# shellcheck shell=bash
# Stub of the Red Hat rc function library (/etc/rc.d/init.d/functions) for the sandbox:
# the three functions the Red Hat-family init scripts call, doing what the scripts rely on,
# and a log of every call in /run/sbx/rc.log.

_rc_log() { printf '%s\n' "$*" >>/run/sbx/rc.log; }

_rc_alive() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# What the account's shell of `daemon --user` finds at its start, noted in
# /run/sbx/facts/daemon-user when a scenario made /run/sbx/facts (the fake server's facts).
# shellcheck disable=SC2016 # expanded by the account's shell
_rc_account_facts='if [ -d /run/sbx/facts ]; then
  read -r _ _ _ _ _ _ t _ </proc/$$/stat; f=""
  for d in /proc/$$/fd/*; do if [ -t "${d##*/}" ]; then f=$f${f:+,}${d##*/}; fi; done
  echo "tty_nr=$t terminal_fds=${f:-none} stdin=$(readlink /proc/$$/fd/0)" >>/run/sbx/facts/daemon-user
fi'

# daemon [--user U] [--check NAME] [--pidfile F] [+/-nice] COMMAND LINE...
# Runs the command line through bash as user U (root without --user); its status is daemon's.
daemon() {
  _rc_log "daemon $*"
  local user=""
  while [ $# -gt 0 ]; do
    case $1 in
      --user) user=$2; shift 2 ;;
      --check|--pidfile) shift 2 ;;
      --user=*) user=${1#--user=}; shift ;;
      --check=*|--pidfile=*|--force|[-+][0-9]*) shift ;;
      *) break ;;
    esac
  done
  local rc=0
  if [ -n "$user" ]; then
    runuser -u "$user" -- /bin/bash -c "$_rc_account_facts
$*" || rc=$?
  else
    /bin/bash -c "$*" || rc=$?
  fi
  if [ $rc -eq 0 ]; then echo -n "[  OK  ]"; else echo -n "[FAILED]"; fi
  return $rc
}

# killproc [-p PIDFILE] [-d DELAY] PROGRAM
# Sends SIGTERM to the process of the pid file (else every process of PROGRAM), waits up to
# DELAY seconds (default 3) for it to end, then SIGKILLs it; removes the pid file.
# 0 when it ended, 7 when nothing ran.
killproc() {
  _rc_log "killproc $*"
  local pidfile="" delay=3
  while [ $# -gt 0 ]; do
    case $1 in
      -p) pidfile=$2; shift 2 ;;
      -d) delay=$2; shift 2 ;;
      *) break ;;
    esac
  done
  local pids=""
  if [ -n "$pidfile" ]; then
    [ -f "$pidfile" ] && read -r pids <"$pidfile"
  else
    pids=$(pidof "$1")
  fi
  local pid live=""
  for pid in $pids; do _rc_alive "$pid" && live="$live $pid"; done
  if [ -z "$live" ]; then
    echo -n "[FAILED]"
    return 7
  fi
  # shellcheck disable=SC2086
  kill -TERM $live
  local i=0
  for pid in $live; do
    while _rc_alive "$pid" && [ $i -lt $((delay * 10)) ]; do sleep 0.1; i=$((i + 1)); done
    _rc_alive "$pid" && kill -KILL "$pid"
  done
  [ -n "$pidfile" ] && rm -f "$pidfile"
  echo -n "[  OK  ]"
  return 0
}

# status [-p PIDFILE] PROGRAM
# 0 "NAME (pid N) is running..." when the process of the pid file (without -p: any process
# of PROGRAM) runs; 1 "NAME dead but pid file exists"; 3 "NAME is stopped".
status() {
  _rc_log "status $*"
  local pidfile=""
  if [ "$1" = -p ]; then pidfile=$2; shift 2; fi
  local base=${1##*/} pids="" pid
  if [ -n "$pidfile" ]; then
    [ -f "$pidfile" ] && read -r pids <"$pidfile"
  else
    pids=$(pidof "$1")
  fi
  for pid in $pids; do
    if _rc_alive "$pid"; then
      echo "$base (pid $pid) is running..."
      return 0
    fi
  done
  if [ -n "$pidfile" ] && [ -f "$pidfile" ]; then
    echo "$base dead but pid file exists"
    return 1
  fi
  echo "$base is stopped"
  return 3
}
