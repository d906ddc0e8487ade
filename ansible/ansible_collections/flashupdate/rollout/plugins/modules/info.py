#!/usr/bin/python
# -*- coding: utf-8 -*-
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: info
short_description: Read what a PLC and its chip say about themselves
description:
  - Runs C(flashupdate-cli --detect) on the host the task runs on and returns what the PLC
    firmware and the LPC bootloader report (model and versions, part ID and CPU, boot code
    version, unique ID, whether the flash holds code the boot ROM starts) as the host fact
    C(flashupdate_info) (a failed run leaves the fact as it was).
  - Nothing is erased or written. The PLC's program is stopped for the bootloader's questions
    (about half a minute) and a firmware that was running is restarted.
version_added: 1.0.0
author:
  - FlashUpdate developers
options:
  device:
    description:
      - The PLC's serial device on the host the task runs on, or a network port of a serial
        device server, C(rfc2217://HOST:PORT) or C(socket://HOST:PORT).
    type: str
    required: true
  folder:
    description:
      - The program folder with C(system_config.ini) and the model libraries. The updater's
        own folder when not given.
    type: path
  baud:
    description:
      - The line speed. The program folder's configured speed when not given.
    type: int
    choices: [9600, 19200, 38400, 57600, 115200]
  station:
    description:
      - The PLC's station address on the serial line, 1 to 255 (1 when not given).
    type: int
  stay_in_bootloader:
    description:
      - Leave the PLC in its bootloader instead of restarting its firmware.
    type: bool
    default: false
  max_seconds:
    description:
      - Give up after this many seconds; 0 for no limit.
    type: int
    default: 600
  cli:
    description:
      - The C(flashupdate-cli) program to run, a name looked up in the C(PATH) or an absolute
        path.
    type: str
    default: flashupdate-cli
notes:
  - Check mode runs the same reads. They write nothing, but they stop the PLC's program for
    about half a minute, as without check mode.
requirements:
  - flashupdate-cli on the host the task runs on
attributes:
  check_mode:
    support: full
    description: The reads run as without check mode (stopping the program for them); nothing is written either way.
  diff_mode:
    support: none
    description: No diff is shown.
  platform:
    platforms: posix
    description: Runs where flashupdate-cli runs.
'''

EXAMPLES = r'''
- name: Read what the PLC holds
  flashupdate.rollout.info:
    device: rfc2217://cabinet-3.plant:7001
    baud: 115200
  delegate_to: localhost

- name: Show its firmware version
  ansible.builtin.debug:
    var: flashupdate_info.firmware_version
'''

RETURN = r'''
flashupdate_info:
  description:
    - What C(flashupdate-cli --detect --events) learned (its result line, schema 1, these fields
      of it), also set as the host fact C(flashupdate_info) when the run succeeded; a fact the run
      did not learn is null.
  returned: always
  type: dict
  contains:
    outcome:
      description: C(success), C(failure), C(interrupted), C(no-result) or C(not-started).
      type: str
    reason:
      description: Why the run ended, one word (C(succeeded), C(no-answer), ...).
      type: str
    exit_code:
      description: The exit status of flashupdate-cli.
      type: int
    message:
      description: The text of the message that ended the run.
      type: str
    seconds:
      description: How long the updater ran, in seconds.
      type: float
    model_code:
      description: The numeric model code the PLC firmware sent (null when it sent its name).
      type: int
    model_name:
      description: The model the PLC firmware named.
      type: str
    firmware_version:
      description: The firmware version the PLC firmware named.
      type: int
    firmware_version_reported:
      description:
        - Whether the PLC firmware's reply carried its firmware version; when false,
          C(firmware_version) repeats the hardware version, as the model libraries take it.
      type: bool
    hardware_version:
      description: The hardware version.
      type: int
    cpu:
      description: The CPU the part ID names.
      type: str
      sample: LPC1768
    part_id:
      description: The chip's part identification, hex.
      type: str
    boot_code:
      description: The boot code version.
      type: str
    unique_id:
      description: The chip's serial number, four words in hex.
      type: str
    code_valid:
      description: Whether the flash's vector table holds code the boot ROM starts.
      type: bool
    started:
      description: Whether the firmware was started again (G) at the end.
      type: bool
    left_in:
      description: Where the run left the PLC.
      type: str
msg:
  description:
    - How the run ended. A failure leads with its cause in plain words (the system's reason for
      a port or a connection, the run's reason code), followed by the updater's own message.
  returned: always
  type: str
rc:
  description: The exit status of flashupdate-cli.
  returned: always
  type: int
stderr:
  description: What flashupdate-cli wrote on standard error.
  returned: failure
  type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.flashupdate.rollout.plugins.module_utils.flashupdate_cli import (
    CLI_ARGUMENTS, cli_arguments, failure_message, run_cli)

# The fields of the result line that say what the PLC and its chip are.
INFO_KEYS = ('outcome', 'reason', 'exit_code', 'message', 'seconds', 'model_code', 'model_name',
             'firmware_version', 'firmware_version_reported', 'hardware_version', 'cpu', 'part_id',
             'boot_code', 'unique_id', 'code_valid', 'started', 'left_in')


def main():
    options = dict(CLI_ARGUMENTS)
    options.update(stay_in_bootloader=dict(type='bool', default=False))
    module = AnsibleModule(argument_spec=options, supports_check_mode=True)
    args = cli_arguments(module.params) + ['--detect']
    if module.params['stay_in_bootloader']:
        args.append('--stay-in-bootloader')
    rc, result, phase, stderr = run_cli(module, args)
    info = dict((key, result.get(key)) for key in INFO_KEYS)
    if rc != 0:
        module.fail_json(msg=failure_message(result, phase, stderr), rc=rc, stderr=stderr,
                         flashupdate_info=info)
    module.exit_json(changed=False, msg=result.get('message') or '', rc=rc, flashupdate_info=info,
                     ansible_facts=dict(flashupdate_info=info))


if __name__ == '__main__':
    main()
