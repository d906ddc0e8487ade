"""What ansible-test's validate-modules checks of the collection's modules,
run offline: each module documents exactly the options its argument_spec
takes, with the same type, default and choices; and every field a module
returns is documented in its RETURN: for flash every field of the updater's
result line (a real one, from flashupdate-cli), for info the fields it keeps.

usage: PYTHONPATH=COLLECTIONS_ROOT module_docs.py RESULT_LINE_FILE
"""
import importlib
import json
import sys

import yaml

PREFIX = 'ansible_collections.flashupdate.rollout.plugins.modules.'
# Fields the flash module adds to the updater's result line.
FLASH_ADDS = {'kind', 'image_on', 'firmware_version_after'}


class Captured(Exception):
    pass


def argument_spec(name):
    """Runs the module's main() until it builds its AnsibleModule."""
    module = importlib.import_module(PREFIX + name)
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


def option_problems(name, module, taken_options):
    problems = []
    options = yaml.safe_load(module.DOCUMENTATION)['options']
    yaml.safe_load(module.EXAMPLES)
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
    return problems


def returned_problems(name, module, fact, returned):
    documented = yaml.safe_load(module.RETURN)[fact]['contains']
    return ['%s: %s.%s is returned but not documented' % (name, fact, key)
            for key in sorted(set(returned) - set(documented))] + \
           ['%s: %s.%s is documented but never returned' % (name, fact, key)
            for key in sorted(set(documented) - set(returned))]


def main():
    with open(sys.argv[1]) as line:
        result = json.load(line)
    flash, flash_options = argument_spec('flash')
    info, info_options = argument_spec('info')
    problems = option_problems('flash', flash, flash_options) + \
        option_problems('info', info, info_options) + \
        returned_problems('flash', flash, 'flashupdate', set(result) | FLASH_ADDS) + \
        returned_problems('info', info, 'flashupdate_info', set(info.INFO_KEYS))
    problems += ['info: %s is not a field of the result line' % key
                 for key in info.INFO_KEYS if key not in result]
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
