#!/usr/bin/env bash
# The collection's sanity checks that run offline with Debian's packages:
# ansible-test's own tests that need no virtual environment (the others
# fetch pip and their linters from PyPI), then what ansible-doc and
# validate-modules would say of the modules: every module's documentation
# renders, and documents exactly the options its argument_spec takes.
#   sanity_test.sh CHECKOUT SCRATCH
set -euo pipefail
source=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
# ansible-test writes tests/output into the collection: a copy keeps the
# checkout clean.
cp -r "$source/ansible/ansible_collections" "$work/"
collection=$work/ansible_collections/flashupdate/rollout
# The Python that Ansible itself runs on (a python3 earlier on the PATH may
# have no ansible package).
interpreter=$(head -1 "$(command -v ansible-doc)" | sed 's/^#! *//; s/ .*//')
python=$("$interpreter" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
tests=(action-plugin-docs changelog compile empty-init future-import-boilerplate ignores
  line-endings metaclass-boilerplate no-assert no-basestring no-dict-iteritems no-dict-iterkeys
  no-dict-itervalues no-get-exception no-illegal-filenames no-main-display no-smart-quotes
  no-unicode-literals pslint replace-urlopen shebang shellcheck symlinks use-argspec-type-path
  use-compat-six)
(cd "$collection" && ansible-test sanity --local --python "$python" "${tests[@]/#/--test=}")

export ANSIBLE_COLLECTIONS_PATH=$work ANSIBLE_HOME=$work/home
for module in flash info; do
  text=$(ansible-doc "flashupdate.rollout.$module")
  grep -q "EXAMPLES:" <<<"$text" && grep -q "RETURN VALUES:" <<<"$text" ||
    { echo "ansible-doc flashupdate.rollout.$module: no examples or return values"; exit 1; }
done
PYTHONPATH=$work "$interpreter" "$source/tests/ansible/documented_options.py" flash info
ansible-playbook --syntax-check -i localhost, flashupdate.rollout.rollout
echo "sanity checks passed"
