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
  - The image is a file on the controller. The module reads its SHA-256 there and places it on
    the host the task runs on, where the updater refuses any bytes with another SHA-256 before
    the PLC is touched.
  - With I(firmware_version), a PLC whose running firmware reports that version is left running.
    Nothing is stopped, erased or written and the task reports C(changed=false).
  - Otherwise the flash is compared with the image first (the PLC's program is stopped for
    that); the image is written only when they differ.
  - The result of the run (the PLC's part ID, unique ID, boot code, model and versions, the
    image and its SHA-256, the bytes written, the verify result and where the PLC is left) is
    returned as C(flashupdate). The host fact C(flashupdate) is replaced only by a confirmed
    result (written, or found current), never by check mode or a failure.
  - With I(record), a JSON line for the run is appended to that file on the controller, whatever
    the outcome, also in check mode and for a host that could not be reached.
version_added: 1.0.0
author:
  - FlashUpdate developers
options:
  device:
    description:
      - The PLC's serial device (C(/dev/ttyUSB0)) on the host the task runs on, or a network
        port of a serial device server, C(rfc2217://HOST:PORT) or C(socket://HOST:PORT).
      - A task without it fails and still records its row.
    type: str
    required: true
  image:
    description:
      - The firmware image to write, an image file, an Intel HEX file (C(.hex)) or a raw binary
        (C(.bin)) on the controller, an absolute path or one found as Ansible finds a file of a
        task (the C(files) folder beside the playbook or role).
      - With I(remote_src=true), a name in I(folder) or a path on the host the task runs on.
    type: str
    required: true
  remote_src:
    description:
      - The image is on the host the task runs on (a name in I(folder) or a path there) instead
        of the controller; nothing is copied.
    type: bool
    default: false
  checksum:
    description:
      - The SHA-256 the image file must have (64 hex digits). An image on the controller is
        checked there before anything is sent; the updater on the host the task runs on checks
        the bytes it loads against it before the PLC is touched (C(--expect-sha256)).
      - An image from the controller is pinned to the SHA-256 of the file as read there even
        without it.
    type: str
  firmware_version:
    description:
      - The firmware version the image carries, as the PLC firmware reports it (0 to 65535).
      - The running firmware is asked for its model information before anything else; a PLC
        that reports this version is left running and reports C(changed=false), without its
        program being stopped. A PLC that does not answer while running, or whose firmware
        reports no version (its reply carries only the hardware version), is updated as without
        this option.
      - After an update with I(start_after=true) the new firmware is asked again, and the version
        it reports is returned as C(firmware_version_after).
    type: int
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
      - A unit found to hold the image by a compare is restarted either way when its firmware
        was running.
    type: bool
    default: false
  force:
    description:
      - Write the image even when the flash holds it already (no compare first). A PLC that
        reports I(firmware_version) is still left running.
    type: bool
    default: false
  report:
    description:
      - A file on the host the task runs on that gets one JSON line per run (the update
        report's row).
    type: path
  record:
    description:
      - A file on the controller that gets one JSON line per task run, whatever the outcome (see
        the manual's record). Written by the controller, one write of one line per unit, so
        the units of a wave append at once without mixing lines.
    type: path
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
  - Check mode with I(firmware_version) asks each running firmware for its version and stops
    nothing. A PLC that reports another version reports C(changed=true) ("would write"); one
    that reports no version or does not answer while running too, as only a run that stops it
    can tell.
  - Check mode without I(firmware_version) does not contact the PLC and reports C(changed=true)
    ("would write"), as whether its flash holds the image can only be known by stopping its
    program to compare.
  - Check mode never changes the host fact C(flashupdate).
  - The first 256 bytes of the flash are not compared (the boot ROM maps its own vectors
    there); an image that differs from the flash only there counts as already written.
  - A run that stops the PLC's program stops it for about half a minute (the bootloader's
    entry waits 20 seconds) plus the time to compare or write.
requirements:
  - flashupdate-cli on the host the task runs on
attributes:
  action:
    support: full
    description: The controller checks and places the image and writes the record.
  check_mode:
    support: partial
    description:
      - With I(firmware_version) the running firmware's version decides, and nothing is stopped.
      - Without it the PLC is not contacted and the task reports that it would write.
  diff_mode:
    support: none
    description: No diff is shown.
  platform:
    platforms: posix
    description: Runs where flashupdate-cli runs.
'''

EXAMPLES = r'''
- name: Update a PLC behind a serial device server, leaving it running when it is current
  flashupdate.rollout.flash:
    device: rfc2217://cabinet-3.plant:7001
    image: /srv/firmware/plc-2.4.img
    checksum: 5b0c2f7e8a1d4c6b9e3f1a2d7c8b6e4f0a9d3c5b7e1f2a4c6d8b0e9f7a3c5d1e
    firmware_version: 516
    baud: 115200
    start_after: true
    record: /srv/rollout/record.jsonl
  delegate_to: localhost

- name: Update a PLC on a gateway's USB adapter with an image kept on the gateway
  flashupdate.rollout.flash:
    device: /dev/ttyUSB0
    folder: /opt/flashupdate
    image: PLC2.img
    remote_src: true
'''

RETURN = r'''
flashupdate:
  description:
    - The result line of C(flashupdate-cli --events) (schema 1) with C(kind) added. The fields
      named here are present whenever the updater ran; a fact the run did not learn is null.
    - In check mode without I(firmware_version) the updater does not run and only C(kind),
      C(image), C(image_on) and C(image_sha256) are present.
  returned: always
  type: dict
  contains:
    kind:
      description:
        - What the run did, for the record - C(written) (the image was written), C(unchanged)
          (the PLC was found current), C(check) (check mode) or C(failed).
      type: str
      sample: written
    event:
      description: Always C(result), the kind of the C(--events) line.
      type: str
    seconds:
      description: How long the updater ran, in seconds.
      type: float
      sample: 41.3
    schema:
      description: The version of the result's fields.
      type: int
      sample: 1
    outcome:
      description: C(success), C(failure), C(interrupted), C(no-result) or C(not-started).
      type: str
    reason:
      description:
        - Why the run ended, one word - C(succeeded), C(no-answer), C(verify-failed),
          C(no-image), C(image-refused), C(crp-refused), C(no-model), C(chip-answer),
          C(file-not-written), or C(none) when the run gave none.
      type: str
    result:
      description: C(success), C(retry), C(bad-setup), C(failed) or C(interrupted), as the exit status.
      type: str
    exit_code:
      description: The exit status of flashupdate-cli (0 success, 1 retry, 2 bad setup, 3 failed, 4 interrupted).
      type: int
    message:
      description: The text of the message box that ended the run.
      type: str
    operation:
      description: What the updater was asked to do (C(update), C(check-version), ...).
      type: str
    image:
      description:
        - The image file, its full path - on the controller for an image taken from there, on the
          host the task ran on with I(remote_src=true).
      type: str
    image_on:
      description: Where I(image) is, C(controller) or C(target).
      type: str
    image_sha256:
      description:
        - SHA-256 of the image's bytes as the updater loaded them (of the file as read on the
          controller when the run did not get so far).
      type: str
    image_signer:
      description:
        - Key ID of the trusted key whose signature the image carried, as minisign prints it
          (null when the image was not signed or no keys are configured).
      type: str
    model_code:
      description: The numeric model code the PLC firmware sent (null when it sent its name).
      type: int
    model_name:
      description: The model the PLC firmware named.
      type: str
    firmware_version:
      description: The firmware version the PLC firmware reported before the update.
      type: int
    firmware_version_reported:
      description:
        - Whether the PLC firmware's reply carried its firmware version. When false,
          C(firmware_version) repeats the hardware version (as the model libraries take it), and
          I(firmware_version) never leaves such a PLC running - it is updated as without it.
      type: bool
    firmware_version_after:
      description:
        - The firmware version the new firmware reported once started, asked without stopping
          it after a write with I(firmware_version) and I(start_after=true); null when not asked,
          when it did not answer or when it reports no version.
      type: int
    hardware_version:
      description: The hardware version the PLC firmware named.
      type: int
    cpu:
      description: The CPU the bootloader identified (C(LPC1768), ...).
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
    written_bytes:
      description:
        - The bytes an update writes, from address 0 to the end of the image's data; of a failed
          update, the bytes of the copies the bootloader acknowledged.
      type: int
    written_sha256:
      description: SHA-256 of the bytes written (null when the update did not finish).
      type: str
    resends:
      description: Blocks sent again.
      type: int
    verify:
      description: C(passed), C(failed) or C(not-done), the compare after every copy.
      type: str
    verify_result:
      description: C(match), C(mismatch) or C(not-run).
      type: str
    flash:
      description:
        - C(written) (erased and written, also a failed update that had begun to erase),
          C(unchanged) (it held the image) or C(untouched).
      type: str
    changed:
      description: Whether the flash was erased or written.
      type: bool
    bytes_written:
      description: The bytes of the image written; 0 when the flash was left alone.
      type: int
    started:
      description: Whether the firmware was started after the run.
      type: bool
    left_in:
      description: Where the run left the PLC.
      type: str
    code_valid:
      description: Whether the vector table holds code the boot ROM starts (null when not read).
      type: bool
msg:
  description:
    - How the run ended. A failure leads with its cause in plain words (the system's reason for
      a port or a connection, the run's reason code, where it stopped and whether the flash was
      changed), followed by the updater's own message.
  returned: always
  type: str
rc:
  description: The exit status of flashupdate-cli (see C(flashupdate.exit_code) in check mode).
  returned: when an update ran (not in check mode)
  type: int
stderr:
  description: What flashupdate-cli wrote on standard error.
  returned: failure
  type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.flashupdate.rollout.plugins.module_utils.flashupdate_cli import (
    CLI_ARGUMENTS, cli_arguments, failure_message, run_cli)


def update_arguments(params):
    """The command line of an update."""
    args = cli_arguments(params) + ['--image', params['image']]
    if params['large_blocks'] is not None:
        args.append('--large-blocks' if params['large_blocks'] else '--no-large-blocks')
    if params['report']:
        args += ['--report', params['report']]
    if params['checksum']:
        args += ['--expect-sha256', params['checksum']]
    if params['firmware_version'] is not None:
        args += ['--skip-if-version', str(params['firmware_version'])]
    args.append('--verify' if params['verify'] else '--no-verify')
    if not params['force']:
        args.append('--if-different')
    if params['start_after']:
        args.append('--start-after')
    return args


def check_without_version(module):
    """Check mode without firmware_version: the PLC is not contacted."""
    params = module.params
    result = dict(kind='check', image=params['image'], image_sha256=params['checksum'])
    module.exit_json(
        changed=True, flashupdate=result,
        msg='would write %s to %s; whether its flash holds the image already is known only by '
            'stopping its program to compare (firmware_version decides by the running '
            'firmware\'s version without stopping it)' % (params['image'], params['device']))


def check_by_version(module):
    """Check mode with firmware_version: ask the running firmware, stop nothing."""
    params = module.params
    wanted = params['firmware_version']
    rc, result, phase, stderr = run_cli(
        module, cli_arguments(params) + ['--check-version', str(wanted)])
    result.update(kind='check', image=params['image'], image_sha256=params['checksum'])
    if rc == 0:
        module.exit_json(changed=False, flashupdate=result,
                         msg='runs firmware version %d already; nothing would be done' % wanted)
    if result.get('firmware_version_reported') is False:
        text = ('would write %s unless its flash holds it already: the PLC\'s firmware does not '
                'report its firmware version; only a run that stops its program can tell'
                % params['image'])
    elif result.get('firmware_version') is not None:
        text = ('would write %s: the PLC runs firmware version %s, not %d'
                % (params['image'], result['firmware_version'], wanted))
    else:
        text = ('would write %s unless its flash holds it already: %s; only a run that stops '
                'its program can tell' % (params['image'], failure_message(result, phase, stderr)))
    # No rc here: Ansible counts a result with a non-zero rc as failed.
    module.exit_json(changed=True, flashupdate=result, msg=text)


def version_after(module, result):
    """Asks the new firmware for its version, stopping nothing; a firmware
    that does not answer, or reports no version, leaves it unknown."""
    wanted = module.params['firmware_version']
    rc, after, phase, stderr = run_cli(
        module, cli_arguments(module.params) + ['--check-version', str(wanted)])
    if after.get('firmware_version_reported') is False:
        result['firmware_version_after'] = None
        module.warn('the new firmware reports no firmware version: a rerun by version will stop '
                    'it to compare its flash')
        return
    reported = after.get('firmware_version')
    result['firmware_version_after'] = reported
    if reported is not None and reported != wanted:
        module.warn('the new firmware reports version %s, not firmware_version %d: a rerun by '
                    'version will stop it to compare its flash' % (reported, wanted))


def main():
    options = dict(CLI_ARGUMENTS)
    options.update(
        image=dict(type='str', required=True),
        remote_src=dict(type='bool', default=False),
        checksum=dict(type='str'),
        large_blocks=dict(type='bool'),
        verify=dict(type='bool', default=True),
        start_after=dict(type='bool', default=False),
        firmware_version=dict(type='int'),
        force=dict(type='bool', default=False),
        report=dict(type='path'),
        record=dict(type='path'),
    )
    module = AnsibleModule(argument_spec=options, supports_check_mode=True)
    params = module.params
    version = params['firmware_version']
    if version is not None and not 0 <= version <= 65535:
        module.fail_json(msg='firmware_version %d is refused: it takes 0 to 65535' % version)
    if module.check_mode:
        if version is None:
            check_without_version(module)
        check_by_version(module)

    rc, result, phase, stderr = run_cli(module, update_arguments(params))
    # Any byte erased or written is a change, whether the run succeeded or not.
    changed = result.get('flash') == 'written'
    if rc == 0:
        result['kind'] = 'written' if changed else 'unchanged'
        result['firmware_version_after'] = None
        if changed and version is not None and result.get('started'):
            version_after(module, result)
        module.exit_json(changed=changed, rc=rc, msg=result.get('message') or '',
                         flashupdate=result, ansible_facts=dict(flashupdate=result))
    result['kind'] = 'failed'
    # A failure leaves the fact of the last confirmed result as it is.
    module.fail_json(msg=failure_message(result, phase, stderr), changed=changed, rc=rc,
                     stderr=stderr, flashupdate=result)


if __name__ == '__main__':
    main()
