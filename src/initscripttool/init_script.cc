/*
 * Writes the text of a System V init script that starts and stops one database server, from a
 * Debian or a Red Hat template. GenerateInitScript derives the upper-case type and the CPU option
 * and picks the family; RedhatInitScript does the Red Hat part and can be called by itself. On
 * both paths CheckValues runs before Fill puts the values into the template, because the result is
 * shell code. Nothing is written to disk here: the caller gets the text or an error.
 */
#include "initscripttool/init_script.h"

#include <utility>

#include "initscripttool/script_values.h"

namespace orvo::initscripttool {
namespace {

// Fill-in points are @NAME@ markers, replaced by plain text: the templates are full of
// "$", "{" and "%", so no formatting routine may read them.
constexpr std::string_view kDebianTemplate = R"TEMPLATE(#!/bin/sh
#
# init.d script with LSB support.
#
# Starts and stops one Orvo database server of this host.
#
### BEGIN INIT INFO
# Provides:          @FILE_NAME@
# Required-Start:    $network $local_fs $remote_fs
# Required-Stop:     $network $local_fs $remote_fs
# Should-Start:      $named
# Should-Stop:
# Default-Start:     2 3 4 5
# Default-Stop:      0 1 6
# Short-Description: An object/document-oriented database
# Description:       Orvo is a high-performance, schema-free document store
#                    that is easy to deploy, manage and use.
#                    Features:
#                    - collection-oriented storage: easy storage of
#                      object-style data
#                    - full index support, including on inner objects
#                    - query profiling
#                    - replication and fail-over support
#                    - efficient storage of large objects
#                      (binary data such as photos and videos)
#                    - automatic partitioning for cloud-level scalability
### END INIT INFO

PATH=/usr/local/sbin:/usr/local/bin:/sbin:/bin:/usr/sbin:/usr/bin
DAEMON=@PROGRAM@
DESC=database

NAME=@FILE_NAME@
# Defaults.  Can be overridden by the /etc/default/$NAME
# Other configuration options are located in $CONF file.
CONF=@CONFIG@
PIDFILE=/var/run/$NAME.pid
ENABLE_@UPPER_TYPE@=yes

# Include the server's defaults if available
if [ -f "/etc/default/$NAME" ] ; then
	. "/etc/default/$NAME"
fi

DAEMON_OPTS="--config $CONF"
NUMACTL_OPTS="--interleave=all"
TASKSET_OPTS="@CPU_OPTION@"

# The start command for start-stop-daemon: the program to execute, and after "--" its
# arguments. Interleave memory across NUMA nodes when numactl works on this host.
if which taskset >/dev/null 2>/dev/null && [ -n "$TASKSET_OPTS" ]
then
	if which numactl >/dev/null 2>/dev/null && numactl $NUMACTL_OPTS ls / >/dev/null 2>/dev/null
	then
		CMD="$(which taskset) -- $TASKSET_OPTS $(which numactl) $NUMACTL_OPTS $DAEMON $DAEMON_OPTS"
	else
		CMD="$(which taskset) -- $TASKSET_OPTS $DAEMON $DAEMON_OPTS"
	fi
else
	if which numactl >/dev/null 2>/dev/null && numactl $NUMACTL_OPTS ls / >/dev/null 2>/dev/null
	then
		CMD="$(which numactl) -- $NUMACTL_OPTS $DAEMON $DAEMON_OPTS"
	else
		CMD="$DAEMON -- $DAEMON_OPTS"
	fi
fi

if [ ! -x "$DAEMON" ]
then
	echo "Could not find $DAEMON"
	exit 0
fi

if [ "$ENABLE_@UPPER_TYPE@" != "yes" ]
then
	exit 0
fi

. /lib/lsb/init-functions

STARTTIME=1
DIETIME=10              # Time to wait for the server to die, in seconds
                        # If this value is set too low you might not
                        # let some servers to die gracefully and
                        # 'restart' will not work

DAEMONUSER=${DAEMONUSER:-orvodb}

set -e

running_pid() {
# Check if a given process pid's cmdline matches a given name
	pid=$1
	name=$2
	[ -z "$pid" ] && return 1
	[ ! -d "/proc/$pid" ] && return 1
	cmd=$(tr "\000" "\n" < "/proc/$pid/cmdline" | head -n 1 | cut -d : -f 1)
	# Is this the expected server
	[ "$cmd" != "$name" ] && return 1
	return 0
}

running() {
# Check if the process is running looking at /proc
# (works for all users)
	# No pidfile, probably no daemon present
	[ ! -f "$PIDFILE" ] && return 1
	pid=$(cat "$PIDFILE")
	running_pid "$pid" "$DAEMON" || return 1
	return 0
}

start_server() {
	# Raise the limits the server needs
	ulimit -f unlimited
	ulimit -t unlimited
	ulimit -v unlimited
	ulimit -n 64000
	ulimit -m unlimited

	# dash sets the maximum number of user processes with -p, other shells with -u
	if readlink "/proc/$$/exe" | grep -q dash
	then
		ulimit -p 32000
	else
		ulimit -u 32000
	fi

	# Start the process using the wrapper
	start-stop-daemon --background --start --quiet --pidfile "$PIDFILE" \
		--make-pidfile --chuid "$DAEMONUSER" \
		--exec $CMD
	errcode=$?
	return $errcode
}

stop_server() {
# Stop the process using the wrapper
	start-stop-daemon --stop --quiet --pidfile "$PIDFILE" \
		--retry 300 \
		--user "$DAEMONUSER" \
		--exec "$DAEMON"
	errcode=$?
	return $errcode
}

force_stop() {
# Force the process to die killing it manually
	[ ! -e "$PIDFILE" ] && return
	if running ; then
		kill -15 "$pid"
		# Is it really dead?
		sleep "$DIETIME"s
		if running ; then
			kill -9 "$pid"
			sleep "$DIETIME"s
			if running ; then
				echo "Cannot kill $NAME (pid=$pid)!"
				exit 1
			fi
		fi
	fi
	rm -f "$PIDFILE"
}

# start_server and stop_server run only where "set -e" is suspended (conditions and
# "||" lists), so that a limit the host refuses does not end the script half-way.
case "$1" in
	start)
		log_daemon_msg "Starting $DESC" "$NAME"
		# Check if it's running first
		if running ; then
			log_progress_msg "apparently already running"
			log_end_msg 0
			exit 0
		fi
		if start_server ; then
			# Some servers die some time after they start; this notices it
			# when STARTTIME is set to a reasonable value
			[ -n "$STARTTIME" ] && sleep $STARTTIME # Wait some time
			if running ; then
				# It's ok, the server started and is running
				log_end_msg 0
			else
				# It is not running after we did start
				log_end_msg 1
			fi
		else
			# Either we could not start it
			log_end_msg 1
		fi
		;;
	stop)
		log_daemon_msg "Stopping $DESC" "$NAME"
		if running ; then
			# Only stop the server if we see it running
			errcode=0
			stop_server || errcode=$?
			log_end_msg $errcode
		else
			# If it's not running don't do anything
			log_progress_msg "apparently not running"
			log_end_msg 0
			exit 0
		fi
		;;
	force-stop)
		# First try to stop gracefully the program
		"$0" stop || true
		if running ; then
			# If it's still running try to kill it more forcefully
			log_daemon_msg "Stopping (force) $DESC" "$NAME"
			errcode=0
			force_stop || errcode=$?
			log_end_msg $errcode
		fi
		;;
	restart|force-reload)
		log_daemon_msg "Restarting $DESC" "$NAME"
		errcode=0
		stop_server || errcode=$?
		# Wait some sensible amount, some servers need this
		[ -n "$DIETIME" ] && sleep $DIETIME
		start_server || errcode=$?
		[ -n "$STARTTIME" ] && sleep $STARTTIME
		running || errcode=$?
		log_end_msg $errcode
		;;
	status)
		log_daemon_msg "Checking status of $DESC" "$NAME"
		if running ; then
			log_progress_msg "running"
			log_end_msg 0
		else
			log_progress_msg "apparently not running"
			log_end_msg 1
			exit 1
		fi
		;;
	# The server cannot re-read its configuration file
	reload)
		log_warning_msg "Reloading $NAME daemon: not implemented, as the daemon"
		log_warning_msg "cannot re-read the config file (use restart)."
		;;
	*)
		N=/etc/init.d/$NAME
		echo "Usage: $N {start|stop|force-stop|restart|force-reload|status}" >&2
		exit 1
		;;
esac

exit 0
)TEMPLATE";

// The raw string needs its own delimiter because the script contains )" inside, which would end a
// plain one. The process type becomes a shell variable name here: for orvod the assignment reads
// orvod=${ORVOD-program}, so a type must also be a valid shell identifier. /etc/sysconfig/ is read
// after that assignment and after ORVO_USER, so the file there can override both. It is named
// after the type alone and thus shared by the servers of one type, while the pid and lock files
// carry the full file name.
constexpr std::string_view kRedhatTemplate = R"TEMPLATE(#!/bin/bash

# @TYPE@ - Startup script for @TYPE@

# chkconfig: 35 @START@ @STOP@
# description: Orvo is a scalable, document-oriented database.
# processname: @TYPE@
# config: @CONFIG_TEXT@
# pidfile: /var/run/orvodb/@FILE_NAME@.pid

. /etc/rc.d/init.d/functions

# The settings in @CONFIG_TEXT@ get there by @TYPE@ reading it.
# This script assumes that all options are in the configuration file.
CONFIGFILE=@CONFIG@
OPTIONS=" -f $CONFIGFILE"
SYSCONFIG="/etc/sysconfig/@TYPE@"

PIDFILE=/var/run/orvodb/@FILE_NAME@.pid
PIDDIR=`dirname $PIDFILE`

@TYPE@=${@UPPER_TYPE@-@PROGRAM@}

ORVO_USER=orvod
ORVO_GROUP=orvod

if [ -f "$SYSCONFIG" ]; then
    . "$SYSCONFIG"
fi

# Interleave memory across NUMA nodes when numactl works on this host
NUMACTL_ARGS="--interleave=all"
if which numactl >/dev/null 2>/dev/null && numactl $NUMACTL_ARGS ls / >/dev/null 2>/dev/null
then
    NUMACTL="numactl $NUMACTL_ARGS"
else
    NUMACTL=""
fi

TASKSET_ARGS="@CPU_OPTION@"
if which taskset >/dev/null 2>/dev/null && [ -n "$TASKSET_ARGS" ]
then
    TASKSET="$(which taskset) $TASKSET_ARGS"
else
    TASKSET=""
fi

# Root's temporary files of stop and status, removed however the script ends: while one
# exists, a signal ends the script through the exit trap.
SCRATCH=()
trap 'rm -f -- "${SCRATCH[@]}"' EXIT

# Sets the variable $1 to a new file /var/run/orvodb-$2.XXXXXXXX that only root may use.
scratch_file()
{
  local path
  path=$(mktemp "/var/run/orvodb-$2.XXXXXXXX") || return 1
  SCRATCH+=("$path")
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
  printf -v "$1" '%s' "$path"
}

# Removes root's temporary files and gives signals back their usual effect.
scratch_clear()
{
  rm -f -- "${SCRATCH[@]}"
  SCRATCH=()
  trap - HUP INT TERM
}

# $PIDDIR belongs to $ORVO_USER, who can put anything in place of $PIDFILE: it is read with
# that account's rights, only when it is a regular file (no FIFO or device is ever opened),
# bounded in size and time, and its pid is believed only for a process of this script's
# program run by that account (the same program run by another account is another server).
# The reader gets a session of its own from root before it runs as $ORVO_USER, /dev/null as
# input and error, and no other descriptor that whoever started this script left open:
# nothing of that caller's terminal or pipes. Its output goes to a file root made, never to
# a pipe: another process of the account may take the reader over and leave its
# descriptors to a process in a session of its own, so nothing the reader holds may keep
# this script or its caller waiting. Root reads the file once timeout has returned, 8
# seconds at most (runuser ends the reader on timeout's signal or is killed 3 seconds later;
# --foreground spares timeout its own kill, which the shell would report), and believes it
# only when the reader ended by itself in time.
# Writes the pid, or nothing, into the root-only file $1; fails when there is no pid file
# or the reader did not end in time.
copy_pid()
{
  local out pid
  scratch_file out read || return 1
  if ! (
    for fd in /proc/"$BASHPID"/fd/*; do
      fd=${fd##*/}
      [ "$fd" -gt 2 ] && exec {fd}>&-
    done
    # shellcheck disable=SC2016 # expanded by the account's shell
    exec /usr/bin/setsid -w timeout --foreground -k 3 5 runuser -u "$ORVO_USER" -- /bin/sh -c \
      '[ -f "$1" ] && [ ! -L "$1" ] && exec dd if="$1" iflag=nofollow,nonblock,noctty bs=32 count=1 status=none' \
      sh "$PIDFILE" </dev/null >"$out" 2>/dev/null
  ); then
    rm -f "$out"
    return 1
  fi
  pid=$(head -c 32 "$out")
  rm -f "$out"
  if [[ $pid =~ ^[0-9]+$ ]] && [ "/proc/$pid/exe" -ef @PROGRAM@ ] &&
    [ "$(stat -c %U "/proc/$pid" 2>/dev/null)" = "$ORVO_USER" ]; then
    echo "$pid" >"$1"
  fi
}

start()
{
  # Make sure the pid file's directory exists
  if [ ! -d "$PIDDIR" ]; then
    install -d -m 0755 -o $ORVO_USER -g $ORVO_GROUP "$PIDDIR"
  fi

  # Raise the limits the server needs
  ulimit -f unlimited
  ulimit -t unlimited
  ulimit -v unlimited
  ulimit -n 64000
  ulimit -m unlimited
  ulimit -u 32000

  echo -n $"Starting @TYPE@: "
  # Root makes the session and points every standard descriptor at /dev/null before runuser
  # becomes $ORVO_USER (daemon's own --user would start the account's shell in this one):
  # no code of the account reaches the terminal of whoever started this script.
  daemon --check "$@TYPE@" "/usr/bin/setsid -w runuser -u $ORVO_USER -- $TASKSET $NUMACTL $@TYPE@ $OPTIONS </dev/null >/dev/null 2>&1"
  RETVAL=$?
  echo
  [ $RETVAL -eq 0 ] && touch /var/lock/subsys/@FILE_NAME@
}

stop()
{
  echo -n $"Stopping @TYPE@: "
  # killproc is handed only a pid that copy_pid believes, in a file that only root can change.
  local ownpid
  scratch_file ownpid stop || { RETVAL=1; echo; return; }
  copy_pid "$ownpid"
  killproc -p "$ownpid" -d 300 @PROGRAM@
  RETVAL=$?
  rm -f "$PIDFILE"
  scratch_clear
  echo
  [ $RETVAL -eq 0 ] && rm -f /var/lock/subsys/@FILE_NAME@
}

restart () {
  stop
  start
}

RETVAL=0

case "$1" in
  start)
    start
    ;;
  stop)
    stop
    ;;
  restart|reload|force-reload)
    restart
    ;;
  condrestart)
    [ -f /var/lock/subsys/@FILE_NAME@ ] && restart || :
    ;;
  status)
    # By the pid file as stop reads it: another server of the same program may run on this
    # host. Without root's rights, by the program alone.
    if [ "$EUID" -eq 0 ] && scratch_file ownpid status; then
      copy_pid "$ownpid" || rm -f "$ownpid"
      status -p "$ownpid" "$@TYPE@"
      RETVAL=$?
      scratch_clear
    else
      status "$@TYPE@"
      RETVAL=$?
    fi
    ;;
  *)
    echo "Usage: $0 {start|stop|status|restart|reload|force-reload|condrestart}"
    RETVAL=1
esac

exit $RETVAL
)TEMPLATE";

using Fills = std::vector<std::pair<std::string_view, std::string>>;

// Copies the text in one pass, replacing the markers it knows. Inserted values are not searched
// again, so a path that happens to contain "@TYPE@" comes out as given. A marker missing from the
// list is no error: it stays in the script as literal text, so a new marker in a template needs an
// entry in that template's list too.
std::string Fill(std::string_view text, const Fills& fills) {
  std::string out;
  // The extra room allows for values longer than their markers; a larger result just makes the
  // string grow.
  out.reserve(text.size() + 256);
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t at = text.find('@', pos);
    // No "@" is left, so the rest is plain text and is copied after the loop.
    if (at == std::string_view::npos) break;
    bool replaced = false;
    for (const auto& [marker, value] : fills) {
      // The closing "@" is part of each marker, so none is the beginning of another and the order
      // of the list does not matter: "@CONFIG@" and "@CONFIG_TEXT@" part at their eighth
      // character. Near the end of the text compare looks at what is left and finds no match.
      if (text.compare(at, marker.size(), marker) == 0) {
        out.append(text.substr(pos, at - pos));
        out += value;
        // Skips the whole marker with its closing "@", which would otherwise be taken for the
        // start of another one.
        pos = at + marker.size();
        replaced = true;
        break;
      }
    }
    // A lone "@" belongs to the script, as in "${SCRATCH[@]}". It is copied together with the text
    // before it, and the search goes on one character later, so the loop always advances.
    if (!replaced) {
      out.append(text.substr(pos, at + 1 - pos));
      pos = at + 1;
    }
  }
  // When a marker ended the text, pos equals its size, and substr then gives an empty piece rather
  // than throwing.
  out.append(text.substr(pos));
  return out;
}

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Plain ASCII arithmetic instead of toupper, so the result does not depend on the locale. The
    // result becomes part of shell variable names, such as ENABLE_ORVOD.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Stands before both uses of Fill. The first value refused gives the error, in the order type,
// name, program path, configuration path. The type and name go into the scripts without quoting,
// in variable names, file names and comments, so these checks are what keeps them from changing
// the shell code around them.
util::Error CheckValues(std::string_view process_name, std::string_view process_type, std::string_view program_path,
                        std::string_view config_path) {
  if (util::Error err = CheckProcessType(process_type)) return err;
  if (util::Error err = CheckProcessName(process_name)) return err;
  if (util::Error err = CheckScriptPath("program path", program_path)) return err;
  return CheckScriptPath("configuration path", config_path);
}

}  // namespace

// Builds the taskset arguments: cores 0, 2 and 5 give "-c 0,2,5". No cores give an empty string,
// which the scripts test with [ -n ... ] and then start the server without taskset.
std::string CpuOption(const std::vector<int>& cores) {
  std::string option;
  for (int core : cores) {
    // The option is empty just before the first core, so this also tells the prefix from the
    // separator.
    option += option.empty() ? "-c " : ",";
    option += std::to_string(core);
  }
  return option;
}

// The family is looked at before the other values, so an unknown family is reported even when the
// type or a path is wrong as well. Each error comes with an empty script.
util::Result<std::string> GenerateInitScript(std::string_view family, std::string_view process_name,
                                             std::string_view process_type, std::string_view program_path,
                                             std::string_view config_path, const std::vector<int>& cores) {
  const std::string upper_type = UpperAscii(process_type);
  const std::string cpu_option = CpuOption(cores);
  if (family == "redhat") {
    // RedhatInitScript checks the values itself, so they are not checked here first.
    return RedhatInitScript(process_name, process_type, upper_type, program_path, config_path, cpu_option);
  }
  if (family != "debian") {
    return {"", util::NewError("Unrecognized distribution: " + std::string(family))};
  }
  // The CPU option needs no check on this path: CpuOption has just built it from integers.
  if (util::Error err = CheckValues(process_name, process_type, program_path, config_path)) {
    return {"", err};
  }
  const std::string file_name = std::string(process_type) + "-" + std::string(process_name);
  // For type orvod and name db1 the script gets NAME=orvod-db1, the pid file
  // /var/run/orvod-db1.pid and the switch ENABLE_ORVOD. The two paths stand bare on the right of
  // an assignment in the template, so their quoting has to come from ShellQuote. The CPU option is
  // placed between double quotes there and is later split into words on purpose, so it goes in
  // unquoted.
  return {Fill(kDebianTemplate, {{"@FILE_NAME@", file_name},
                                 {"@PROGRAM@", ShellQuote(program_path)},
                                 {"@CONFIG@", ShellQuote(config_path)},
                                 {"@UPPER_TYPE@", upper_type},
                                 {"@CPU_OPTION@", cpu_option}}),
          nullptr};
}

// Takes the upper-case type and the CPU option ready made, so unlike GenerateInitScript it cannot
// count on how they were built and checks both against what the template needs.
util::Result<std::string> RedhatInitScript(std::string_view process_name, std::string_view process_type,
                                           std::string_view upper_type, std::string_view program_path,
                                           std::string_view config_path, std::string_view cpu_option) {
  if (util::Error err = CheckValues(process_name, process_type, program_path, config_path)) {
    return {"", err};
  }
  // The upper-case type names the variable that can replace the program path, so it must match the
  // type exactly: "orvod" goes with "ORVOD" and nothing else. The type itself has passed
  // CheckValues by now.
  if (upper_type != UpperAscii(process_type)) {
    return {"", util::NewError("Unrecognized process type: " + std::string(upper_type))};
  }
  // Limits the text to the characters CpuOption uses for core numbers. It lands between double
  // quotes in the script, where a quote, "$" or backquote would be read by the shell. An empty
  // option passes and means no CPU binding.
  if (cpu_option.find_first_not_of("-c 0123456789,") != std::string_view::npos) {
    return {"", util::NewError("Invalid CPU option: " + std::string(cpu_option))};
  }
  // The type orvos gets the later start and the earlier stop: at boot orvod comes up at 85 and
  // orvos at 86, and at shutdown orvos goes at 14 before orvod at 15. The Debian numbers expected
  // in boot_registration_test.cc keep the same order.
  const bool router = process_type == "orvos";
  const std::string file_name = std::string(process_type) + "-" + std::string(process_name);
  // The configuration path goes in twice: bare as @CONFIG_TEXT@ for the comment lines, where
  // quotes would be shown as part of the path, and quoted as @CONFIG@ for the assignment. The
  // program path is quoted because it also stands as a single argument of killproc and of the test
  // in copy_pid. For orvod and db1 the pid file becomes /var/run/orvodb/orvod-db1.pid, in a
  // directory of its own unlike on Debian.
  return {Fill(kRedhatTemplate, {{"@TYPE@", std::string(process_type)},
                                 {"@UPPER_TYPE@", std::string(upper_type)},
                                 {"@START@", router ? "86" : "85"},
                                 {"@STOP@", router ? "14" : "15"},
                                 {"@CONFIG_TEXT@", std::string(config_path)},
                                 {"@CONFIG@", ShellQuote(config_path)},
                                 {"@FILE_NAME@", file_name},
                                 {"@PROGRAM@", ShellQuote(program_path)},
                                 {"@CPU_OPTION@", std::string(cpu_option)}}),
          nullptr};
}

}  // namespace orvo::initscripttool
