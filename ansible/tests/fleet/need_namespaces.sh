# Sourced by the checks that run in private namespaces: where root or private mount and
# UTS namespaces are missing, the check ends as skipped (77), saying why. $1 names it.
if [ "$(id -u)" != 0 ]; then
    echo "skipped: the $1 needs root (private mount and UTS namespaces)" >&2
    exit 77
fi
if ! unshare -m -u --propagation private true 2>/dev/null; then
    echo "skipped: private mount and UTS namespaces cannot be made here" >&2
    exit 77
fi
