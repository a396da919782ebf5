"""An OpenSSH server on a loopback port for the bench's fetches over SSH, set up as the tests'
own (tests/support/sshd_server.cpp): its own host key, one client key, no PAM, an empty home
for the sessions. Both clients log in with the client key: ours finds it as $HOME/.ssh/id_ed25519
and the git command line is given it through GIT_SSH_COMMAND; both record the host key in the
same known_hosts file on first contact."""
import os
import pwd
import socket
import subprocess
import time


def _key(path):
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "bench", "-f", path],
                   check=True, stdin=subprocess.DEVNULL)


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class LoopbackSshd:
    def __init__(self, folder, home):
        """`folder` holds the server's files; `home` is the clients' $HOME."""
        self.user = pwd.getpwuid(os.getuid()).pw_name
        os.makedirs(folder, exist_ok=True)
        os.makedirs("/run/sshd", exist_ok=True)
        host_key = os.path.join(folder, "host_key")
        client_key = os.path.join(folder, "client_key")
        _key(host_key)
        _key(client_key)
        with open(client_key + ".pub") as source, \
                open(os.path.join(folder, "authorized_keys"), "w") as target:
            target.write(source.read())
        session_home = os.path.join(folder, "home")
        os.makedirs(session_home, exist_ok=True)
        ssh_dir = os.path.join(home, ".ssh")
        os.makedirs(ssh_dir, mode=0o700, exist_ok=True)
        self.client_key = os.path.join(ssh_dir, "id_ed25519")
        with open(client_key) as source:
            key = source.read()
        with open(os.open(self.client_key, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600),
                  "w") as target:
            target.write(key)
        self.known_hosts = os.path.join(ssh_dir, "known_hosts")
        self.proc = None
        for _ in range(5):
            self.port = _free_port()
            config = os.path.join(folder, "sshd_config")
            with open(config, "w") as f:
                f.write("Port %d\nListenAddress 127.0.0.1\nHostKey %s\nAuthorizedKeysFile %s\n"
                        "PidFile %s\nStrictModes no\nUsePAM no\nPermitRootLogin yes\n"
                        "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                        "LogLevel ERROR\nSetEnv HOME=%s SHLVL=1\nPermitUserRC no\n"
                        % (self.port, host_key, os.path.join(folder, "authorized_keys"),
                           os.path.join(folder, "sshd.pid"), session_home))
            self.proc = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", config],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
            if self._answers():
                return
            self.stop()
        raise RuntimeError("sshd did not start")

    def _answers(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.proc.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                time.sleep(0.05)
        return False

    def url(self, absolute_path):
        return "ssh://%s@127.0.0.1:%d%s" % (self.user, self.port, absolute_path)

    def git_ssh_command(self):
        """What the git command line runs to reach the server (OpenSSH reads the passwd home,
        not $HOME, so the key and the known hosts are named)."""
        return ("ssh -i %s -o UserKnownHostsFile=%s -o StrictHostKeyChecking=accept-new "
                "-o BatchMode=yes -o IdentitiesOnly=yes" % (self.client_key, self.known_hosts))

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
