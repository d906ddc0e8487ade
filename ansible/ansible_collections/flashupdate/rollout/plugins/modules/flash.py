#!/usr/bin/python
# -*- coding: utf-8 -*-
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: flash
short_description: Update the firmware of one PLC with flashupdate-cli
description:
  - Runs the installed C(flashupdate-cli) on the host the task runs on (a gateway beside the
    PLCs, or the controller for PLCs behind serial device servers) to write a firmware image
    into one PLC's flash through its LPC bootloader.
  - The flash is compared with the image first; the image is written only when they differ, so
    a unit that already holds the image reports C(changed=false) and nothing is erased or
    written on it.
  - The result of the run (the PLC's part ID, unique ID, boot code, model and versions, the
    image and its SHA-256, the bytes written, the verify result and where the PLC is left) is
    returned as C(flashupdate) and as the host fact C(flashupdate).
  - A device is used by one updater at a time; a second task on the same device or URL fails at
    once and names the process that holds it.
version_added: 1.0.0
author:
  - FlashUpdate developers
options:
  device:
    description:
      - The PLC's serial device (V(/dev/ttyUSB0)) on the host the task runs on, or a network
        port of a serial device server, V(rfc2217://HOST:PORT) or V(socket://HOST:PORT).
    type: str
    required: true
  image:
    description:
      - The firmware image to write. A name in O(folder), or a path to an image file, an Intel
        HEX file (C(.hex)) or a raw binary (C(.bin)) on the host the task runs on.
    type: str
    required: true
  folder:
    description:
      - The program folder with C(system_config.ini), the images and the model libraries. The
        updater's own folder when not given.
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
  large_blocks:
    description:
      - Load up to 16 KB and copy 4 KB at a time on LPC1765/1768/1788, for links with latency
        (network ports, USB adapters).
      - When not set, C(flashupdate-cli) decides as C(large_blocks=) in its settings says, and a
        network port (C(rfc2217://), C(socket://)) uses the 4 KB layout; C(false) turns it off
        there too.
    type: bool
  verify:
    description:
      - Compare the flash with the image after every copy.
    type: bool
    default: true
  start_after:
    description:
      - Once the image is written and verified, start the new firmware, so that the unit runs
        again without anyone switching its power.
      - When false, the PLC waits in its bootloader until its power is cycled.
      - A unit that already holds the image is restarted either way when its firmware was
        running.
    type: bool
    default: false
  force:
    description:
      - Write the image even when the flash holds it already (no compare first).
    type: bool
    default: false
  report:
    description:
      - A file on the host the task runs on that gets one JSON line per run (the update
        report's row).
    type: path
  max_seconds:
    description:
      - Give up after this many seconds; 0 for no limit.
    type: int
    default: 600
  cli:
    description:
      - The C(flashupdate-cli) program to run, a name looked up in the E(PATH) or an absolute
        path.
    type: str
    default: flashupdate-cli
notes:
  - Check mode writes nothing. It still stops the PLC's program, enters the bootloader, reads
    the flash and compares it with the image, then restarts the firmware that was running;
    it reports C(changed=true) when an update would write the image.
  - The first 256 bytes of the flash are not compared (the boot ROM maps its own vectors
    there); an image that differs from the flash only there counts as already written.
  - Every run stops the PLC's program for about half a minute (the bootloader's entry waits
    20 seconds).
requirements:
  - flashupdate-cli on the host the task runs on
attributes:
  check_mode:
    support: full
    description: Compares the flash with the image and writes nothing.
  diff_mode:
    support: none
    description: No diff is shown.
  platform:
    platforms: posix
    description: Runs where flashupdate-cli runs.
'''

EXAMPLES = r'''
- name: Update a PLC behind a serial device server
  flashupdate.rollout.flash:
    device: rfc2217://cabinet-3.plant:7001
    image: /srv/firmware/plc-2.4.img
    baud: 115200
    start_after: true
  delegate_to: localhost

- name: Update a PLC on a gateway's USB adapter
  flashupdate.rollout.flash:
    device: /dev/ttyUSB0
    folder: /opt/flashupdate
    image: PLC2.img
'''

RETURN = r'''
flashupdate:
  description:
    - The result line of C(flashupdate-cli --events) (schema 1), also set as the host fact
      C(flashupdate). The fields named here are always present; a fact the run did not learn
      is null.
  returned: always
  type: dict
  contains:
    schema:
      description: The version of the result's fields.
      type: int
      sample: 1
    outcome:
      description: C(success), C(failure), C(interrupted), C(no-result) or C(not-started).
      type: str
    exit_code:
      description: The exit status of flashupdate-cli.
      type: int
    reason:
      description: Why the run ended, one word (C(succeeded), C(no-answer), C(verify-failed), ...).
      type: str
    message:
      description: The text of the message that ended the run.
      type: str
    part_id:
      description: The chip's part identification, hex.
      type: str
      sample: "0x26013F37"
    unique_id:
      description: The chip's serial number, four words in hex.
      type: str
    boot_code:
      description: The boot code version.
      type: str
      sample: "4.1"
    model_name:
      description: The model the PLC firmware named.
      type: str
    firmware_version:
      description: The firmware version the PLC firmware named before the update.
      type: int
    hardware_version:
      description: The hardware version the PLC firmware named.
      type: int
    image:
      description: The image file written or compared.
      type: str
    image_sha256:
      description: SHA-256 of the image file.
      type: str
    bytes_written:
      description: The bytes erased and written; 0 when the flash was left alone.
      type: int
    flash:
      description: C(written), C(unchanged) (it held the image) or C(untouched).
      type: str
    verify_result:
      description: C(match), C(mismatch) or C(not-run).
      type: str
    started:
      description: Whether the firmware was started after the run.
      type: bool
    left_in:
      description: Where the run left the PLC.
      type: str
msg:
  description: The text of the message that ended the run.
  returned: always
  type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.flashupdate.rollout.plugins.module_utils.flashupdate_cli import (
    CLI_ARGUMENTS, cli_arguments, run_cli)

# Exit status of a verify-only run that found a difference.
EXIT_FAILED = 3


def main():
    options = dict(CLI_ARGUMENTS)
    options.update(
        image=dict(type='str', required=True),
        large_blocks=dict(type='bool'),
        verify=dict(type='bool', default=True),
        start_after=dict(type='bool', default=False),
        force=dict(type='bool', default=False),
        report=dict(type='path'),
    )
    module = AnsibleModule(argument_spec=options, supports_check_mode=True)
    params = module.params
    args = cli_arguments(params) + ['--image', params['image']]
    if params['large_blocks'] is not None:
        args.append('--large-blocks' if params['large_blocks'] else '--no-large-blocks')
    if params['report']:
        args += ['--report', params['report']]
    if module.check_mode:
        # Compare only, and let a firmware that was running run again.
        args += ['--verify-only', '--start-after']
    else:
        args.append('--verify' if params['verify'] else '--no-verify')
        if not params['force']:
            args.append('--if-different')
        if params['start_after']:
            args.append('--start-after')

    rc, result, stderr = run_cli(module, args)
    facts = dict(flashupdate=result)
    message = result.get('message') or stderr.strip()
    if module.check_mode:
        differs = rc == EXIT_FAILED and result.get('verify_result') == 'mismatch'
        if rc == 0 or differs:
            text = ('would write %s' % result.get('image')) if differs else message
            module.exit_json(changed=differs, msg=text, flashupdate=result, ansible_facts=facts)
    elif rc == 0:
        module.exit_json(changed=result.get('flash') == 'written', msg=message,
                         flashupdate=result, ansible_facts=facts)
    module.fail_json(msg=message, rc=rc, stderr=stderr, flashupdate=result, ansible_facts=facts)


if __name__ == '__main__':
    main()
