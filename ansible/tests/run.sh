#!/usr/bin/env bash
# Checks the brindle.fleet collection: lint, module documentation, the ansible-test sanity
# tests that need nothing installed, the plugins' unit tests, brindle-plan against apply on
# the shared rule tables, and the playbook over a simulated fleet with the real binaries
# (one host without Python), the drift report's page in headless Chromium included.
#   bash ansible/tests/run.sh BRINDLE_BINARY      (brindle-plan beside it)
set -euo pipefail

bin=$(readlink -f "${1:?usage: $0 BRINDLE_BINARY}")
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)                       # ansible/
root=$(cd "$top/.." && pwd)
collection=$top/ansible_collections/brindle/fleet
export ANSIBLE_COLLECTIONS_PATH=$top ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 NO_COLOR=1
# Debian's Ansible runs on Debian's Python, whatever python3 comes first on PATH.
PY=/usr/bin/python3

echo "== ansible-lint (offline): collection and example playbook"
(cd "$collection" && ansible-lint --offline -q)
(cd "$root/examples/ansible" && ansible-lint --offline -q site.yml)

echo "== ansible-doc on every module and role"
for module in "$collection"/plugins/modules/*.py; do
    name=$(basename "$module" .py)
    ansible-doc "brindle.fleet.$name" >/dev/null
    echo "ok   brindle.fleet.$name"
done
for role in "$collection"/roles/*/; do
    ansible-doc -t role "brindle.fleet.$(basename "$role")" >/dev/null
    echo "ok   role brindle.fleet.$(basename "$role")"
done

# The other sanity tests (ansible-doc, import, pep8, pylint, runtime-metadata,
# validate-modules, yamllint) install their own requirements from the network first.
echo "== ansible-test sanity (the tests that need nothing installed)"
(cd "$collection" && ansible-test sanity --python 3.11 --python-interpreter "$PY" \
    --skip-test ansible-doc --skip-test import --skip-test pep8 --skip-test pylint \
    --skip-test runtime-metadata --skip-test validate-modules --skip-test yamllint 2>&1 \
    | grep -v 'Using locale\|Reviewing previous')
rm -rf "$collection/tests/output"

echo "== unit tests: the controller-side plugins"
# Found by file in their folder: once a test has imported Ansible's plugin base, its own
# loader answers for every name under ansible_collections.
units=$collection/tests/unit/plugins/action
PYTHONDONTWRITEBYTECODE=1 "$PY" -m unittest discover -s "$units" -t "$units" -p 'test_*.py'

echo "== shared rules: brindle-plan against apply with the real binary"
# Exit status 77: no root or namespaces here; it says why.
status=0
bash "$here/fleet/rules.sh" "$bin" || status=$?
if [ "$status" = 77 ]; then
    echo "SKIP shared rules"
elif [ "$status" != 0 ]; then
    exit "$status"
fi

echo "== simulated fleet"
# Exit status 77: the fleet cannot be simulated here (no root or namespaces), or there is no
# chromium for the report page; it says why.
status=0
PYTHONDONTWRITEBYTECODE=1 bash "$here/fleet/fleet.sh" "$bin" || status=$?
if [ "$status" = 77 ]; then
    # The checks above passed; the status still tells CTest that the fleet, or its report
    # page check, was skipped (fleet.sh said why).
    echo "skipped: the simulated fleet, or a part of it (the reason is above)"
    exit 77
elif [ "$status" != 0 ]; then
    exit "$status"
fi
