# -*- coding: utf-8 -*-
# Runs flashupdate-cli for one PLC and reads the result line of --events.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os

# The options every module takes, as argument_spec entries.
CLI_ARGUMENTS = dict(
    device=dict(type='str', required=True),
    folder=dict(type='path'),
    baud=dict(type='int', choices=[9600, 19200, 38400, 57600, 115200]),
    station=dict(type='int'),
    max_seconds=dict(type='int', default=600),
    cli=dict(type='str', default='flashupdate-cli'),
)

# The result line's schema version the modules read.
RESULT_SCHEMA = 1


def cli_arguments(params):
    """The command line's options for the link and the program folder."""
    args = ['--device', params['device']]
    if params.get('folder'):
        args += ['--folder', params['folder']]
    if params.get('baud'):
        args += ['--baud', str(params['baud'])]
    if params.get('station'):
        args += ['--station', str(params['station'])]
    if params.get('max_seconds'):
        args += ['--max-seconds', str(params['max_seconds'])]
    return args


def last_result(stdout):
    """The last result object of the --events lines, or None."""
    result = None
    for line in stdout.splitlines():
        line = line.strip()
        if not line.startswith('{'):
            continue
        try:
            event = json.loads(line)
        except ValueError:
            continue
        if isinstance(event, dict) and event.get('event') == 'result':
            result = event
    return result


def run_cli(module, args):
    """Runs flashupdate-cli --events --quiet with `args`: (rc, result, stderr).

    Fails the module when the program cannot be found or gives no result."""
    cli = module.params['cli']
    path = cli if os.path.isabs(cli) else module.get_bin_path(cli, required=True)
    command = [path, '--events', '--quiet'] + args
    rc, stdout, stderr = module.run_command(command)
    result = last_result(stdout)
    if result is None:
        module.fail_json(msg='flashupdate-cli gave no result: %s' % (stderr.strip() or stdout.strip()),
                         rc=rc, cmd=command, stdout=stdout, stderr=stderr)
    if result.get('schema') != RESULT_SCHEMA:
        module.fail_json(msg='flashupdate-cli writes result schema %s; this collection reads %d'
                         % (result.get('schema'), RESULT_SCHEMA), rc=rc, cmd=command)
    return rc, result, stderr
