#!/usr/bin/env python3
"""Benchmark of a rollout from one controller (not run in CI).

16 PLCs (plcsim running old firmware, paced at 115200, replies cut in random
pieces) in one wave of the collection's rollout playbook, against one PLC
alone: the wall times, their ratio (the aim: at most 1.2), and the
controller's peak memory (the sum of the resident sizes of ansible-playbook
and everything it started, sampled every 100 ms). Then the same 16 again,
now holding the image: the playbook's --if-different compare only, beside
the full write.

usage: scripts/bench_rollout.py [--build build] [--units 16] [--kb 64]
"""
import argparse
import json
import os
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
sys.path.insert(0, os.path.join(root, 'tests', 'ansible'))
import rollout_test  # noqa: E402  (the rollout test's simulators, image and collection set-up)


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


def timed_playbook(rollout, image, *extra):
    """Runs the rollout playbook; (seconds, peak KB of the controller, stats)."""
    command = ['ansible-playbook', '-i', os.path.join(rollout.work, 'inventory.json'),
               'flashupdate.rollout.rollout', '-e', 'firmware_image=' + image,
               '-e', '{"rollout_waves": ["100%"]}'] + list(extra)
    started = time.monotonic()
    process = subprocess.Popen(command, cwd=rollout.work, env=rollout.env,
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
    seconds = time.monotonic() - started
    if process.returncode != 0:
        raise SystemExit('ansible-playbook failed:\n' + out + err)
    return seconds, peak[0], json.loads(out)['stats']


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', default=os.path.join(root, 'build'))
    parser.add_argument('--units', type=int, default=16)
    parser.add_argument('--kb', type=int, default=64)
    args = parser.parse_args()
    units = ['u%d' % n for n in range(args.units + 1)]  # u0: the one PLC alone
    rollout_test.UNITS[:] = units
    rollout_test.NETWORK.clear()
    rollout = rollout_test.Rollout(argparse.Namespace(
        bin=os.path.join(args.build, 'bin'), source=root,
        work=os.path.join(args.build, 'bench-rollout')))
    try:
        rollout.install_collection()
        rollout.pack_image('bench.img', 64, size=args.kb * 1024)
        for sim in rollout.sims.values():
            sim.start()
        rollout.ser2net = None
        rollout.write_inventory(forks=args.units + 4)

        one, one_peak, _ = timed_playbook(rollout, 'bench.img', '--limit', 'u0')
        wave = ','.join(units[1:])
        many, many_peak, stats = timed_playbook(rollout, 'bench.img', '--limit', wave)
        assert all(stats[u]['changed'] == 1 for u in units[1:]), stats
        same, same_peak, stats = timed_playbook(rollout, 'bench.img', '--limit', wave)
        assert all(stats[u]['changed'] == 0 for u in units[1:]), stats
    finally:
        rollout.stop()
    print('rollout benchmark: %d KB image, plcsim paced at 115200, one wave' % args.kb)
    print('  1 PLC, full write:           %6.1f s   controller peak %6.1f MB'
          % (one, one_peak / 1024))
    print('  %d PLCs, full write:         %6.1f s   controller peak %6.1f MB   %.2f x one PLC'
          % (args.units, many, many_peak / 1024, many / one))
    print('  %d PLCs, already holding it: %6.1f s   controller peak %6.1f MB   (--if-different: '
          'compare only)' % (args.units, same, same_peak / 1024))
    return 0 if many <= 1.2 * one else 1


if __name__ == '__main__':
    sys.exit(main())
