#!/usr/bin/env bash
# The collection's sanity checks, offline with Debian's packages:
# - every test of `ansible-test sanity --local` that runs without a download.
#   Seven are left out because each first builds a virtual environment with
#   pip and pinned linters fetched from PyPI, which a machine without the
#   internet cannot reach: ansible-doc, import, pep8, pylint,
#   runtime-metadata, validate-modules and yamllint. What four of them
#   check is checked below instead: the pep8 and yamllint tests' own
#   settings and driver with Debian's pycodestyle and yamllint, ansible-doc
#   itself on both modules, and module_docs.py for options and returned
#   fields as validate-modules checks them. import, pylint and
#   runtime-metadata have no stand-in.
# - ansible-doc of both modules renders on this ansible-core with no markup
#   it does not know (the E(), V(), O() of 2.15 would show as they are), and
#   shows every field a module returns.
# - the playbook's syntax.
#   sanity_test.sh CHECKOUT BUILD_BIN SCRATCH
set -euo pipefail
source=$1 bin=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
# ansible-test writes tests/output into the collection: a copy keeps the
# checkout clean. ansible-test takes the collection's files from the git
# repository around it, and the scratch folder lies in the checkout's ignored
# build folder, where it would find none and run no test at all: the copy is
# a repository of its own.
cp -r "$source/ansible/ansible_collections" "$work/"
git init -q "$work"
collection=$work/ansible_collections/flashupdate/rollout
# The Python that Ansible itself runs on (a python3 earlier on the PATH may
# have no ansible package).
interpreter=$(head -1 "$(command -v ansible-doc)" | sed 's/^#! *//; s/ .*//')
python=$("$interpreter" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
needs_pypi=(ansible-doc import pep8 pylint runtime-metadata validate-modules yamllint)
mapfile -t all < <(cd "$collection" && ansible-test sanity --list-tests 2>/dev/null)
tests=()
for test in "${all[@]}"; do
  [[ " ${needs_pypi[*]} " == *" $test "* ]] || tests+=("--test=$test")
done
echo "ansible-test sanity: ${#tests[@]} tests; left out (need PyPI): ${needs_pypi[*]}"
((${#tests[@]} > 0)) || { echo "ansible-test sanity lists no test for the collection"; exit 1; }
(cd "$collection" && ansible-test sanity --local --python "$python" "${tests[@]}")

# pep8 and yamllint as ansible-test runs them, with Debian's linters.
sanity=$("$interpreter" -c 'import ansible_test, os; print(os.path.dirname(ansible_test.__file__))')/_util/controller/sanity
(cd "$collection" && "$interpreter" -m pycodestyle --max-line-length 160 --config /dev/null \
  --ignore "$(paste -sd, "$sanity/pep8/current-ignore.txt")" $(find . -name '*.py' | sort))
"$interpreter" -m pycodestyle --max-line-length 100 "$source"/tests/ansible/*.py \
  "$source/scripts/bench_rollout.py"
lint=$(cd "$collection" && find . -name '*.yml' -o -path './plugins/*' -name '*.py' -not -path '*/module_utils/*' |
  sed 's|^\./||' | "$interpreter" "$sanity/yamllint/yamllinter.py")
"$interpreter" -c 'import json, sys; m = json.load(sys.stdin)["messages"]; [print(x) for x in m]; sys.exit(1 if m else 0)' <<<"$lint"

export ANSIBLE_COLLECTIONS_PATH=$work ANSIBLE_HOME=$work/home
for module in flash info; do
  text=$(ansible-doc "flashupdate.rollout.$module")
  grep -q "EXAMPLES:" <<<"$text" && grep -q "RETURN VALUES:" <<<"$text" ||
    { echo "ansible-doc flashupdate.rollout.$module: no examples or return values"; exit 1; }
  if raw=$(grep -oE "\b(E|V|O|RV)\([^)]*\)" <<<"$text"); then
    echo "ansible-doc flashupdate.rollout.$module shows markup this ansible-core does not know:"
    echo "$raw"
    exit 1
  fi
done
# A real result line: a run refused before anything is sent still writes
# every field.
"$bin/flashupdate-cli" --events --quiet --device "$work/no-such-port" --image "$work/none.img" \
  >"$work/result.json" 2>/dev/null || true
PYTHONPATH=$work "$interpreter" "$source/tests/ansible/module_docs.py" "$work/result.json"
ansible-playbook --syntax-check -i localhost, flashupdate.rollout.rollout
echo "sanity checks passed"
