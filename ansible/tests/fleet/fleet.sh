#!/usr/bin/env bash
# Runs the example playbook over a simulated fleet: six hosts, each a process holding its own
# private mount and UTS namespaces (own host name; /etc, /root, /var and /usr/local are
# overlays whose changes vanish with it, /tmp is empty), reached through the test-only
# nsenter connection. Nothing touches the machine's own files.
#   bash fleet.sh BRINDLE_BINARY
set -euo pipefail

# Skipped (77), with the reason, where private namespaces cannot be made.
if [ "$(id -u)" != 0 ]; then
    echo "skipped: the fleet test needs root (private mount and UTS namespaces)" >&2
    exit 77
fi
if ! unshare -m -u --propagation private true 2>/dev/null; then
    echo "skipped: private mount and UTS namespaces cannot be made here" >&2
    exit 77
fi
BIN=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
PY=/usr/bin/python3
FLEET=$(mktemp -d "${TMPDIR:-/tmp}/brindle-fleet.XXXXXX")
HOSTS=(host1 host2 host3 host4 host5 host6)
declare -A PID

cleanup() {
    local p
    for p in "${PID[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${PID[@]}"; do wait "$p" 2>/dev/null || true; done
    [ -n "${KEEP_FLEET:-}" ] || rm -rf "$FLEET"
}
trap cleanup EXIT

# --- documents on the controller ------------------------------------------------------
mkdir -p "$FLEET/documents"
document() {  # document HOST PORT
    cat <<EOF
variant: fcos
version: 1.4.0
storage:
    directories:
        - path: /etc/app
          mode: "0755"
    files:
        - path: /etc/app/app.conf
          mode: "0640"
          contents:
            inline: |
                # application settings
                listen = 127.0.0.1
                port = $2
          overwrite: true
        - path: /etc/motd
          contents:
            inline: |
                Welcome to $1.
systemd:
    units:
        - name: ssh.service
          enabled: true
EOF
}
for i in 1 2 3 4 5 6; do
    document "host$i" "808$i" >"$FLEET/documents/host$i.yaml"
done
printf 'storage:\n    files: [\n        - path: /etc/app/app.conf\n' >"$FLEET/documents/host6.yaml"

# --- each host's starting state (run inside its namespaces) ---------------------------
# host1, host5: in line with their documents; host2: app.conf edited; host3: app.conf with
# the wrong mode; host4: motd edited; host6: its document is broken.
seed() {  # seed HOST
    local i=${1#host}
    cat <<EOF
set -e
mkdir -p /etc/app && chmod 755 /etc/app
printf '# application settings\nlisten = 127.0.0.1\nport = 808$i\n' >/etc/app/app.conf
chmod 640 /etc/app/app.conf
rm -f /etc/motd && printf 'Welcome to host$i.\n' >/etc/motd && chmod 644 /etc/motd
EOF
    case $1 in
        host2) echo "printf 'port = 9999\n' >>/etc/app/app.conf" ;;
        host3) echo "chmod 644 /etc/app/app.conf" ;;
        host4) echo "printf 'Welcome to somewhere else.\n' >/etc/motd" ;;
    esac
}

start_host() {  # start_host NAME
    local dir=$FLEET/hosts/$1
    mkdir -p "$dir/mnt"
    seed "$1" >"$dir/seed.sh"
    unshare -m -u --propagation private /bin/sh -c '
        set -e
        dir=$1
        mount -t tmpfs -o mode=0700 fleet "$dir/mnt"
        for d in /etc /root /var /usr/local; do
            n=$(echo "$d" | tr / _)
            mkdir -p "$dir/mnt/$n/upper" "$dir/mnt/$n/work"
            mount -t overlay overlay -o "lowerdir=$d,upperdir=$dir/mnt/$n/upper,workdir=$dir/mnt/$n/work" "$d"
        done
        mkdir -p /usr/local/bin
        install -m 0755 "$3" /usr/local/bin/brindle
        printf "#!/bin/sh\nexit 0\n" >/usr/local/bin/systemctl
        chmod 0755 /usr/local/bin/systemctl
        sh "$dir/seed.sh"
        mount -t tmpfs -o mode=1777 tmp /tmp
        hostname "$2"
        echo ready >&3
        exec 3>&- >/dev/null 2>&1 sleep infinity' sh "$dir" "$1" "$BIN" 3>"$dir/ready" &
    PID[$1]=$!
}

for h in "${HOSTS[@]}"; do start_host "$h"; done
for h in "${HOSTS[@]}"; do
    for _ in $(seq 100); do
        [ -s "$FLEET/hosts/$h/ready" ] && break
        kill -0 "${PID[$h]}" 2>/dev/null || { echo "host $h did not start" >&2; exit 1; }
        sleep 0.1
    done
    [ -s "$FLEET/hosts/$h/ready" ] || { echo "host $h did not start" >&2; exit 1; }
done

on_host() {  # on_host HOST CMD...: runs CMD inside the simulated host
    local h=$1
    shift
    nsenter --target "${PID[$h]}" --mount --uts -- "$@"
}

# --- Ansible set-up -------------------------------------------------------------------
{
    echo "[brindle_hosts]"
    for h in "${HOSTS[@]}"; do
        echo "$h ansible_connection=nsenter ansible_nsenter_pid=${PID[$h]}"
    done
    echo "[brindle_hosts:vars]"
    echo "ansible_become=false"
    echo "ansible_python_interpreter=$PY"
} >"$FLEET/inventory.ini"
cat >"$FLEET/ansible.cfg" <<EOF
[defaults]
inventory = $FLEET/inventory.ini
collections_path = $root/ansible
connection_plugins = $here/connection_plugins
callback_plugins = $here/callback_plugins
callbacks_enabled = fleet_results
local_tmp = $FLEET/ansible-local
forks = 3
retry_files_enabled = False
[connection]
pipelining = True
EOF
export ANSIBLE_CONFIG=$FLEET/ansible.cfg ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export ANSIBLE_PYTHON_INTERPRETER=$PY
VARS=(-e "brindle_documents_dir=$FLEET/documents" -e "brindle_fetch_dir=$FLEET/backups")

elapsed() {  # elapsed WHAT START END: appends a timing line
    awk -v w="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%-28s %6.2f s\n", w, b - a }' >>"$FLEET/times"
}

# play STEP ACTION [ansible-playbook options]: JSON results in $FLEET/STEP.json, the output in
# STEP.txt, and a timing line: wall time, and the CPU time of the controller (ansible-playbook
# and its workers; the commands run inside the hosts are counted apart by the connection).
play() {
    local step=$1 action=$2
    shift 2
    : >"$FLEET/$step.hostcpu"
    FLEET_HOST_CPU=$FLEET/$step.hostcpu FLEET_RESULTS=$FLEET/$step.json \
        /usr/bin/time -f '%e %U %S' -o "$FLEET/$step.time" \
        ansible-playbook "$root/examples/ansible/site.yml" \
        "${VARS[@]}" -e "brindle_action=$action" "$@" >"$FLEET/$step.txt" || true
    awk -v w="fleet $step" 'NR == FNR { wall = $1; cpu = $2 + $3; next } { hosts += $1 }
        END { printf "%-28s %6.2f s   controller CPU %6.2f s   hosts CPU %6.2f s\n",
              w, wall, cpu - hosts, hosts }' "$FLEET/$step.time" "$FLEET/$step.hostcpu" >>"$FLEET/times"
}
check() { "$PY" "$here/check.py" "$@"; }

bak_count() { on_host "$1" sh -c 'ls /etc/app | grep -c "\.bak$" || true'; }

total_start=$(date +%s.%N)
# Check mode with --diff first, before any document is on the hosts, shown the way a user
# sees it; it changes nothing, not even the documents' place.
play checkdiff apply --check --diff
check checkdiff "$FLEET/checkdiff.txt"
check check "$FLEET/checkdiff.json"
on_host host2 grep -q 'port = 9999' /etc/app/app.conf
for h in "${HOSTS[@]}"; do
    if on_host "$h" sh -c 'ls -d /etc/brindle /tmp/ansible.* 2>/dev/null' | grep -q .; then
        echo "$h: check mode left /etc/brindle or a staged document behind" >&2
        exit 1
    fi
done

play compare compare
check compare "$FLEET/compare.json"

play apply apply
check apply "$FLEET/apply.json"
[ "$(on_host host3 stat -c %a /etc/app/app.conf)" = 640 ] || { echo "host3: mode not fixed" >&2; exit 1; }
[ "$(on_host host1 hostname)" = host1 ] || { echo "host1: wrong host name" >&2; exit 1; }

play apply-again apply
check apply-again "$FLEET/apply-again.json"
for h in host1 host2 host3 host4 host5; do
    n=$(bak_count "$h")
    want=0
    case $h in host2|host3|host4) want=1 ;; esac
    [ "$n" = "$want" ] || { echo "$h: second apply left $n safety copies" >&2; exit 1; }
done

play backup backup
check backup "$FLEET/backup.json" "$FLEET/backups" "$(date +%Y-%m-%d)"
total_end=$(date +%s.%N)

ansible-playbook "$here/failures.yml" >"$FLEET/failures.txt" 2>&1 || {
    cat "$FLEET/failures.txt" >&2
    exit 1
}
echo "ok   [failures]"

# The same actions run directly on each host, one after the other, for comparison.
direct() {  # direct FLAG
    local start end h
    start=$(date +%s.%N)
    for h in host1 host2 host3 host4 host5 host6; do
        on_host "$h" sh -c "cd /tmp && brindle -config=/etc/brindle/$h.yaml $1" \
            >/dev/null 2>"$FLEET/direct.err" && [ "$h" != host6 ] && continue
        # host6's broken document fails it, as in the playbook; any other failure is wrong.
        grep -q 'Error loading YAML file' "$FLEET/direct.err" || {
            echo "direct $1 on $h:" >&2
            cat "$FLEET/direct.err" >&2
            exit 1
        }
    done
    end=$(date +%s.%N)
    elapsed "direct ${1#-} (6 hosts)" "$start" "$end"
}
direct -compare
direct -apply
direct -backup

elapsed "whole fleet scenario" "$total_start" "$total_end"

# FLEET_TIME_ROUNDS=N: N more compare runs over the fleet, for timing (medians printed).
rounds=${FLEET_TIME_ROUNDS:-0}
if [ "$rounds" -gt 0 ]; then
    for r in $(seq "$rounds"); do play "compare-round$r" compare; done
    grep '^fleet compare-round' "$FLEET/times" | awk '{ w[NR] = $3; c[NR] = $7; h[NR] = $11 }
        function median(a, n,   i, j, t) {
            for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
            return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
        END { n = NR; printf "%-28s %6.2f s   controller CPU %6.2f s   hosts CPU %6.2f s\n",
              "compare, median of " n, median(w, n), median(c, n), median(h, n) }' >>"$FLEET/times"
fi
echo "== fleet: all checks passed"
cat "$FLEET/times"
