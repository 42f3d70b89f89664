#!/bin/bash
# Runs one test scenario as root in a private sandbox. Start it as the first process of new
# namespaces:
#   unshare --mount --uts --net --pid --fork --mount-proc --propagation private \
#     /bin/bash sandbox.sh BIN_DIR WORK_DIR SCENARIO_FILE [ARG...]
# It puts a tmpfs over /run and copy-on-write overlays (upper layers on that tmpfs) over /etc,
# /usr/bin, /usr/local/bin, /usr/local/sbin, /var/lib and /var/log, names the host db1.test.example (resolved from /etc/hosts only),
# creates the service accounts orvodb and orvod, installs a recording fake `chkconfig` and a
# stub of the Red Hat rc function library, and a download base whose programs are the fake
# server. Then it sources SCENARIO_FILE with errexit on, in /, with the ARGs as its positional
# parameters and these variables:
#   BIN  the test programs (fake_orvod, initscript_writer)   WORK  the test's own directory
#   SBX  /run/sbx, the sandbox's scratch space                DL    the fake build's directory
# and the helpers below. Every change dies with the namespaces: when this process ends, the
# kernel kills what the scenario started and drops the mounts.
# Exit status 77 means the sandbox itself could not be made (the test skips).
set -eu
BIN=$1 WORK=$2 SCENARIO=$3
shift 3

cannot() { echo "sandbox: $*" >&2; exit 77; }
[ "$$" = 1 ] || cannot "must run as the first process of a new pid namespace (under unshare)"
[ "$(id -u)" = 0 ] || cannot "must run as root"

mount --make-rprivate / 2>/dev/null || true
ip link set lo up 2>/dev/null || true
mount -t tmpfs -o mode=0755 tmpfs /run || cannot "cannot mount a tmpfs over /run"
SBX=/run/sbx
mkdir -p "$SBX/tmp" /run/lock/subsys
chmod 1777 "$SBX/tmp"
for d in /etc /usr/bin /usr/local/bin /usr/local/sbin /var/lib /var/log; do
  n=$(echo "$d" | tr / _)
  mkdir -p "$SBX/ov$n/upper" "$SBX/ov$n/work"
  mount -t overlay overlay -o "lowerdir=$d,upperdir=$SBX/ov$n/upper,workdir=$SBX/ov$n/work" "$d" ||
    cannot "cannot mount an overlay over $d"
done
export TMPDIR=$SBX/tmp

# Host identity, with no way to reach DNS.
printf 'passwd: files\ngroup: files\nshadow: files\ngshadow: files\nhosts: files\n' >/etc/nsswitch.conf
printf '127.0.0.1\tlocalhost\n127.0.1.1\tdb1.test.example db1\n' >/etc/hosts
hostname db1

# Service accounts: orvodb runs the Debian script's server, orvod the Red Hat script's.
for user in orvodb orvod; do
  useradd --system --no-create-home --no-log-init --user-group --shell /usr/sbin/nologin "$user"
done

# Fake chkconfig (Debian has none): records each call's arguments, one per line, then "--".
# It lies in a system directory: the tool never looks for helpers on PATH.
cat >/usr/bin/chkconfig <<'FAKE'
#!/bin/sh
printf '%s\n' "$@" -- >>/run/sbx/chkconfig.log
echo "chkconfig: $* done"
FAKE
chmod 0755 /usr/bin/chkconfig

mkdir -p /etc/rc.d/init.d
cp "$(dirname "$0")/rc_functions_stub.sh" /etc/rc.d/init.d/functions

# Download base: one build whose server programs are the fake server.
DL=$SBX/dl/3.2.8
mkdir -p "$DL/bin"
for prog in orvo orvod orvos orvorestore orvodump; do
  install -m 0755 "$BIN/fake_orvod" "$DL/bin/$prog"
done
mkdir -p /etc/orvodb /etc/init.d /etc/default

# Helpers for scenarios.
fail() { echo "FAIL: $*" >&2; exit 1; }
expect_eq() {  # what actual expected
  [ "$2" = "$3" ] || fail "$1: got [$2], want [$3]"
  echo "ok: $1"
}
status_of() {  # command...: prints its exit status, never fails
  local rc=0
  "$@" >>"$WORK/commands.log" 2>&1 || rc=$?
  echo "$rc"
}
alive() {  # pid: a live process (a zombie counts as ended)
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}
servers() {  # the pids of running fake servers of the download base
  local p exe
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    case $exe in "$DL"/bin/*) alive "${p#/proc/}" && echo "${p#/proc/}" ;; esac
  done
  return 0
}
wait_gone() {  # pid: waits up to 10 s for the process to end
  for _ in $(seq 100); do alive "$1" || return 0; sleep 0.1; done
  return 1
}
last_cpu() {  # the highest CPU this sandbox may use
  grep Cpus_allowed_list /proc/self/status | awk '{print $2}' | tr ',' '\n' | tail -n 1 | sed 's/.*-//'
}
allowed_cpu() {  # N: the Nth (from 1) CPU this sandbox may use, in ascending order
  awk '/^Cpus_allowed_list/ {print $2}' /proc/self/status | tr ',' '\n' |
    while IFS=- read -r lo hi; do seq "$lo" "${hi:-$lo}"; done | sed -n "$1p"
}

export BIN WORK SBX DL
cd /
set -o pipefail
# shellcheck disable=SC1090
. "$SCENARIO" "$@"
