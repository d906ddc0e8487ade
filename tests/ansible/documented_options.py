"""Each module of flashupdate.rollout documents exactly the options its
argument_spec takes, with the same type, default and choices, as
ansible-test's validate-modules checks it.

usage: PYTHONPATH=COLLECTIONS_ROOT documented_options.py MODULE...
"""
import importlib
import sys

import yaml


class Captured(Exception):
    pass


def argument_spec(name):
    """Runs the module's main() until it builds its AnsibleModule."""
    module = importlib.import_module('ansible_collections.flashupdate.rollout.plugins.modules.'
                                     + name)
    captured = {}

    def capture(argument_spec, **_):
        captured.update(argument_spec)
        raise Captured()

    module.AnsibleModule = capture
    try:
        module.main()
    except Captured:
        pass
    return module, captured


def main():
    problems = []
    for name in sys.argv[1:]:
        module, taken_options = argument_spec(name)
        options = yaml.safe_load(module.DOCUMENTATION)['options']
        yaml.safe_load(module.EXAMPLES)
        yaml.safe_load(module.RETURN)
        for option in sorted(set(taken_options) | set(options)):
            documented, taken = options.get(option), taken_options.get(option)
            if documented is None or taken is None:
                problems.append('%s: %s is %s' % (name, option, 'not documented'
                                                  if documented is None else 'not taken'))
                continue
            if not documented.get('description'):
                problems.append('%s: %s has no description' % (name, option))
            for key in ('type', 'default', 'choices', 'required'):
                default = False if key == 'required' else None
                if documented.get(key, default) != taken.get(key, default):
                    problems.append('%s: %s %s %r documented, %r taken' % (
                        name, option, key, documented.get(key, default), taken.get(key, default)))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
