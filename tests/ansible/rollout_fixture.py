"""What the rollout tests and the rollout benchmark share: plcsims in the
field's conditions (running old firmware, paced at 115200, replies cut in
random pieces, traffic logged), ser2net in front of some of them, the
collection built and installed from its tarball, an inventory, and
ansible-playbook runs of the collection's rollout playbook.

Every case has its own scratch folder and free TCP ports, so cases run side
by side.
"""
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

FLASH_BYTES = 512 * 1024  # LPC1768
# The stop frame's first bytes (station 1, command 0x42) as plcsim logs them.
STOP_FRAME = '<01>B'
VERSION_AT = 0x400  # where the test firmware keeps its version (plcsim --fw-version-at)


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


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, **kwargs)
    check(done.returncode == 0, ' '.join(command) + ':\n' + done.stdout + done.stderr)
    return done.stdout


def firmware(size, seed, version=None):
    """A program for the LPC1768: a vector table (stack in RAM, Thumb
    vectors; the updater fills in the checksum), then random code bytes, and
    its version as a 16-bit word at VERSION_AT when given."""
    rng = random.Random(seed)
    data = bytearray(rng.getrandbits(8) for _ in range(size))
    struct.pack_into('<I', data, 0, 0x10008000)
    for i in range(1, 7):
        struct.pack_into('<I', data, 4 * i, 0x101 + 4 * i)
    struct.pack_into('<I', data, 28, 0)
    struct.pack_into('<I', data, 0x2FC, 0)  # no code read protection pattern
    if version is not None:
        struct.pack_into('<H', data, VERSION_AT, version)
    return bytes(data)


def flash_after(image):
    """The flash an update leaves: the image with the vector checksum."""
    flash = bytearray(image)
    words = struct.unpack_from('<7I', flash, 0)
    struct.pack_into('<I', flash, 28, (-sum(words)) & 0xFFFFFFFF)
    return bytes(flash) + b'\xff' * (FLASH_BYTES - len(flash))


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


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
        # plcsim options that describe the unit's firmware, kept on every
        # start (faults are given for one start only).
        self.traits = ()
        os.makedirs(folder, exist_ok=True)

    def start(self, *faults, load=None):
        """Starts the PLC running its firmware; `load` a flash to start
        with (else the one it had when it stopped, else the old firmware)."""
        args = [self.binary, '--baud', '115200', '--split', 'random', '--verbose',
                '--seed', str(self.seed), '--ports-dir', self.folder, '--com', '1',
                '--dump', self.dump, '--fw-version-at', str(VERSION_AT)]
        args += list(self.traits) + list(faults)
        if load is not None:
            with open(self.dump, 'wb') as out:
                out.write(load)
        if os.path.exists(self.dump):
            args += ['--load', self.dump]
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

    def flash(self):
        """Stops the PLC and returns its flash (plcsim --dump)."""
        self.stop()
        with open(self.dump, 'rb') as dump:
            return dump.read()

    def log_size(self):
        return os.path.getsize(self.log) if os.path.exists(self.log) else 0

    def traffic_since(self, offset):
        with open(self.log, 'rb') as log:
            log.seek(offset)
            return log.read().decode('latin-1')


class Ser2net:
    """ser2net serving some units' terminals, each over RFC 2217 or raw TCP
    on a port of its own that a restart keeps."""

    def __init__(self, folder, sims, kinds, ports=None):
        """`kinds`: unit -> 'rfc2217' or 'socket'."""
        self.folder, self.sims, self.kinds = folder, sims, kinds
        self.ports = dict(ports or {})
        self.urls = {}
        self.process = None

    def start(self):
        config = os.path.join(self.folder, 'ser2net.yaml')
        with open(config, 'w') as out:
            for n, (unit, kind) in enumerate(sorted(self.kinds.items())):
                port = self.ports.setdefault(unit, free_port())
                self.urls[unit] = '%s://127.0.0.1:%d' % (kind, port)
                accepter = 'telnet(rfc2217),tcp' if kind == 'rfc2217' else 'tcp'
                out.write('connection: &plc%d\n  accepter: %s,127.0.0.1,%d\n'
                          '  connector: serialdev,%s,115200n81,local\n'
                          '  options:\n    kickolduser: true\n'
                          % (n, accepter, port, self.sims[unit].device))
        log = open(os.path.join(self.folder, 'ser2net.log'), 'ab')
        self.process = subprocess.Popen(
            ['ser2net', '-d', '-u', '-c', config, '-P', os.path.join(self.folder, 'ser2net.pid')],
            stdout=log, stderr=log)
        wait_until(lambda: all(listening(p) for p in self.ports.values()), 30,
                   'ser2net to listen')

    def stop(self):
        if self.process is not None:
            self.process.kill()
            self.process.wait(timeout=30)
            self.process = None


class Plant:
    """Units (plcsims, some behind ser2net), the installed collection and an
    inventory, in the scratch folder `work`."""

    def __init__(self, bin_dir, source, work, units, network=None):
        """`units`: the inventory names in order; `network`: unit ->
        'rfc2217' or 'socket' for the units behind ser2net."""
        self.bin = os.path.abspath(bin_dir)
        self.source = os.path.abspath(source)
        self.work = os.path.abspath(work)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.folder = os.path.join(self.work, 'program')
        os.makedirs(self.folder)
        self.images = os.path.join(self.work, 'images')  # on the controller
        os.makedirs(self.images)
        self.units = list(units)
        self.sims = {u: Sim(os.path.join(self.bin, 'plcsim'), os.path.join(self.work, u), n + 1)
                     for n, u in enumerate(self.units)}
        self.ser2net = Ser2net(self.work, self.sims, network or {})
        self.inventory = os.path.join(self.work, 'plant', 'inventory.json')
        self.record = os.path.join(self.work, 'plant', 'rollout-record.jsonl')
        self.env = None
        self.tarball = None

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
        self.tarball = tarball

    def pack_image(self, name, seed, size=16 * 1024, version=None):
        """Packs a firmware image on the controller; (its path, the flash an
        update leaves, its file's SHA-256)."""
        raw = os.path.join(self.work, name + '.raw')
        image = firmware(size, seed, version)
        with open(raw, 'wb') as out:
            out.write(image)
        path = os.path.join(self.images, name)
        run([os.path.join(self.bin, 'imagepack'), 'pack', '--binary', raw, '--address', '0',
             '-o', path, '--seed', '7'])
        with open(path, 'rb') as packed:
            return path, flash_after(image), hashlib.sha256(packed.read()).hexdigest()

    def start(self, faults=None):
        """Starts every unit (`faults`: unit -> plcsim options) and ser2net."""
        for unit, sim in self.sims.items():
            sim.start(*(faults or {}).get(unit, ()))
        if self.ser2net.kinds:
            self.ser2net.start()

    def write_inventory(self, forks=10, extra_vars=None, without_device=()):
        hosts = {}
        for unit in self.units:
            device = self.ser2net.urls.get(unit, self.sims[unit].device)
            hosts[unit] = {} if unit in without_device else {'device': device}
        variables = {
            'ansible_connection': 'local',
            'ansible_python_interpreter': sys.executable,
            'firmware_folder': self.folder,
            'baud': 115200,
            'flashupdate_cli': os.path.join(self.bin, 'flashupdate-cli'),
        }
        variables.update(extra_vars or {})
        os.makedirs(os.path.dirname(self.inventory), exist_ok=True)
        with open(self.inventory, 'w') as out:
            json.dump({'plcs': {'hosts': hosts, 'vars': variables}}, out)
        # The manual's ansible.cfg: relative paths from its own folder.
        example = os.path.join(self.source, 'ansible', 'ansible_collections', 'flashupdate',
                               'rollout', 'playbooks', 'ansible.cfg.example')
        with open(example) as text:
            config = text.read().replace('forks = 20', 'forks = %d' % forks)
        config = config.replace('[defaults]\n', '[defaults]\ncollections_path = %s\n'
                                'remote_tmp = %s\nlocal_tmp = %s\n'
                                % (os.path.join(self.work, 'collections'),
                                   os.path.join(self.work, 'tmp'), os.path.join(self.work, 'tmp')))
        cfg = os.path.join(self.work, 'plant', 'ansible.cfg')
        with open(cfg, 'w') as out:
            out.write(config)
        self.env = dict(os.environ, ANSIBLE_CONFIG=cfg,
                        ANSIBLE_HOME=os.path.join(self.work, 'home'),
                        ANSIBLE_STDOUT_CALLBACK='ansible.posix.json',
                        JUNIT_OUTPUT_DIR=os.path.join(self.work, 'plant', 'junit'))

    # ---- runs ----

    def playbook(self, image, *extra, cwd=None):
        """Runs the collection's rollout playbook from a folder of its own
        (never the inventory's); (exit status, stats per host, the JSON
        output)."""
        command = ['ansible-playbook', '-i', self.inventory, 'flashupdate.rollout.rollout',
                   '-e', 'firmware_image=' + image] + list(extra)
        cwd = cwd or os.path.join(self.work, 'elsewhere')
        os.makedirs(cwd, exist_ok=True)
        started = time.monotonic()
        done = subprocess.run(command, cwd=cwd, env=self.env, capture_output=True, text=True,
                              timeout=900)
        print('  ansible-playbook %s: exit %d in %.0f s'
              % (' '.join(extra) or os.path.basename(image), done.returncode,
                 time.monotonic() - started), flush=True)
        try:
            # The JSON object, after the line that names a retry file.
            output = json.JSONDecoder().raw_decode(done.stdout[done.stdout.index('{'):])[0]
        except ValueError:
            raise Failure('no JSON from ansible-playbook:\n' + done.stdout + done.stderr)
        return done.returncode, output['stats'], output

    def module(self, unit, name, **args):
        """Runs one of the collection's modules on one unit, ad hoc; its
        result."""
        command = ['ansible', '-i', self.inventory, unit, '-m', 'flashupdate.rollout.' + name,
                   '-a', json.dumps(args)]
        env = dict(self.env, ANSIBLE_LOAD_CALLBACK_PLUGINS='1')
        done = subprocess.run(command, cwd=os.path.join(self.work, 'elsewhere'), env=env,
                              capture_output=True, text=True, timeout=300)
        try:
            output = json.JSONDecoder().raw_decode(done.stdout[done.stdout.index('{'):])[0]
            return output['plays'][0]['tasks'][0]['hosts'][unit]
        except (ValueError, KeyError, IndexError):
            raise Failure('no JSON from ansible:\n' + done.stdout + done.stderr)

    def offsets(self):
        return {u: s.log_size() for u, s in self.sims.items()}

    def traffic(self, since, unit):
        return self.sims[unit].traffic_since(since[unit])

    def received(self, since, unit):
        """What the unit received since `since`, as one stream (plcsim
        logs each read on a line of its own, every byte below 0x20 as <XX>)."""
        return ''.join(line[len('plcsim <- '):] for line in self.traffic(since, unit).split('\n')
                       if line.startswith('plcsim <- '))

    def stopped(self, since, unit):
        """Whether the unit received the stop frame since `since`."""
        return STOP_FRAME in self.received(since, unit)

    def rows(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as record:
            return [json.loads(line) for line in record if line.strip()]

    def fact(self, unit):
        """The unit's cached fact flashupdate (None when it has none)."""
        path = os.path.join(self.work, 'plant', 'facts', unit)
        if not os.path.exists(path):
            return None
        with open(path) as facts:
            return json.load(facts).get('flashupdate')

    def task_results(self, output, unit):
        """The unit's results of the playbook's tasks (JSON callback)."""
        return [task['hosts'][unit] for play in output['plays'] for task in play['tasks']
                if unit in task['hosts']]

    def stop(self):
        self.ser2net.stop()
        for sim in self.sims.values():
            sim.stop()

    def show_logs(self):
        # A failed unit's own words first: the record's row says why it failed.
        for row in self.rows():
            if row.get('kind') not in ('written', 'unchanged', 'check'):
                print('--- record row of %s: %s' % (row.get('unit'), json.dumps(row)))
        for unit, sim in self.sims.items():
            print('--- the end of %s\'s plcsim log:\n%s'
                  % (unit, sim.traffic_since(max(0, sim.log_size() - 1500))))
