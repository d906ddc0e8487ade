# -*- coding: utf-8 -*-
# The controller's side of flashupdate.rollout.flash: checks the image on the
# controller and pins it by its SHA-256, places it on the host the task runs
# on, runs the module there and appends the unit's row to the record.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

import datetime
import hashlib
import json
import os
import re

from ansible.errors import AnsibleConnectionFailure, AnsibleError
from ansible.module_utils.common.text.converters import to_bytes, to_text
from ansible.plugins.action import ActionBase

MODULE = 'flashupdate.rollout.flash'
SHA256 = re.compile(r'^[0-9a-fA-F]{64}$')


def file_sha256(path):
    """SHA-256 of a file, read a piece at a time."""
    digest = hashlib.sha256()
    with open(path, 'rb') as source:
        for piece in iter(lambda: source.read(1 << 20), b''):
            digest.update(piece)
    return digest.hexdigest()


def append_row(path, row):
    """Appends one JSON line with a single write to a file opened for
    appending, so that the units of a wave append at once without mixing
    lines; a link in the file's place is not followed."""
    line = to_bytes(json.dumps(row, sort_keys=True) + '\n')
    flags = os.O_WRONLY | os.O_APPEND | os.O_CREAT | getattr(os, 'O_NOFOLLOW', 0)
    descriptor = os.open(path, flags, 0o644)
    try:
        written = os.write(descriptor, line)
    finally:
        os.close(descriptor)
    if written != len(line):
        raise OSError('only %d of %d bytes reached %s' % (written, len(line), path))


class ActionModule(ActionBase):

    TRANSFERS_FILES = True

    def run(self, tmp=None, task_vars=None):
        task_vars = task_vars or {}
        result = super(ActionModule, self).run(tmp, task_vars)
        args = dict(self._task.args)
        record = args.pop('record', None)
        try:
            result.update(self._update(args, task_vars))
        except AnsibleConnectionFailure as failure:
            # The host cannot be reached: its row says so, and Ansible marks
            # it unreachable.
            self._record(record, task_vars, args, dict(
                failed=True, unreachable=True, msg='the host that runs the update cannot be '
                'reached: %s' % to_text(failure)))
            raise
        self._record(record, task_vars, args, result)
        return result

    def _update(self, args, task_vars):
        if not args.get('device'):
            return dict(failed=True, flashupdate=dict(kind='failed'), msg='%s has no device: '
                        'give the PLC\'s device path or rfc2217:// / socket:// URL (the '
                        'inventory variable device)' % task_vars.get('inventory_hostname'))
        if not args.get('image'):
            return dict(failed=True, flashupdate=dict(kind='failed'),
                        msg='no image: give the firmware image to write')
        checksum = args.get('checksum')
        if checksum and not SHA256.match(checksum):
            return dict(failed=True, flashupdate=dict(kind='failed'),
                        msg='checksum %s is not a SHA-256 (64 hex digits)' % checksum)
        if self._remote_src(args):
            args['remote_src'] = True
            return self._run_module(args, task_vars, dict(image_on='target'))
        return self._update_from_controller(args, task_vars)

    @staticmethod
    def _remote_src(args):
        value = args.get('remote_src', False)
        return value if isinstance(value, bool) else to_text(value).lower() in ('yes', 'true', '1')

    def _update_from_controller(self, args, task_vars):
        try:
            source = os.path.abspath(self._find_needle('files', args['image']))
        except AnsibleError as missing:
            return dict(failed=True, flashupdate=dict(kind='failed', image=args['image']),
                        msg='the image %s is not on the controller: %s'
                        % (args['image'], to_text(missing)))
        sha256 = file_sha256(source)
        pinned = dict(image_on='controller', image=source, image_sha256=sha256)
        wanted = (args.get('checksum') or '').lower()
        if wanted and wanted != sha256:
            failed = dict(pinned, kind='failed', reason='checksum-mismatch')
            return dict(failed=True, flashupdate=failed,
                        msg='the image %s has SHA-256 %s, not the checksum given (%s): nothing '
                        'was sent to the PLC' % (source, sha256, wanted))
        # The updater on the target refuses bytes other than those hashed
        # here (--expect-sha256).
        args['checksum'] = sha256
        if self._play_context.check_mode:
            # Check mode writes nothing, so the image is not needed there.
            args['image'] = source
            return self._run_module(args, task_vars, pinned)
        if not self._connection._shell.tmpdir:
            self._make_tmp_path()
        try:
            target = self._connection._shell.join_path(self._connection._shell.tmpdir,
                                                       os.path.basename(source))
            self._transfer_file(source, target)
            self._fixup_perms2((self._connection._shell.tmpdir, target))
            args['image'] = target
            return self._run_module(args, task_vars, pinned)
        finally:
            self._remove_tmp_path(self._connection._shell.tmpdir)

    def _run_module(self, args, task_vars, known):
        result = self._execute_module(module_name=MODULE, module_args=args, task_vars=task_vars)
        # The run's result names the image as the controller knows it.
        for facts in (result.get('flashupdate'),
                      (result.get('ansible_facts') or {}).get('flashupdate')):
            if isinstance(facts, dict):
                facts.update(image_on=known['image_on'])
                if known.get('image'):
                    facts['image'] = known['image']
        return result

    def _record(self, record, task_vars, args, result):
        if not record:
            return
        facts = result.get('flashupdate')
        row = dict(facts) if isinstance(facts, dict) else {}
        failed = bool(result.get('failed') or result.get('unreachable'))
        row.update(
            unit=task_vars.get('inventory_hostname'),
            device=args.get('device'),
            kind='check' if self._play_context.check_mode else (
                'failed' if failed else row.get('kind', 'failed')),
            check_mode=bool(self._play_context.check_mode),
            failed=failed,
            task_changed=bool(result.get('changed')),
            msg=result.get('msg'),
            recorded=datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%dT%H:%M:%SZ'))
        row.setdefault('image', args.get('image'))
        try:
            append_row(record, row)
        except (OSError, IOError) as error:
            result['failed'] = True
            result['msg'] = 'the record %s could not be written (%s); %s' % (
                record, to_text(error), result.get('msg'))
