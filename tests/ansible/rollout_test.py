#!/usr/bin/env python3
"""Rollouts with the flashupdate.rollout collection, installed from its built
tarball, against real plcsims (running old firmware, paced at 115200, replies
cut in random pieces), some behind ser2net over RFC 2217 or raw TCP. Each case
has its own plcsims, ports and scratch folder:

  stop     six units get an image; check mode with a new one touches no unit;
           in waves of three, a unit of the first wave loses its power in the
           middle of its write: the wave ends, no unit of the second wave
           sees a byte, the record has every started unit's row, and the
           facts and flashes name the image each unit was last confirmed to
           hold; the rerun finishes the job
  version  seven units, five of them running the version the rollout
           targets: those five never receive the stop frame, the sixth is
           updated and reports the new version, the seventh (a firmware that
           reports no version) is stopped and updated; a rerun stops none
           but the seventh; check mode by version stops none and changes no
           fact
  record   failures that never reach a PLC: a unit without a device, a
           server that refuses the connection, an image that is not the one
           pinned; each has its row and a message that leads with the cause;
           the record, retry and JUnit files land where the manual says

usage: rollout_test.py CASE --bin BUILD/bin --source CHECKOUT --work SCRATCH
"""
import argparse
import os
import sys
import tarfile

from rollout_fixture import Failure, Plant, check, free_port

WAVES_OF_THREE = '{"rollout_waves": [3, 3]}'
ONE_WAVE = '{"rollout_waves": ["100%"]}'


def rows_of(plant, start):
    """The record's rows written since it had `start` rows, by unit."""
    return {row['unit']: row for row in plant.rows()[start:]}


def expect_flash(plant, units, flash):
    """Each unit's whole flash is `flash`; the units run again after."""
    plant.ser2net.stop()
    for unit in units:
        check(plant.sims[unit].flash() == flash, unit + ': the flash is not the image')
    for unit in units:
        plant.sims[unit].start()
    plant.ser2net.start()


def restart(plant, unit, *faults):
    plant.ser2net.stop()
    plant.sims[unit].stop()
    plant.sims[unit].start(*faults)
    plant.ser2net.start()


def case_stop(plant):
    units = plant.units  # waves of three: u1 u2 u3, then u4 u5 u6
    first, second = units[:3], units[3:]
    failing = 'u3'  # behind ser2net: its power is cut at the third 4 KB copy
    image1, flash1, sha1 = plant.pack_image('fw1.img', 1)
    image2, flash2, sha2 = plant.pack_image('fw2.img', 2)
    plant.start()
    plant.write_inventory()

    print('every unit gets the first image')
    status, stats, _ = plant.playbook(image1, '-e', ONE_WAVE)
    check(status == 0, 'the first run failed: %s' % stats)
    rows = rows_of(plant, 0)
    for unit in units:
        row = rows[unit]
        check(row['kind'] == 'written' and row['image'] == image1 and row['image_sha256'] == sha1
              and row['verify_result'] == 'match' and row['recorded'].endswith('Z'), str(row))
        check(plant.fact(unit)['image_sha256'] == sha1, unit + ' fact: %s' % plant.fact(unit))

    print('check mode with the second image: no unit is contacted, no fact changes')
    count = len(plant.rows())
    since = plant.offsets()
    status, stats, _ = plant.playbook(image2, '--check', '-e', WAVES_OF_THREE)
    check(status == 0, 'check mode failed: %s' % stats)
    rows = rows_of(plant, count)
    for unit in units:
        check(stats[unit]['changed'] == 1, '%s in check mode: %s' % (unit, stats[unit]))
        check(plant.traffic(since, unit) == '', unit + ' was contacted in check mode')
        check(rows[unit]['kind'] == 'check' and rows[unit]['check_mode'], str(rows[unit]))
        check(plant.fact(unit)['image_sha256'] == sha1, unit + ' fact after check mode')

    print('a unit of the first wave fails in the middle of its write')
    restart(plant, failing, '--power-cut-at-copy', '3')
    count = len(plant.rows())
    since = plant.offsets()
    status, stats, output = plant.playbook(image2, '-e', WAVES_OF_THREE)
    check(status != 0, 'a failed unit must fail the rollout')
    for unit in second:
        check(unit not in stats, 'the second wave was started: %s' % stats)
        check(plant.traffic(since, unit) == '', unit + ' of the second wave saw traffic')
    rows = rows_of(plant, count)
    check(sorted(rows) == sorted(first), 'rows of this run: %s' % sorted(rows))
    failed = rows[failing]
    check(failed['kind'] == 'failed' and failed['failed'] and failed['task_changed'] and
          failed['bytes_written'] > 0, 'the failed unit\'s row: %s' % failed)
    result = plant.task_results(output, failing)[-1]
    check(result['changed'] and result['msg'].startswith('the PLC did not answer (no-answer)') and
          result['msg'].endswith(': Update Failed!'), 'the failed unit: %s' % result['msg'])
    retry = os.path.join(plant.work, 'plant', 'retry', 'rollout.retry')
    # Ansible counts the whole wave as failed; the later waves are not named.
    check(os.path.exists(retry) and open(retry).read().split() == first,
          'the retry file %s' % retry)
    # The facts name what each unit was last confirmed to hold, and the
    # flashes say the same.
    for unit in units:
        wanted = sha2 if unit in first and unit != failing else sha1
        check(plant.fact(unit)['image_sha256'] == wanted, unit + ' fact: %s' % plant.fact(unit))
    expect_flash(plant, [u for u in first if u != failing], flash2)
    expect_flash(plant, second, flash1)

    print('the rerun finishes the job')
    restart(plant, failing)
    count = len(plant.rows())
    status, stats, _ = plant.playbook(image2, '-e', ONE_WAVE)
    check(status == 0, 'the rerun failed: %s' % stats)
    rows = rows_of(plant, count)
    for unit in units:
        done_before = unit in first and unit != failing
        check(stats[unit]['changed'] == (0 if done_before else 1), '%s: %s' % (unit, stats[unit]))
        check(rows[unit]['kind'] == ('unchanged' if done_before else 'written'), str(rows[unit]))
        check(plant.fact(unit)['image_sha256'] == sha2, unit + ' fact')
    expect_flash(plant, units, flash2)
    junit = os.path.join(plant.work, 'plant', 'junit')
    text = ''.join(open(os.path.join(junit, f)).read() for f in os.listdir(junit))
    for unit in units:
        check('[%s]' % unit in text, unit + ' is not named in the JUnit files')


def case_record(plant):
    image, _, sha = plant.pack_image('fw1.img', 1)
    plant.start()
    refused = 'rfc2217://127.0.0.1:%d' % free_port()  # nothing listens there
    plant.write_inventory(extra_vars={'rollout_max_fail_percentage': 100}, without_device=('p3',))
    with open(plant.inventory) as text:
        inventory = text.read()
    with open(plant.inventory, 'w') as out:
        out.write(inventory.replace('"p2": {"device": "%s"}' % plant.sims['p2'].device,
                                    '"p2": {"device": "%s"}' % refused))
    since = plant.offsets()

    print('an image that is not the one pinned reaches no PLC')
    status, stats, output = plant.playbook(image, '-e', 'firmware_sha256=' + '0' * 64,
                                           '-e', ONE_WAVE)
    check(status != 0, 'a wrong checksum must fail')
    rows = rows_of(plant, 0)
    for unit in ('p1', 'p2'):
        msg = plant.task_results(output, unit)[-1]['msg']
        check(msg.startswith('the image %s has SHA-256 %s, not the checksum given' % (image, sha)),
              unit + ': ' + msg)
        check(rows[unit]['kind'] == 'failed' and rows[unit]['image'] == image, str(rows[unit]))
    check(plant.traffic(since, 'p1') == '', 'p1 saw traffic')
    # An image on the unit's own host is checked by the updater itself.
    result = plant.module('p1', 'flash', device=plant.sims['p1'].device, image=image,
                          remote_src=True, checksum='0' * 64, folder=plant.folder,
                          cli=os.path.join(plant.bin, 'flashupdate-cli'))
    check(result.get('failed') and result['msg'].startswith(
        'the image was refused (image-refused): Image refused: ') and
        '--expect-sha256' in result['msg'], 'remote_src: %s' % result.get('msg'))
    check(plant.traffic(since, 'p1') == '', 'p1 saw traffic')

    print('no device, a refused connection, an image missing on the controller')
    count = len(plant.rows())
    status, stats, output = plant.playbook(image, '-e', ONE_WAVE, '--limit', 'p2,p3')
    check(status != 0, 'the failures must fail the rollout')
    msg = plant.task_results(output, 'p2')[-1]['msg']
    check(msg.startswith('cannot open %s: cannot connect: Connection refused' % refused) and
          msg.endswith(': Comm port open Error!'), 'p2: ' + msg)
    msg = plant.task_results(output, 'p3')[-1]['msg']
    check(msg.startswith('p3 has no device'), 'p3: ' + msg)
    rows = rows_of(plant, count)
    check(rows['p3']['kind'] == 'failed' and rows['p3']['device'] is None, str(rows['p3']))
    check(rows['p2']['kind'] == 'failed' and rows['p2']['device'] == refused, str(rows['p2']))
    info = plant.module('p2', 'info', device=refused,
                        cli=os.path.join(plant.bin, 'flashupdate-cli'))
    check(info.get('failed') and info['msg'].startswith('cannot open %s: cannot connect' % refused)
          and info['flashupdate_info']['outcome'] == 'not-started', 'info: %s' % info)
    status, stats, output = plant.playbook(os.path.join(plant.images, 'none.img'),
                                           '--limit', 'p1')
    msg = plant.task_results(output, 'p1')[-1]['msg']
    check(status != 0 and msg.startswith('the image %s is not on the controller'
                                         % os.path.join(plant.images, 'none.img')), 'p1: ' + msg)
    check(plant.traffic(since, 'p1') == '', 'p1 saw traffic')

    print('the record, retry and JUnit files')
    elsewhere = os.path.join(plant.work, 'elsewhere')
    check(sorted(os.listdir(elsewhere)) == [], 'written in the current folder: %s'
          % os.listdir(elsewhere))
    check(len(plant.rows()) == 3 + 2 + 1, 'record rows: %d' % len(plant.rows()))
    check(os.path.exists(os.path.join(plant.work, 'plant', 'retry', 'rollout.retry')),
          'no retry file beside ansible.cfg')
    collection = os.path.join(plant.work, 'collections', 'ansible_collections', 'flashupdate',
                              'rollout', 'playbooks')
    check(sorted(os.listdir(collection)) == ['ansible.cfg.example', 'inventory.example.yml',
                                             'rollout.yml'],
          'written into the installed collection: %s' % os.listdir(collection))
    check(os.listdir(os.path.join(plant.work, 'plant', 'junit')), 'no JUnit file')
    with tarfile.open(plant.tarball) as tarball:
        names = tarball.getnames()
    check('README.md' in names and 'LICENSE' in names, 'the tarball holds %s' % names)

    print('an inventory that is no file: the record must be named')
    status, stats, output = plant.playbook(image, '-e', 'device=' + plant.sims['p1'].device,
                                           '-e', 'ansible_connection=local',
                                           '-e', 'rollout_hosts=p9', '-i', 'p9,', '--limit', 'p9')
    msg = plant.task_results(output, 'p9')[-1]['msg']
    check(status != 0 and 'give one with -e rollout_record=PATH' in msg, 'p9: ' + msg)
    check(plant.traffic(since, 'p1') == '', 'p1 saw traffic')


def case_version(plant):
    units = plant.units
    old_unit, unmarked = units[-2:]
    image1, flash1, _ = plant.pack_image('fw1.img', 1, version=257)
    image2, flash2, sha2 = plant.pack_image('fw2.img', 2, version=514)
    plant.sims[unmarked].traits = ('--no-version-marker',)
    for unit in units:
        plant.sims[unit].start(load=flash2 if unit in units[:-2] else flash1)
    plant.ser2net.start()
    plant.write_inventory()
    version = ['-e', ONE_WAVE, '-e', 'firmware_version=514']

    print('units that run the version are left running; the one that does not is updated')
    since = plant.offsets()
    status, stats, output = plant.playbook(image2, *version)
    check(status == 0, 'the run failed: %s' % stats)
    rows = rows_of(plant, 0)
    for unit in units:
        updated = unit in (old_unit, unmarked)
        check(plant.stopped(since, unit) == updated, '%s: stop frame %s' % (unit, not updated))
        check(stats[unit]['changed'] == (1 if updated else 0), '%s: %s' % (unit, stats[unit]))
        row = rows[unit]
        check(row['kind'] == ('written' if updated else 'unchanged') and row['image'] == image2
              and row['image_sha256'] == sha2, str(row))
        check(row['firmware_version_reported'] == (unit != unmarked), str(row))
        if unit == unmarked:
            check(row['firmware_version_after'] is None, str(row))
        else:
            check(row['firmware_version_after' if updated else 'firmware_version'] == 514,
                  str(row))
        check(plant.fact(unit)['image_sha256'] == sha2, unit + ' fact')
    expect_flash(plant, units, flash2)

    print('the rerun stops no unit but the one whose firmware reports no version')
    count = len(plant.rows())
    since = plant.offsets()
    status, stats, _ = plant.playbook(image2, *version)
    check(status == 0, 'the rerun failed: %s' % stats)
    rows = rows_of(plant, count)
    for unit in units:
        check(plant.stopped(since, unit) == (unit == unmarked),
              '%s: stop frame %s' % (unit, unit != unmarked))
        check(stats[unit]['changed'] == 0 and rows[unit]['kind'] == 'unchanged',
              '%s: %s %s' % (unit, stats[unit], rows[unit]))

    print('check mode by version stops nothing and changes no fact')
    for image, wanted, changed in ((image2, 514, 0), (image1, 257, 1)):
        count = len(plant.rows())
        since = plant.offsets()
        status, stats, output = plant.playbook(image, '--check', '-e', ONE_WAVE,
                                               '-e', 'firmware_version=%d' % wanted)
        check(status == 0, 'check mode failed: %s' % stats)
        rows = rows_of(plant, count)
        for unit in units:
            check(not plant.stopped(since, unit), unit + ' received the stop frame')
            check(stats[unit]['changed'] == (1 if unit == unmarked else changed)
                  and rows[unit]['kind'] == 'check', '%s: %s %s' % (unit, stats[unit], rows[unit]))
            check(plant.fact(unit)['image_sha256'] == sha2, unit + ' fact after check mode')
        if changed:
            msg = plant.task_results(output, units[0])[-1]['msg']
            check(msg == 'would write %s: the PLC runs firmware version 514, not 257' % image1,
                  msg)
        msg = plant.task_results(output, unmarked)[-1]['msg']
        check(msg == 'would write %s unless its flash holds it already: the PLC\'s firmware does '
              'not report its firmware version; only a run that stops its program can tell'
              % image, msg)
    expect_flash(plant, units, flash2)


CASES = {
    'stop': (case_stop, ['u1', 'u2', 'u3', 'u4', 'u5', 'u6'],
             {'u3': 'rfc2217', 'u4': 'rfc2217', 'u6': 'socket'}),
    'record': (case_record, ['p1', 'p2', 'p3'], {}),
    'version': (case_version, ['v1', 'v2', 'v3', 'v4', 'v5', 'v6', 'v7'],
                {'v3': 'rfc2217', 'v4': 'rfc2217', 'v5': 'socket'}),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('case', choices=sorted(CASES))
    parser.add_argument('--bin', required=True)
    parser.add_argument('--source', required=True)
    parser.add_argument('--work', required=True)
    args = parser.parse_args()
    case, units, network = CASES[args.case]
    plant = Plant(args.bin, args.source, args.work, units, network)
    try:
        plant.install_collection()
        case(plant)
    except Failure as failure:
        print('FAILED: %s' % failure)
        plant.show_logs()
        return 1
    finally:
        plant.stop()
    print('rollout case %s passed' % args.case)
    return 0


if __name__ == '__main__':
    sys.exit(main())
