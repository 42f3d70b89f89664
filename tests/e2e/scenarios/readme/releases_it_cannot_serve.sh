# shellcheck shell=bash
# The scenario of ReadmeE2eTest.ReleasesItCannotServeStopAsItSays (see tests/e2e/sandbox.sh),
# with the arguments
#   releases_it_cannot_serve.sh TOOL EXAMPLES WITHOUT_D WITH_D GENERIC_START
# the initscripttool under test, the repository's examples directory, and what the README
# says: the last line of a run on Red Hat Enterprise Linux 8.9 or CentOS Stream 9 without -d
# and with -d redhat (on Amazon Linux 2 the same with amazon for rhel), and the start of the
# last line of a run with -d redhat on a host of no flavour whose document has no generic
# build. The host's release files are those each system ships; lsb_release, which none of
# them has by default, is removed.
TOOL=$1 EXAMPLES=$2 WITHOUT_D=$3 WITH_D=$4 GENERIC_START=$5

printf 'db version v3.2.8\ngit version: ed70e33130c977bda0024c125b56d159573dbaf0\n' >"$DL/bin/version.txt"
printf '127.0.0.1\tdb1.test.example db1 localhost\n' >/etc/hosts
rm -f /usr/bin/lsb_release /etc/lsb-release
rm -rf /etc/orvodb
cp "$EXAMPLES/cluster-config.json" "$SBX/example.json"
# The example with every build of the flavour rhel: no generic build.
sed 's/"architecture": "amd64"/"architecture": "amd64", "flavor": "rhel"/' "$EXAMPLES/cluster-config.json" >"$SBX/flavoured.json"
grep -q '"flavor": "rhel"' "$SBX/flavoured.json" || fail "the example's builds changed: no flavour added"
scripts_before=$(ls /etc/init.d)

# release FILE TEXT CPE [LINK...]: /etc/FILE holding TEXT, LINKs to it in /etc, the CPE in
# /etc/system-release-cpe, and /etc/os-release from standard input.
release() {
  local file=$1 text=$2 cpe=$3 link
  shift 3
  echo "$text" >"/etc/$file"
  for link; do ln -s "$file" "/etc/$link"; done
  echo "$cpe" >/etc/system-release-cpe
  cat >/etc/os-release
}
release_files() {  # SYSTEM: that system's release files in /etc, the others' removed
  rm -f /etc/redhat-release /etc/centos-release /etc/rocky-release /etc/system-release /etc/system-release-cpe \
    /etc/os-release
  case $1 in
    rhel-8.9)
      release redhat-release 'Red Hat Enterprise Linux release 8.9 (Ootpa)' 'cpe:/o:redhat:enterprise_linux:8::baseos' system-release <<'OS'
NAME="Red Hat Enterprise Linux"
VERSION="8.9 (Ootpa)"
ID="rhel"
ID_LIKE="fedora"
VERSION_ID="8.9"
PLATFORM_ID="platform:el8"
PRETTY_NAME="Red Hat Enterprise Linux 8.9 (Ootpa)"
ANSI_COLOR="0;31"
CPE_NAME="cpe:/o:redhat:enterprise_linux:8::baseos"
HOME_URL="https://www.redhat.com/"
DOCUMENTATION_URL="https://access.redhat.com/documentation/en-us/red_hat_enterprise_linux/8"
BUG_REPORT_URL="https://bugzilla.redhat.com/"
REDHAT_BUGZILLA_PRODUCT="Red Hat Enterprise Linux 8"
REDHAT_BUGZILLA_PRODUCT_VERSION=8.9
REDHAT_SUPPORT_PRODUCT="Red Hat Enterprise Linux"
REDHAT_SUPPORT_PRODUCT_VERSION="8.9"
OS
      ;;
    centos-stream-9)
      release centos-release 'CentOS Stream release 9' 'cpe:/o:centos:centos:9' redhat-release system-release <<'OS'
NAME="CentOS Stream"
VERSION="9"
ID="centos"
ID_LIKE="rhel fedora"
VERSION_ID="9"
PLATFORM_ID="platform:el9"
PRETTY_NAME="CentOS Stream 9"
ANSI_COLOR="0;31"
LOGO="fedora-logo-icon"
CPE_NAME="cpe:/o:centos:centos:9"
HOME_URL="https://centos.org/"
BUG_REPORT_URL="https://issues.redhat.com/"
REDHAT_SUPPORT_PRODUCT="Red Hat Enterprise Linux 9"
REDHAT_SUPPORT_PRODUCT_VERSION="CentOS Stream"
OS
      ;;
    amazon-linux-2)
      # No /etc/redhat-release here.
      release system-release 'Amazon Linux release 2 (Karoo)' 'cpe:2.3:o:amazon:amazon_linux:2' <<'OS'
NAME="Amazon Linux"
VERSION="2"
ID="amzn"
ID_LIKE="centos rhel fedora"
VERSION_ID="2"
PRETTY_NAME="Amazon Linux 2"
ANSI_COLOR="0;33"
CPE_NAME="cpe:2.3:o:amazon:amazon_linux:2"
HOME_URL="https://amazonlinux.com/"
OS
      ;;
    rocky-9.3)
      release rocky-release 'Rocky Linux release 9.3 (Blue Onyx)' 'cpe:/o:rocky:rocky:9::baseos' redhat-release system-release <<'OS'
NAME="Rocky Linux"
VERSION="9.3 (Blue Onyx)"
ID="rocky"
ID_LIKE="rhel centos fedora"
VERSION_ID="9.3"
PLATFORM_ID="platform:el9"
PRETTY_NAME="Rocky Linux 9.3 (Blue Onyx)"
ANSI_COLOR="0;32"
CPE_NAME="cpe:/o:rocky:rocky:9::baseos"
HOME_URL="https://rockylinux.org/"
OS
      ;;
  esac
}
run() {  # ARGS...: sets rc and last (the last line of standard error)
  rc=0
  "$TOOL" "$@" >"$SBX/out" 2>"$SBX/err" || rc=$?
  last=$(tail -n 1 "$SBX/err")
  { echo "# initscripttool $*"; cat "$SBX/out" "$SBX/err"; } >>"$WORK/commands.log"
}
nothing_written() {  # WHAT
  expect_eq "$1: configuration files" "$(ls -A /etc/orvodb 2>/dev/null)" ""
  expect_eq "$1: scripts" "$(ls /etc/init.d)" "$scripts_before"
}

for case in rhel-8.9:rhel centos-stream-9:rhel amazon-linux-2:amazon; do
  system=${case%:*} flavour=${case#*:}
  release_files "$system"
  run -cluster "$SBX/example.json"
  expect_eq "$system without -d: status" "$rc" 1
  expect_eq "$system without -d: last line" "$last" "${WITHOUT_D//rhel/$flavour}"
  nothing_written "$system without -d"
  run -d redhat -cluster "$SBX/example.json"
  expect_eq "$system with -d redhat: status" "$rc" 1
  expect_eq "$system with -d redhat: last line" "$last" "${WITH_D//rhel/$flavour}"
  # On standard output too, after the time, as a document's failed check is.
  echoed=${WITH_D#Error reading cluster configuration: }
  case $(tail -n 1 "$SBX/out") in *"] ${echoed//rhel/$flavour}") ;; *) fail "$system with -d redhat: standard output" ;; esac
  nothing_written "$system with -d redhat"
done

release_files rocky-9.3
run -cluster "$SBX/example.json"
expect_eq "rocky without -d: status" "$rc" 1
case $last in "Internal error.  Unrecognized distribution constant generic ."*) ;; *) fail "rocky without -d: $last" ;; esac
run -d redhat -cluster "$SBX/flavoured.json"
expect_eq "rocky with -d redhat, no generic build: status" "$rc" 1
expect_eq "rocky with -d redhat, no generic build: last line" "${last:0:${#GENERIC_START}}" "$GENERIC_START"
nothing_written "rocky with -d redhat, no generic build"
run -d redhat -cluster "$SBX/example.json"
expect_eq "rocky with -d redhat, generic builds: status" "$rc" 0
expect_eq "rocky with -d redhat, generic builds: configuration files" "$(ls /etc/orvodb)" \
  "$(printf 'orvod-rs0-a.conf\norvod-rs0-arb.conf\norvod-rs0-b.conf')"
