"""An Avahi daemon of the test's own on a private system bus, confined to the loopback interface,
so that an advertisement can be looked up without anything leaving the machine."""

import os
import shutil
import subprocess
import tempfile
import time

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=%s</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/>
<allow receive_sender="*"/></policy></busconfig>
"""
# Only the loopback interface, nothing published but the service: nothing leaves the machine.
AVAHI_CONFIG = """[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-addresses=yes
publish-hinfo=no
publish-workstation=no
"""

INSTALLED = bool(shutil.which("dbus-daemon") and shutil.which("avahi-daemon")
                 and shutil.which("avahi-browse"))
NOT_INSTALLED = "dbus-daemon, avahi-daemon or avahi-browse is not installed"


class CannotRun(Exception):
    """The daemon cannot run confined to loopback here (the reason is the message)."""


class PrivateAvahi:
    """`env` names the private bus for the programs that are to use it."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="ostrel-avahi-")
        self.bus = self.avahi = None
        bus_path = os.path.join(self.dir.name, "bus")
        config = os.path.join(self.dir.name, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG % bus_path)
        self.bus = subprocess.Popen(["dbus-daemon", "--config-file", config, "--nofork"])
        self.env = {"DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + bus_path}
        deadline = time.monotonic() + 5
        while not os.path.exists(bus_path) and time.monotonic() < deadline:
            time.sleep(0.02)
        avahi_config = os.path.join(self.dir.name, "avahi.conf")
        with open(avahi_config, "w") as f:
            f.write(AVAHI_CONFIG)
        self.avahi = subprocess.Popen(
            ["avahi-daemon", "-f", avahi_config, "--no-drop-root", "--no-chroot", "--no-rlimits"],
            env=dict(os.environ, **self.env), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        log = b""
        while b"Server startup complete" not in log:
            line = self.avahi.stdout.readline()
            if not line:
                self.close()
                raise CannotRun("avahi-daemon cannot run confined to loopback here:\n" +
                                log.decode(errors="replace"))
            log += line
            if b"relevant interface" in line and b"lo." not in line:
                self.close()
                raise AssertionError("avahi-daemon uses an interface beyond loopback")

    def browse(self, service_type="_blackmagic._tcp"):
        """The resolved services of that type, each the fields of avahi-browse's parsable line."""
        found = subprocess.run(["avahi-browse", "-rpt", service_type],
                               env=dict(os.environ, **self.env), capture_output=True,
                               timeout=20).stdout.decode()
        return [line.split(";") for line in found.splitlines() if line.startswith("=")]

    def close(self):
        for process in (self.avahi, self.bus):
            if process and process.poll() is None:
                process.terminate()
                process.wait(10)
        if self.avahi:
            self.avahi.stdout.close()
        self.dir.cleanup()
