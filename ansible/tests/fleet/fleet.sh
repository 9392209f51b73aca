#!/usr/bin/env bash
# Runs the example playbook over a simulated fleet: seven hosts, each a process holding its
# own private mount and UTS namespaces (own host name; /etc, /root, /var and /usr/local are
# overlays whose changes vanish with it, /tmp is empty), reached through the test-only
# nsenter connection. host7 has no Python: /usr is an overlay too, python3 removed from it.
# Nothing touches the machine's own files.
#   bash fleet.sh BRINDLE_BINARY
set -euo pipefail

source "$(dirname "$0")/need_namespaces.sh" "fleet test"
BIN=$(readlink -f "$1")
PLAN=$(dirname "$BIN")/brindle-plan
[ -x "$PLAN" ] || { echo "brindle-plan is not beside $BIN" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
PY=/usr/bin/python3
# The PATH of every command run on the hosts (exported below, before Ansible runs).
HOST_PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
FLEET=$(mktemp -d "${TMPDIR:-/tmp}/brindle-fleet.XXXXXX")
HOSTS=(host1 host2 host3 host4 host5 host6 host7)
declare -A PID

cleanup() {
    local p
    for p in "${PID[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${PID[@]}"; do wait "$p" 2>/dev/null || true; done
    [ -n "${KEEP_FLEET:-}" ] || rm -rf "$FLEET"
}
trap cleanup EXIT

# --- documents on the controller ------------------------------------------------------
# Every document and host holds files whose contents must never reach the output: this word
# marks them.
SECRET=PLANTED-SECRET-9f3c
mkdir -p "$FLEET/documents"
# Modes are written in several notations (leading 0, decimal, 0o), so the second apply shows
# the module reads each as the binary does.
document() {  # document HOST PORT
    # The credentials are spelled three ways: the redact pattern must match them all.
    local credentials=/root/.aws/credentials
    case $1 in
        host2|host7) credentials=/root/.aws//credentials ;;
        host4) credentials=../../root/.aws/credentials ;;
    esac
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
          mode: "420"
          contents:
            inline: |
                Welcome to $1.
        - path: $credentials
          mode: "0600"
          contents:
            inline: |
                [default]
                aws_access_key_id = AKIAFLEETTEST
                aws_secret_access_key = $SECRET-document-$1
        - path: /etc/app/server.key
          mode: "0o400"
          contents:
            inline: |
                $SECRET-key-$1
        - path: /etc/app/db.conf
          mode: "0600"
          contents:
            inline: |
                password = $SECRET-db-$1
systemd:
    units:
        - name: ssh.service
          enabled: true
EOF
}
for i in 1 2 3 4 5 6 7; do
    document "host$i" "808$i" >"$FLEET/documents/host$i.yaml"
done
printf 'storage:\n    files: [\n        - path: /etc/app/app.conf\n' >"$FLEET/documents/host6.yaml"

# --- each host's starting state (run inside its namespaces) ---------------------------
# host1, host5: in line with their documents; host2: app.conf, the credentials and db.conf
# edited; host3: app.conf with the wrong mode; host4: motd and the key edited; host6: its
# document is broken; host7 (no Python) as host2. host5 has no brindle: the role installs
# the binary from a release tarball.
seed() {  # seed HOST
    local i=${1#host}
    cat <<EOF
set -e
mkdir -p /etc/app && chmod 755 /etc/app
printf '# application settings\nlisten = 127.0.0.1\nport = 808$i\n' >/etc/app/app.conf
chmod 640 /etc/app/app.conf
rm -f /etc/motd && printf 'Welcome to host$i.\n' >/etc/motd && chmod 644 /etc/motd
mkdir -p /root/.aws && chmod 700 /root/.aws
printf '[default]\naws_access_key_id = AKIAFLEETTEST\naws_secret_access_key = $SECRET-document-$1\n' >/root/.aws/credentials
printf '$SECRET-key-$1\n' >/etc/app/server.key
printf 'password = $SECRET-db-$1\n' >/etc/app/db.conf
chmod 600 /root/.aws/credentials /etc/app/db.conf
chmod 400 /etc/app/server.key
EOF
    case $1 in
        host2|host7)
               echo "printf 'port = 9999\n' >>/etc/app/app.conf"
               echo "sed -i 's/= $SECRET-document-$1/= $SECRET-host-$1/' /root/.aws/credentials"
               echo "printf 'password = $SECRET-host-db-$1\n' >/etc/app/db.conf" ;;
        host3) echo "chmod 644 /etc/app/app.conf" ;;
        host4) echo "printf 'Welcome to somewhere else.\n' >/etc/motd"
               echo "printf '$SECRET-host-host4\n' >/etc/app/server.key" ;;
        host5) echo "rm -f /usr/local/bin/brindle /usr/local/bin/brindle-plan" ;;
    esac
    # host7 has no Python on the PATH the connection gives, nor at the configured interpreter
    # (its /usr is an overlay: the removal stays inside it).
    if [ "$1" = host7 ]; then
        echo "rm -f /usr/bin/python3* /usr/local/bin/python3*"
        echo "export PATH=$HOST_PATH"
        echo "if command -v python3 || command -v python || [ -e $PY ]; then"
        echo "    echo 'host7: Python is still there' >&2; exit 1"
        echo "fi"
    fi
}

start_host() {  # start_host NAME
    local dir=$FLEET/hosts/$1
    mkdir -p "$dir/mnt"
    seed "$1" >"$dir/seed.sh"
    unshare -m -u --propagation private /bin/sh -c '
        set -e
        dir=$1
        mount -t tmpfs -o mode=0700 fleet "$dir/mnt"
        dirs="/etc /root /var /usr/local"
        [ "$2" = host7 ] && dirs="/etc /root /var /usr /usr/local"
        for d in $dirs; do
            n=$(echo "$d" | tr / _)
            mkdir -p "$dir/mnt/$n/upper" "$dir/mnt/$n/work"
            mount -t overlay overlay -o "lowerdir=$d,upperdir=$dir/mnt/$n/upper,workdir=$dir/mnt/$n/work" "$d"
        done
        mkdir -p /usr/local/bin
        install -m 0755 "$3" /usr/local/bin/brindle
        install -m 0755 "$4" /usr/local/bin/brindle-plan
        printf "#!/bin/sh\nexit 0\n" >/usr/local/bin/systemctl
        chmod 0755 /usr/local/bin/systemctl
        sh "$dir/seed.sh"
        mount -t tmpfs -o mode=1777 tmp /tmp
        hostname "$2"
        echo ready >&3
        exec 3>&- >/dev/null 2>&1 sleep infinity' sh "$dir" "$1" "$BIN" "$PLAN" 3>"$dir/ready" &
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
# A release tarball holding the binary, and a stand-in .rpm that must never be chosen here.
mkdir -p "$FLEET/release/brindle-0.0.0"
cp "$BIN" "$PLAN" "$FLEET/release/brindle-0.0.0/"
printf 'brindle\n' >"$FLEET/release/brindle-0.0.0/README"
tar -czf "$FLEET/brindle-0.0.0-x86_64-linux.tar.gz" -C "$FLEET/release" brindle-0.0.0
printf 'not a package\n' >"$FLEET/brindle-0.0.0-1.x86_64.rpm"
# host4 looks up its package manager (apt, and no .deb given: the binary, already there);
# host5 passes for an image-based host (the binary, from the tarball); the others install
# nothing.
install_vars() {
    case $1 in
        host4) echo "brindle_binary_src=$BIN brindle_rpm_src=$FLEET/brindle-0.0.0-1.x86_64.rpm" ;;
        # host5 also runs every command through become (su, root to root): the scripts are
        # then the command itself, wrapped by su, not the shell's input.
        host5) echo "brindle_binary_src=$FLEET/brindle-0.0.0-x86_64-linux.tar.gz ansible_pkg_mgr=atomic_container" \
                    "ansible_become=true ansible_become_method=su ansible_become_user=root" ;;
        # Two hosts answer as ssh does on a terminal: output and errors merged.
        host3|host6) echo "brindle_install=none ansible_nsenter_tty=true" ;;
        *) echo "brindle_install=none" ;;
    esac
}
{
    echo "[brindle_hosts]"
    for h in "${HOSTS[@]}"; do
        echo "$h ansible_connection=nsenter ansible_nsenter_pid=${PID[$h]} $(install_vars "$h")"
    done
    echo "[brindle_hosts:vars]"
    echo "ansible_become=false"
    # host7 has no Python at this path (nor any other): a module run there would fail.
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
export PATH=$HOST_PATH
export ANSIBLE_PYTHON_INTERPRETER=$PY
# app.conf (0640) is private: its diffs are shown only because it is named here. The
# credentials are named too, and their redact pattern must still win.
cat >"$FLEET/vars.yml" <<EOF
brindle_documents_dir: $FLEET/documents
brindle_show_private: [/etc/app/app.conf, /root/.aws/credentials]
EOF
VARS=(-e "@$FLEET/vars.yml")
# The controller's own files (backups, drift report) go where the role puts them by default,
# under this scratch home.
export HOME=$FLEET/home
unset XDG_DATA_HOME
mkdir -m 0755 "$HOME"
DATA=$HOME/.local/share/brindle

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
# page NAME PAGE: the drift report's HTML page in a real browser, its text and a screenshot.
# Without a browser the rest goes on, and the run ends as skipped (77) once all else passed.
PAGE_SKIPPED=
page() {
    local status=0
    bash "$here/report_page.sh" "$2" "$FLEET/page-$1" || status=$?
    if [ "$status" = 77 ]; then
        echo "SKIP [report page in a browser]"
        PAGE_SKIPPED=1
    elif [ "$status" != 0 ]; then
        exit "$status"
    fi
}

bak_count() { on_host "$1" sh -c 'ls /etc/app | grep -c "\.bak$" || true'; }

total_start=$(date +%s.%N)
# Check mode first, before anything is on the hosts, with --diff and -vvv: it changes
# nothing, not even the documents' place, and installs nothing.
play checkdiff apply --check --diff -vvv
check checkdiff "$FLEET/checkdiff.txt" "$FLEET/checkdiff.json" "$DATA"
on_host host2 grep -q 'port = 9999' /etc/app/app.conf
for h in "${HOSTS[@]}"; do
    if on_host "$h" sh -c 'ls -d /etc/brindle /tmp/ansible.* 2>/dev/null' | grep -q .; then
        echo "$h: check mode left /etc/brindle or a staged document behind" >&2
        exit 1
    fi
done
! on_host host5 test -e /usr/local/bin/brindle || { echo "host5: check mode installed brindle" >&2; exit 1; }

# Compare with -v, then with --diff: only the second shows contents.
play compare compare -v
check compare "$FLEET/compare.txt" "$FLEET/compare.json" "$DATA"
[ "$(on_host host5 stat -c '%a %u %g' /usr/local/bin/brindle)" = "755 0 0" ] || {
    echo "host5: brindle not installed 0755 root" >&2
    exit 1
}
on_host host5 cmp -s /usr/local/bin/brindle "$BIN" || { echo "host5: a different binary" >&2; exit 1; }
play compare-diff compare --diff
check compare-diff "$FLEET/compare-diff.txt" "$FLEET/compare-diff.json" "$DATA"
page compare "$DATA/drift-report.html"

# host7 cannot run a Python module at all: what it reported came without Python.
if ansible host7 -m ansible.builtin.ping >"$FLEET/ping.txt" 2>&1; then
    echo "host7: a Python module ran there" >&2
    exit 1
fi

# The module alone, ad hoc, follows the same rules.
ansible 'host2:host4:host7' -m brindle.fleet.brindle \
    -a 'document=/etc/brindle/{{ inventory_hostname }}.yaml show_private=/etc/app/app.conf' \
    -v >"$FLEET/adhoc.txt" 2>&1 || true
ansible 'host2:host4:host7' -m brindle.fleet.brindle \
    -a 'document=/etc/brindle/{{ inventory_hostname }}.yaml show_private=/etc/app/app.conf' \
    -v --diff >"$FLEET/adhoc-diff.txt" 2>&1 || true
check adhoc "$FLEET/adhoc.txt" "$FLEET/adhoc-diff.txt"

play apply apply
check apply "$FLEET/apply.txt" "$FLEET/apply.json" "$DATA"
[ "$(on_host host3 stat -c %a /etc/app/app.conf)" = 640 ] || { echo "host3: mode not fixed" >&2; exit 1; }
[ "$(on_host host1 hostname)" = host1 ] || { echo "host1: wrong host name" >&2; exit 1; }

declare -A BAKS
for h in host1 host2 host3 host4 host5 host7; do BAKS[$h]=$(bak_count "$h"); done
[ "${BAKS[host1]}" = 0 ] && [ "${BAKS[host2]}" -gt 0 ] && [ "${BAKS[host7]}" = "${BAKS[host2]}" ] || {
    echo "safety copies after apply: host1 ${BAKS[host1]}, host2 ${BAKS[host2]}, host7 ${BAKS[host7]}" >&2
    exit 1
}
play apply-again apply
check apply-again "$FLEET/apply-again.txt" "$FLEET/apply-again.json" "$DATA"
for h in host1 host2 host3 host4 host5 host7; do
    n=$(bak_count "$h")
    [ "$n" = "${BAKS[$h]}" ] || { echo "$h: second apply made safety copies ($n, was ${BAKS[$h]})" >&2; exit 1; }
done

# Two backups: both are kept on the controller, each under its run's time.
play backup backup
check backup "$FLEET/backup.txt" "$FLEET/backup.json" "$DATA" 1
play backup-again backup
check backup-again "$FLEET/backup-again.txt" "$FLEET/backup-again.json" "$DATA" 2
total_end=$(date +%s.%N)

# A broken document never replaces a working one: host1 keeps its document, and nothing
# staged is left beside it.
before=$(on_host host1 sha1sum /etc/brindle/host1.yaml)
cp "$FLEET/documents/host1.yaml" "$FLEET/host1.yaml.good"
printf 'storage:\n    files: [\n' >"$FLEET/documents/host1.yaml"
play broken compare --limit host1
cp "$FLEET/host1.yaml.good" "$FLEET/documents/host1.yaml"
check broken "$FLEET/broken.txt" "$FLEET/broken.json" "$DATA"
[ "$(on_host host1 sha1sum /etc/brindle/host1.yaml)" = "$before" ] || {
    echo "host1: a broken document replaced the working one" >&2
    exit 1
}
[ "$(on_host host1 ls -A /etc/brindle)" = host1.yaml ] || { echo "host1: staged copy left behind" >&2; exit 1; }
on_host host1 sh -c 'cd /tmp && brindle-plan -config=/etc/brindle/host1.yaml >/dev/null' \
    || { echo "host1: its document no longer loads" >&2; exit 1; }

# Every host fails or is unreachable: the report is still written, a row for each.
gone=$(sh -c 'echo $$')   # a process that has ended: its namespaces cannot be entered
cp "$FLEET/documents/host1.yaml" "$FLEET/documents/gone.yaml"
{
    echo "[brindle_hosts]"
    echo "host1 ansible_connection=nsenter ansible_nsenter_pid=${PID[host1]} brindle_install=none brindle_binary=/nonexistent/brindle"
    echo "gone ansible_connection=nsenter ansible_nsenter_pid=$gone brindle_install=none"
    echo "[brindle_hosts:vars]"
    echo "ansible_become=false"
    echo "ansible_python_interpreter=$PY"
} >"$FLEET/inventory-allfail.ini"
play allfail compare -i "$FLEET/inventory-allfail.ini"
check allfail "$FLEET/allfail.txt" "$FLEET/allfail.json" "$DATA"

page allfail "$DATA/drift-report.html"

# No output, result or report holds a planted secret (the fetched backups do, owner-only).
if grep -rl -- "$SECRET" "$FLEET"/*.txt "$FLEET"/*.json "$DATA"/drift-report.* "$DATA"/reports "$FLEET"/page-*; then
    echo "a planted secret reached the output (files above)" >&2
    exit 1
fi
echo "ok   [no secret in any output]"

printf 'fleet-vault-password\n' >"$FLEET/vault-password"
printf 'storage:\n    files:\n        - path: /etc/motd\n' >"$FLEET/vault.yaml"
ansible-vault encrypt --vault-password-file "$FLEET/vault-password" "$FLEET/vault.yaml" >/dev/null
FLEET_VAULT_DOCUMENT=$FLEET/vault.yaml ansible-playbook --vault-password-file "$FLEET/vault-password" \
    "$here/failures.yml" >"$FLEET/failures.txt" 2>&1 || {
    cat "$FLEET/failures.txt" >&2
    exit 1
}
echo "ok   [failures]"

# The same actions run directly on each host, one after the other, for comparison.
direct() {  # direct FLAG
    local start end h
    start=$(date +%s.%N)
    for h in host1 host2 host3 host4 host5 host6 host7; do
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
    elapsed "direct ${1#-} (7 hosts)" "$start" "$end"
}
direct -compare
direct -apply
direct -backup

elapsed "whole fleet scenario" "$total_start" "$total_end"

# FLEET_TIME_ROUNDS=N: N more compare runs over the fleet, for timing (medians printed).
rounds=${FLEET_TIME_ROUNDS:-0}
if [ "$rounds" -gt 0 ]; then
    for r in $(seq "$rounds"); do play "compare-round$r" compare; done
    grep '^fleet compare-round' "$FLEET/times" >"$FLEET/rounds"
    awk '{ w[NR] = $3; c[NR] = $7; h[NR] = $11 }
        function median(a, n,   i, j, t) {
            for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
            return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
        END { n = NR; printf "%-28s %6.2f s   controller CPU %6.2f s   hosts CPU %6.2f s\n",
              "compare, median of " n, median(w, n), median(c, n), median(h, n) }' "$FLEET/rounds" >>"$FLEET/times"
fi
cat "$FLEET/times"
if [ -n "$PAGE_SKIPPED" ]; then
    echo "skipped: the report page was not opened (no chromium); every other fleet check passed" >&2
    exit 77
fi
echo "== fleet: all checks passed"
