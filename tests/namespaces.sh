# Sourced by the test scripts that run as root in private namespaces (the end-to-end tests,
# the bare-root and system extension image tests), before they touch anything:
#
#   enter_private_namespaces MARKER "WHAT" UNSHARE_FLAGS... -- "$@"
#
# re-runs the script with MARKER=1 in fresh private namespaces of the kinds the flags name
# (-m mount, -u UTS), so its mounts and host name vanish with it; in that re-run it returns.
# Where root or such namespaces are missing, the script says so in one line and ends with
# status 77, which CTest reports as skipped. Each script has its own MARKER, so one run
# inside another's namespaces still makes its own.

SKIPPED=77
skip() {
    echo "skipped: $*"
    exit $SKIPPED
}

enter_private_namespaces() {
    local marker=$1 what=$2 flags=()
    shift 2
    while [ "$1" != -- ]; do
        flags+=("$1")
        shift
    done
    shift
    [ -n "${!marker:-}" ] && return 0
    [ "$(id -u)" = 0 ] || skip "$what needs root (it runs in private namespaces)"
    unshare "${flags[@]}" --propagation private true 2>/dev/null \
        || skip "$what needs private namespaces (unshare ${flags[*]} failed)"
    exec unshare "${flags[@]}" --propagation private env "$marker=1" bash "$0" "$@"
}
