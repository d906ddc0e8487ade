#!/usr/bin/env python3
"""A rollout with the flashupdate.rollout collection against real plcsims.

Six PLCs in the field's conditions (running old firmware, paced at 115200,
replies cut in random pieces), three on local pseudo-terminals and three
behind ser2net over RFC 2217, rolled out to by ansible-playbook from the
collection installed out of its built tarball, ansible_connection=local, in
the playbook's three waves (1, 10 %, 100 %):

  check mode     every unit would change; nothing is erased or written
  first run      every unit changed; each flash equals the image (plcsim --dump)
  second run     changed=0, and no erase, write or copy on any line
  dead unit      a new image; the second wave's unit is dead: its wave fails
                 and the third wave is never started
  --limit        the failed and the skipped units resume and get the new image

The JUnit file names every unit, the record has a row per unit and run, and
the fact cache holds each unit's result.

usage: rollout_test.py --bin BUILD/bin --source CHECKOUT --work SCRATCH
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time

UNITS = ['u1', 'u2', 'u3', 'u4', 'u5', 'u6']
NETWORK = {'u3', 'u4', 'u6'}  # behind ser2net; the others on local terminals
FLASH_BYTES = 512 * 1024  # LPC1768


class Failure(Exception):
    pass


def check(condition, text):
    if not condition:
        raise Failure(text)


def wait_until(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise Failure('timed out waiting for ' + what)


def firmware(size, seed):
    """A program for the LPC1768: a vector table (stack in RAM, Thumb
    vectors; the updater fills in the checksum), then random code bytes."""
    rng = random.Random(seed)
    data = bytearray(rng.getrandbits(8) for _ in range(size))
    struct.pack_into('<I', data, 0, 0x10008000)
    for i in range(1, 7):
        struct.pack_into('<I', data, 4 * i, 0x101 + 4 * i)
    struct.pack_into('<I', data, 28, 0)
    return bytes(data)


def flash_after(image):
    """The flash an update leaves: the image with the vector checksum."""
    flash = bytearray(image)
    words = struct.unpack_from('<7I', flash, 0)
    struct.pack_into('<I', flash, 28, (-sum(words)) & 0xFFFFFFFF)
    return bytes(flash) + b'\xff' * (FLASH_BYTES - len(flash))


class Sim:
    """One plcsim: its terminal is linked at a fixed path (DIR/ports/com1),
    its traffic logged, its flash dumped at exit and carried to the next
    start."""

    def __init__(self, binary, folder, seed):
        self.binary, self.folder, self.seed = binary, folder, seed
        self.device = os.path.join(folder, 'ports', 'com1')
        self.dump = os.path.join(folder, 'flash.bin')
        self.log = os.path.join(folder, 'plcsim.log')
        self.process = None
        os.makedirs(folder, exist_ok=True)

    def start(self):
        args = [self.binary, '--baud', '115200', '--split', 'random', '--verbose',
                '--seed', str(self.seed), '--ports-dir', self.folder, '--com', '1',
                '--dump', self.dump]
        if os.path.exists(self.dump):
            args += ['--load', self.dump]  # the flash it had when it stopped
        with open(self.log, 'ab') as log:
            self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=log)
        self.process.stdout.readline()  # the terminal's path: it is ready
        wait_until(lambda: os.path.exists(self.device), 30, self.device)

    def stop(self):
        if self.process is None:
            return
        self.process.send_signal(signal.SIGTERM)
        self.process.communicate(timeout=60)
        self.process = None

    def log_size(self):
        return os.path.getsize(self.log) if os.path.exists(self.log) else 0

    def traffic_since(self, offset):
        with open(self.log, 'rb') as log:
            log.seek(offset)
            return log.read().decode('latin-1')


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Ser2net:
    """ser2net serving the network units' terminals over RFC 2217."""

    def __init__(self, folder, sims, ports=None):
        """`ports`: the TCP port of each unit, as a restart keeps them."""
        self.ports = dict(ports or {})
        self.urls = {}
        config = os.path.join(folder, 'ser2net.yaml')
        with open(config, 'w') as out:
            for n, (unit, sim) in enumerate(sims):
                port = self.ports.setdefault(unit, free_port())
                self.urls[unit] = 'rfc2217://127.0.0.1:%d' % port
                out.write('connection: &plc%d\n  accepter: telnet(rfc2217),tcp,127.0.0.1,%d\n'
                          '  connector: serialdev,%s,115200n81,local\n'
                          '  options:\n    kickolduser: true\n' % (n, port, sim.device))
        log = open(os.path.join(folder, 'ser2net.log'), 'ab')
        self.process = subprocess.Popen(
            ['ser2net', '-d', '-u', '-c', config, '-P', os.path.join(folder, 'ser2net.pid')],
            stdout=log, stderr=log)
        ports = [int(url.rsplit(':', 1)[1]) for url in self.urls.values()]
        wait_until(lambda: all(listening(p) for p in ports), 30, 'ser2net to listen')

    def stop(self):
        self.process.kill()
        self.process.wait(timeout=30)


def listening(port):
    """From the kernel's socket table: a connection would make ser2net open
    the terminal."""
    wanted = ':%04X' % port
    for table in ('/proc/net/tcp', '/proc/net/tcp6'):
        with open(table) as lines:
            for line in lines.readlines()[1:]:
                fields = line.split()
                if fields[3] == '0A' and fields[1].endswith(wanted):
                    return True
    return False


class Rollout:
    def __init__(self, args):
        self.bin = os.path.abspath(args.bin)
        self.source = os.path.abspath(args.source)
        self.work = os.path.abspath(args.work)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.folder = os.path.join(self.work, 'program')
        os.makedirs(self.folder)
        self.record = os.path.join(self.work, 'rollout-record.jsonl')
        self.sims = {u: Sim(os.path.join(self.bin, 'plcsim'), os.path.join(self.work, u), n + 1)
                     for n, u in enumerate(UNITS)}
        self.ser2net = None
        self.env = None

    # ---- set-up ----

    def install_collection(self):
        collection = os.path.join(self.source, 'ansible', 'ansible_collections', 'flashupdate',
                                  'rollout')
        run(['ansible-galaxy', 'collection', 'build', collection, '--output-path', self.work,
             '--force'])
        tarball = os.path.join(self.work, 'flashupdate-rollout-1.0.0.tar.gz')
        check(os.path.exists(tarball), 'no tarball ' + tarball)
        run(['ansible-galaxy', 'collection', 'install', tarball, '-p',
             os.path.join(self.work, 'collections'), '--force'])

    def pack_image(self, name, seed, size=4 * 1024):
        raw = os.path.join(self.folder, name + '.bin')
        image = firmware(size, seed)
        with open(raw, 'wb') as out:
            out.write(image)
        run([os.path.join(self.bin, 'imagepack'), 'pack', '--binary', raw, '--address', '0',
             '-o', os.path.join(self.folder, name), '--seed', '7'])
        with open(os.path.join(self.folder, name), 'rb') as packed:
            return flash_after(image), hashlib.sha256(packed.read()).hexdigest()

    def write_inventory(self, forks=10):
        hosts = {}
        for unit in UNITS:
            device = self.ser2net.urls[unit] if unit in NETWORK else self.sims[unit].device
            hosts[unit] = {'device': device}
        inventory = {'plcs': {'hosts': hosts, 'vars': {
            'ansible_connection': 'local',
            'ansible_python_interpreter': sys.executable,
            'firmware_folder': self.folder,
            'baud': 115200,
            'flashupdate_cli': os.path.join(self.bin, 'flashupdate-cli'),
            'rollout_record': self.record,
        }}}
        with open(os.path.join(self.work, 'inventory.json'), 'w') as out:
            json.dump(inventory, out)
        with open(os.path.join(self.work, 'ansible.cfg'), 'w') as out:
            out.write('[defaults]\nforks = %d\nfact_caching = jsonfile\n'
                      'fact_caching_connection = %s\nfact_caching_timeout = 0\n'
                      'callbacks_enabled = ansible.builtin.junit\n'
                      'collections_path = %s\nremote_tmp = %s\n'
                      '[connection]\npipelining = true\n'
                      % (forks, os.path.join(self.work, 'facts'),
                         os.path.join(self.work, 'collections'), os.path.join(self.work, 'tmp')))
        self.env = dict(os.environ, ANSIBLE_CONFIG=os.path.join(self.work, 'ansible.cfg'),
                        ANSIBLE_HOME=os.path.join(self.work, 'home'),
                        ANSIBLE_LOCAL_TEMP=os.path.join(self.work, 'tmp'),
                        ANSIBLE_STDOUT_CALLBACK='ansible.posix.json',
                        JUNIT_OUTPUT_DIR=os.path.join(self.work, 'junit'))

    # ---- runs ----

    def playbook(self, image, *extra):
        """Runs the collection's rollout playbook; (exit status, stats per host)."""
        command = ['ansible-playbook', '-i', os.path.join(self.work, 'inventory.json'),
                   'flashupdate.rollout.rollout', '-e', 'firmware_image=' + image] + list(extra)
        started = time.monotonic()
        done = subprocess.run(command, cwd=self.work, env=self.env, capture_output=True,
                              text=True, timeout=900)
        print('  ansible-playbook %s: exit %d in %.0f s'
              % (' '.join(extra) or image, done.returncode, time.monotonic() - started))
        try:
            stats = json.loads(done.stdout)['stats']
        except (ValueError, KeyError):
            raise Failure('no JSON from ansible-playbook:\n' + done.stdout + done.stderr)
        return done.returncode, stats, done.stdout

    def offsets(self):
        return {u: s.log_size() for u, s in self.sims.items()}

    def expect_no_writes(self, since, units):
        for unit in units:
            traffic = self.sims[unit].traffic_since(since[unit])
            for command in ('plcsim <- W ', 'plcsim <- C ', 'plcsim <- E ', 'plcsim <- P '):
                check(command not in traffic, '%s: %r on the wire' % (unit, command))

    def expect_flashed(self, flash, units):
        """Stops the sims, compares every dump with the flash an update
        leaves, and starts them again with that flash."""
        self.ser2net.stop()
        for unit in units:
            sim = self.sims[unit]
            sim.stop()
            with open(sim.dump, 'rb') as dump:
                check(dump.read() == flash, unit + ': the flash is not the image')
        self.restart(units)

    def restart(self, units):
        for unit in units:
            self.sims[unit].start()
        self.ser2net = Ser2net(self.work, [(u, self.sims[u]) for u in UNITS if u in NETWORK],
                               self.ser2net.ports)

    def rows(self):
        with open(self.record) as record:
            return [json.loads(line) for line in record if line.strip()]

    # ---- the test ----

    def main(self):
        self.install_collection()
        flash1, sha1 = self.pack_image('fw1.img', 1)
        flash2, sha2 = self.pack_image('fw2.img', 2)
        for sim in self.sims.values():
            sim.start()
        self.ser2net = Ser2net(self.work, [(u, self.sims[u]) for u in UNITS if u in NETWORK])
        self.write_inventory()

        print('check mode')
        since = self.offsets()
        status, stats, out = self.playbook('fw1.img', '--check')
        check(status == 0, 'check mode failed:\n' + out)
        for unit in UNITS:
            check(stats[unit]['changed'] == 1 and stats[unit]['failures'] == 0,
                  '%s in check mode: %s' % (unit, stats[unit]))
        self.expect_no_writes(since, UNITS)

        print('first run')
        status, stats, out = self.playbook('fw1.img')
        check(status == 0, 'the first run failed:\n' + out)
        for unit in UNITS:
            check(stats[unit]['changed'] == 1, '%s first run: %s' % (unit, stats[unit]))
        written = [r for r in self.rows() if not r['check_mode']]
        for unit in UNITS:
            row = [r for r in written if r['unit'] == unit][-1]
            check(row['flash'] == 'written' and row['image_sha256'] == sha1 and
                  row['verify_result'] == 'match' and row['started'] and
                  row['part_id'] == '0x26013F37' and row['unique_id'], unit + ': ' + str(row))
        self.expect_flashed(flash1, UNITS)

        print('second run')
        since = self.offsets()
        status, stats, out = self.playbook('fw1.img')
        check(status == 0, 'the second run failed:\n' + out)
        for unit in UNITS:
            check(stats[unit]['changed'] == 0 and stats[unit]['ok'] >= 1,
                  '%s second run: %s' % (unit, stats[unit]))
        self.expect_no_writes(since, UNITS)
        unchanged = self.rows()[-len(UNITS):]
        check(all(r['flash'] == 'unchanged' for r in unchanged), 'second run rows: %s' % unchanged)

        print('a dead unit in the second wave')
        order = self.wave_order()  # waves: the first unit, the second, the rest
        first, dead = order[0], order[1]
        self.sims[dead].stop()
        since = self.offsets()
        status, stats, out = self.playbook('fw2.img')
        check(status != 0, 'a dead unit must fail the rollout')
        check(stats[first]['changed'] == 1, '%s: %s' % (first, stats.get(first)))
        check(stats[dead]['failures'] == 1, '%s: %s' % (dead, stats.get(dead)))
        for unit in order[2:]:
            check(unit not in stats or stats[unit]['ok'] == 0, 'the third wave ran: %s' % stats)
        self.expect_no_writes(since, order[2:])
        row = [r for r in self.rows() if r['unit'] == dead][-1]
        check(row['failed'] and row['outcome'] != 'success', 'the dead unit row: %s' % row)

        print('resume with --limit')
        self.sims[dead].start()
        since = self.offsets()
        status, stats, out = self.playbook('fw2.img', '--limit', ','.join(order[1:]))
        check(status == 0, 'the resumed rollout failed:\n' + out)
        check(first not in stats, first + ' was run again')
        for unit in order[1:]:
            check(stats[unit]['changed'] == 1, '%s resumed: %s' % (unit, stats[unit]))
        self.expect_no_writes(since, [first])
        self.expect_flashed(flash2, UNITS)

        print('JUnit, record and fact cache')
        junit = os.path.join(self.work, 'junit')
        files = [os.path.join(junit, f) for f in os.listdir(junit) if f.endswith('.xml')]
        check(files, 'no JUnit file in ' + junit)
        text = ''.join(open(f).read() for f in files)
        for unit in UNITS:
            check('[%s]' % unit in text, unit + ' is not named in the JUnit files')
        rows = self.rows()
        check(len(rows) == 6 + 6 + 6 + 2 + 5, 'record rows: %d' % len(rows))
        for unit in UNITS:
            with open(os.path.join(self.work, 'facts', unit)) as facts:
                cached = json.load(facts)
            check(cached['flashupdate']['image_sha256'] == sha2, unit + ' fact cache')
        print('rollout test passed')

    def wave_order(self):
        """The inventory's host order, as ansible-playbook --list-hosts gives it."""
        done = subprocess.run(['ansible-inventory', '-i', os.path.join(self.work, 'inventory.json'),
                               '--list'], env=self.env, capture_output=True, text=True, check=True)
        return json.loads(done.stdout)['plcs']['hosts']

    def stop(self):
        if self.ser2net:
            self.ser2net.stop()
        for sim in self.sims.values():
            sim.stop()


def run(command):
    done = subprocess.run(command, capture_output=True, text=True)
    check(done.returncode == 0, ' '.join(command) + ':\n' + done.stdout + done.stderr)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--bin', required=True)
    parser.add_argument('--source', required=True)
    parser.add_argument('--work', required=True)
    rollout = Rollout(parser.parse_args())
    try:
        rollout.main()
    except Failure as failure:
        print('FAILED: %s' % failure)
        for unit, sim in rollout.sims.items():
            print('--- the end of %s\'s plcsim log:\n%s'
                  % (unit, sim.traffic_since(max(0, sim.log_size() - 1500))))
        return 1
    finally:
        rollout.stop()
    return 0


if __name__ == '__main__':
    sys.exit(main())
