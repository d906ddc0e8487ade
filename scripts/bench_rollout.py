#!/usr/bin/env python3
"""Benchmark of a rollout from one controller (not run in CI).

16 PLCs (plcsim running old firmware, paced at 115200, replies cut in random
pieces) in one wave of the collection's rollout playbook, against one PLC
alone: a full write, then two reruns over the same PLCs, which now hold the
image: one decided by the version each running firmware reports
(firmware_version: no PLC is stopped), one by the bootloader's compare
(--if-different: each PLC's program is stopped for it).
For each: the wall time, the time a unit, the controller's peak memory (the
sum of the resident sizes of ansible-playbook and everything it started,
sampled every 100 ms), how many PLCs received the stop frame, and the load
average before and after (the machine may be shared: every figure reads
slower on a busy one).

usage: scripts/bench_rollout.py [--build build] [--units 16] [--kb 64]
"""
import argparse
import os
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
sys.path.insert(0, os.path.join(root, 'tests', 'ansible'))
from rollout_fixture import Plant  # noqa: E402  (the rollout tests' plcsims and set-up)


def tree_rss_kb(pid):
    """The resident KB of `pid` and all its descendants."""
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry) as stat:
                fields = stat.read().rsplit(')', 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    total, todo = 0, [pid]
    while todo:
        current = todo.pop()
        todo += children.get(current, [])
        try:
            with open('/proc/%d/status' % current) as status:
                for line in status:
                    if line.startswith('VmRSS:'):
                        total += int(line.split()[1])
        except OSError:
            continue
    return total


def load():
    return '%.1f' % os.getloadavg()[0]


def timed_playbook(plant, image, *extra):
    """Runs the rollout playbook in one wave; a dict of figures."""
    command = ['ansible-playbook', '-i', plant.inventory, 'flashupdate.rollout.rollout',
               '-e', 'firmware_image=' + image, '-e', '{"rollout_waves": ["100%"]}'] + list(extra)
    since = plant.offsets()
    figures = {'load_before': load()}
    started = time.monotonic()
    process = subprocess.Popen(command, cwd=plant.work, env=plant.env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    peak = [0]

    def sample():
        while process.poll() is None:
            peak[0] = max(peak[0], tree_rss_kb(process.pid))
            time.sleep(0.1)

    sampler = threading.Thread(target=sample)
    sampler.start()
    out, err = process.communicate()
    sampler.join()
    figures.update(seconds=time.monotonic() - started, peak_mb=peak[0] / 1024.0,
                   load_after=load(),
                   stopped=sum(plant.stopped(since, u) for u in plant.units[1:]))
    if process.returncode != 0:
        raise SystemExit('ansible-playbook failed:\n' + out + err)
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', default=os.path.join(root, 'build'))
    parser.add_argument('--units', type=int, default=16)
    parser.add_argument('--kb', type=int, default=64)
    args = parser.parse_args()
    units = ['u%d' % n for n in range(args.units + 1)]  # u0: the one PLC alone
    wave = ','.join(units[1:])
    plant = Plant(os.path.join(args.build, 'bin'), root, os.path.join(args.build, 'bench-rollout'),
                  units)
    runs = []
    try:
        plant.install_collection()
        image, _, _ = plant.pack_image('bench.img', 64, size=args.kb * 1024, version=516)
        plant.start()
        plant.write_inventory(forks=args.units + 4)
        by_version = ['-e', 'firmware_version=516']
        alone = timed_playbook(plant, image, '--limit', 'u0', *by_version)
        runs.append(('full write', timed_playbook(plant, image, '--limit', wave, *by_version)))
        runs.append(('rerun by version', timed_playbook(plant, image, '--limit', wave,
                                                        *by_version)))
        runs.append(('rerun by --if-different', timed_playbook(plant, image, '--limit', wave)))
    finally:
        plant.stop()
    print('rollout benchmark: %d PLCs in one wave, %d KB image, plcsim paced at 115200'
          % (args.units, args.kb))
    print('  %-26s %6.1f s  controller peak %6.1f MB  load %s -> %s'
          % ('one PLC alone, full write', alone['seconds'], alone['peak_mb'], alone['load_before'],
             alone['load_after']))
    for name, f in runs:
        print('  %-26s %6.1f s  %5.2f s a unit  stop frame to %2d of %d  controller peak %6.1f MB'
              '  load %s -> %s' % (name, f['seconds'], f['seconds'] / args.units, f['stopped'],
                                   args.units, f['peak_mb'], f['load_before'], f['load_after']))
    ratio = runs[0][1]['seconds'] / alone['seconds']
    print('  %d PLCs take %.2f x the time of one' % (args.units, ratio))
    return 0


if __name__ == '__main__':
    sys.exit(main())
