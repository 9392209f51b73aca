# Shared harness for end-to-end tests of the real binary.
#
# A test script sources this file with the binary's path as $1. The script re-runs itself
# in a private mount and UTS namespace, where /etc, /root and /boot are overlays whose
# changes vanish with the namespace, the host name is "testhost", and $WORK/bin (for a fake
# systemctl) comes first on PATH. Nothing here touches the real host's files. Without root,
# private namespaces or overlay mounts the script says so and ends with status 77, which
# CTest reports as skipped.
#
#   begin "what this case checks"   starts a case in a fresh empty working directory
#   run_brindle ARGS...             runs the binary; sets STATUS, OUT (stdout), RAWLOG
#                                   (stderr) and LOG (stderr without the lines' time stamps)
#   host_file PATH [MODE] < text    writes a fixture file under /etc, /root or /boot
#   fake_systemctl < script         installs a fake systemctl first on PATH
#   as_nobody CMD...                runs CMD as user 65534
#   expect_status N | expect_log TEXT | expect_out TEXT | expect_eq A B WHAT | expect_file PATH TEXT
#   finish                          ends the script, failing when any check failed

set -u

# Where the tests cannot run, they say why in one line and end with the status CTest
# reports as skipped (`skip`).
source "$(dirname "${BASH_SOURCE[0]}")/../namespaces.sh"
enter_private_namespaces BRINDLE_E2E_NS "this end-to-end test" -m -u -- "$@"

BRINDLE=$(readlink -f "$1")
WORK=$(mktemp -d /tmp/brindle-e2e.XXXXXX)
chmod 755 "$WORK"
trap 'cd /; rm -rf "$WORK"' EXIT

for dir in /etc /root /boot; do
    name=${dir#/}
    mkdir -p "$WORK/ov/$name/upper" "$WORK/ov/$name/work"
    mount -t overlay overlay \
        -o "lowerdir=$dir,upperdir=$WORK/ov/$name/upper,workdir=$WORK/ov/$name/work" "$dir" \
        || skip "end-to-end tests need overlay mounts over $dir"
done
hostname testhost
mkdir -p "$WORK/bin"
export PATH="$WORK/bin:$PATH"
# Fixed umask and zone so modes and dates are predictable.
umask 022
export TZ=UTC

FAILURES=0
CASES=0
CASE=""

begin() {
    CASE=$1
    CASES=$((CASES + 1))
    cd / && rm -rf "$WORK/run" && mkdir -p "$WORK/run" && chmod 777 "$WORK/run" && cd "$WORK/run"
}

fail() {
    FAILURES=$((FAILURES + 1))
    printf 'FAIL [%s]: %s\n' "$CASE" "$*" >&2
}

run_brindle() {
    local err
    err=$(mktemp "$WORK/err.XXXXXX")
    OUT=$("$BRINDLE" "$@" 2>"$err"; echo "~$?")
    STATUS=${OUT##*~}
    OUT=${OUT%~*}
    RAWLOG=$(cat "$err")
    rm -f "$err"
    strip_log
}

# Removes the time stamp that begins each log line (later lines of a multi-line message
# have none and stay as they are).
strip_log() {
    LOG=$(printf '%s' "$RAWLOG" | sed -E 's#^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ##')
}

host_file() {
    local path=$1 mode=${2:-644}
    case "$path" in
        /etc/*|/root/*|/boot/*) ;;
        *) echo "host_file: $path is outside the overlays" >&2; exit 1 ;;
    esac
    rm -rf "$path"  # a link such as /etc/os-release would write through to the real host
    mkdir -p "$(dirname "$path")"
    cat >"$path"
    chmod "$mode" "$path"
}

fake_systemctl() {
    cat >"$WORK/bin/systemctl"
    chmod 755 "$WORK/bin/systemctl"
}

as_nobody() {
    setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
}

expect_status() {
    [ "$STATUS" = "$1" ] || fail "exit status $STATUS, expected $1; log:
$LOG"
}

expect_eq() {
    [ "$1" = "$2" ] || fail "$3: got
---
$1
---
expected
---
$2
---"
}

expect_log() { expect_eq "$LOG" "$1" "log"; }
expect_out() { expect_eq "$OUT" "$1" "stdout"; }

expect_file() {
    if [ ! -e "$1" ]; then
        fail "$1 does not exist"
        return
    fi
    expect_eq "$(cat "$1"; printf '~')" "$2~" "contents of $1"
}

finish() {
    echo "$CASES cases, $FAILURES failed"
    [ "$FAILURES" = 0 ]
    exit $?
}
