# -*- coding: utf-8 -*-
# Runs flashupdate-cli for one PLC, reads its --events lines and says in plain
# words why a run failed.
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

# The run's reason codes in plain words.
REASONS = {
    'no-answer': 'the PLC did not answer',
    'verify-failed': 'the flash differs from the image after writing',
    'no-image': 'there is no image for the PLC\'s model',
    'image-refused': 'the image was refused',
    'crp-refused': 'the image would lock the chip\'s ISP for good (CRP3) and was refused',
    'no-model': 'the PLC\'s model could not be read',
    'chip-answer': 'the chip answered so',
    'file-not-written': 'a file could not be written',
    'checksum-mismatch': 'the image is not the one pinned by its SHA-256',
}

# How a run ended without a reason of its own.
OUTCOMES = {
    'interrupted': 'the run was interrupted',
    'no-result': 'the run ended without a result (time limit reached or the updater stopped)',
    'not-started': 'nothing was sent to the PLC',
}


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


def read_events(stdout):
    """(the result object, the last phase begun) of the --events lines; the
    result is None when there is none."""
    result, phase = None, None
    for line in stdout.splitlines():
        line = line.strip()
        if not line.startswith('{'):
            continue
        try:
            event = json.loads(line)
        except ValueError:
            continue
        if not isinstance(event, dict):
            continue
        if event.get('event') == 'result':
            result = event
        elif event.get('event') == 'phase':
            phase = event.get('phase')
    return result, phase


def program_lines(stderr):
    """What flashupdate-cli said on standard error about the cause, in order."""
    prefix = 'flashupdate-cli: '
    return [line[len(prefix):].strip() for line in stderr.splitlines()
            if line.startswith(prefix) and line[len(prefix):].strip()]


def failure_message(result, phase, stderr):
    """The cause first (the system's words from standard error, the reason
    code in plain words, where the run stopped and whether the flash was
    touched), then the message the run ended with."""
    causes = program_lines(stderr)
    reason = result.get('reason')
    if reason in REASONS:
        causes.append('%s (%s)' % (REASONS[reason], reason))
    elif result.get('outcome') in OUTCOMES and not causes:
        causes.append(OUTCOMES[result['outcome']])
    text = '; '.join(causes) or 'flashupdate-cli failed with status %s' % result.get('exit_code')
    if phase and result.get('outcome') == 'failure':
        text += ' in %s' % phase
    if result.get('flash') == 'written':
        text += ('; the flash was changed (%s bytes of the image acknowledged), so the PLC holds '
                 'no complete image' % (result.get('bytes_written') or 0))
    message = result.get('message')
    return '%s: %s' % (text, message) if message else text


def run_cli(module, args):
    """Runs flashupdate-cli --events with `args`: (rc, result, phase, stderr).

    Fails the module when the program cannot be found or gives no result."""
    cli = module.params['cli']
    path = cli if os.path.isabs(cli) else module.get_bin_path(cli, required=True)
    command = [path, '--events'] + args
    rc, stdout, stderr = module.run_command(command)
    result, phase = read_events(stdout)
    if result is None:
        module.fail_json(msg='flashupdate-cli gave no result: %s' % (stderr.strip() or stdout.strip()),
                         rc=rc, cmd=command, stderr=stderr)
    if result.get('schema') != RESULT_SCHEMA:
        module.fail_json(msg='flashupdate-cli writes result schema %s; this collection reads %d'
                         % (result.get('schema'), RESULT_SCHEMA), rc=rc, cmd=command)
    return rc, result, phase, stderr
