"""The content servers that the deployment's tests and the load test run on
loopback, each in a folder of its own that it removes when stopped:

  Nginx(site, web=None, tls=False,  nginx with docs/deploy's configuration,
        request_log=False)          as the current user, its pid, logs and
                                    temporary files under its own prefix;
                                    with request_log, .requests() reads its
                                    line per request as `quandelle serve`
                                    prints them
  Serve(site, web=None)             `quandelle serve --root site`
  Throttle(port, rate)              a TCP relay to 127.0.0.1:port that sends
                                    the server's bytes at `rate` bytes a
                                    second per connection

Each has .url (the base address, "http://127.0.0.1:PORT/pellowa/jsp/"),
.port and .stop(), and is a context manager. Nginx with tls=True also has
.tls_url and .ca (the test certificate, made with openssl, to trust).

publish(binary, site) publishes the demo book to a site with `quandelle
publish`.
"""
import asyncio
import collections
import hashlib
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAKE_CONFIG = os.path.join(ROOT, "docs", "deploy", "make-config")
BASE = "/pellowa/jsp/"


def child_env():
    """The environment without proxies, which loopback must not go through."""
    env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "https_proxy", "all_proxy")}
    env["NO_PROXY"] = env["no_proxy"] = "127.0.0.1,localhost"
    return env


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, what, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.02)
    raise RuntimeError("%s did not listen on port %d within %d s" % (what, port, timeout))


class _Stoppable:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Nginx(_Stoppable):
    # The access log of the tests that read the requests: a line each as
    # soon as it is answered (no buffer), "-" standing for no Range header.
    REQUEST_LOG = "log_format requests '$request_method $uri $http_range -> $status';\n  access_log %s requests;"

    def __init__(self, site, web=None, tls=False, workers="2", request_log=False):
        if shutil.which("nginx") is None:
            raise RuntimeError("no nginx: scripts/install-deps installs it")
        self.folder = tempfile.mkdtemp(prefix="quandelle-nginx-")
        self.prefix = os.path.join(self.folder, "prefix")
        self.ca = None
        self._requests, self._partial = None, ""
        extra = []
        if tls:
            self.ca = os.path.join(self.folder, "cert.pem")
            key = os.path.join(self.folder, "key.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                            "-keyout", key, "-out", self.ca], check=True, capture_output=True)
            extra += ["--cert", self.ca, "--key", key]
        if web:
            extra += ["--web", web]
        # A port found free may be taken before nginx binds it: a few tries.
        for attempt in range(5):
            self.port = free_port()
            ports = ["--port", str(self.port)]
            if tls:
                self.tls_port = free_port()
                ports += ["--tls-port", str(self.tls_port)]
            subprocess.run([MAKE_CONFIG, "--prefix", self.prefix, "--root", site,
                            "--workers", str(workers)] + ports + extra, check=True, stdout=subprocess.DEVNULL)
            if request_log:
                self._log_requests()
            self.log = open(os.path.join(self.folder, "nginx.out"), "wb")
            self.process = subprocess.Popen(["nginx", "-p", self.prefix, "-c", os.path.join(self.prefix, "nginx.conf"),
                                             "-g", "daemon off;"], stdout=self.log, stderr=subprocess.STDOUT)
            if wait_for_port(self.port, self.process, "nginx") and (
                    not tls or wait_for_port(self.tls_port, self.process, "nginx")):
                break
            self.log.close()
            if attempt == 4:
                raise RuntimeError("nginx did not start: " + self.errors())
        self.url = "http://127.0.0.1:%d%s" % (self.port, BASE)
        self.tls_url = "https://127.0.0.1:%d%s" % (self.tls_port, BASE) if tls else None

    def _log_requests(self):
        config = os.path.join(self.prefix, "nginx.conf")
        with open(config) as f:
            text = f.read()
        self.request_log = os.path.join(self.prefix, "logs", "requests.log")
        text, count = re.subn(r"^  access_log [^;]*;", lambda _: self.REQUEST_LOG % self.request_log, text,
                              count=1, flags=re.M)
        if count != 1:
            raise RuntimeError("no access_log in " + config)
        with open(config, "w") as f:
            f.write(text)

    def requests(self):
        """The requests answered since the last call, each as `quandelle
        serve` logs it: "METHOD PATH[ RANGE] -> STATUS"."""
        if self._requests is None:
            if not os.path.exists(self.request_log):
                return []
            self._requests = open(self.request_log, errors="replace")
        text = self._partial + self._requests.read()
        *lines, self._partial = text.split("\n")
        return [line.replace(" - -> ", " -> ", 1) for line in lines]

    def errors(self):
        """What nginx wrote to its error log and its output."""
        text = ""
        for name in (os.path.join(self.prefix, "logs", "error.log"), os.path.join(self.folder, "nginx.out")):
            if os.path.exists(name):
                with open(name, errors="replace") as f:
                    text += f.read()
        return text

    def pids(self):
        """The master's pid and its workers'."""
        pids = [self.process.pid]
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        if int(f.read().rsplit(")", 1)[1].split()[1]) == self.process.pid:
                            pids.append(int(entry))
                except (OSError, ValueError, IndexError):
                    pass
        return pids

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()  # nginx's fast shutdown
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        if self._requests:
            self._requests.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class Serve(_Stoppable):
    def __init__(self, site, web=None, binary=None):
        binary = binary or os.path.join(ROOT, "build", "quandelle")
        command = [binary, "serve", "--root", site, "--port", "0", "--quiet"]
        if web:
            command += ["--web", web]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=child_env(),
                                        text=True)
        line = self.process.stdout.readline()
        if not line.startswith("serving "):
            raise RuntimeError("quandelle serve did not start: " + line + self.process.stderr.read())
        self.url = line.split(" at ", 1)[1].strip()
        self.port = int(self.url.split(":")[2].split("/")[0])
        # Its log (a line for each refusal) is read away so that it never
        # blocks on a full pipe; the last lines are kept.
        self.lines = collections.deque(maxlen=50)
        for stream in (self.process.stdout, self.process.stderr):
            threading.Thread(target=self.lines.extend, args=(stream,), daemon=True).start()

    def pids(self):
        return [self.process.pid]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)


class Throttle(_Stoppable):
    """Relays connections to 127.0.0.1:port, the server's bytes at `rate`
    bytes a second on each; .sent counts the server's bytes relayed."""

    def __init__(self, port, rate):
        self.target, self.rate, self.sent = port, rate, 0
        self.loop = asyncio.new_event_loop()
        ready = threading.Event()
        self.thread = threading.Thread(target=self._run, args=(ready,), daemon=True)
        self.thread.start()
        ready.wait()

    def _run(self, ready):
        asyncio.set_event_loop(self.loop)
        self.server = self.loop.run_until_complete(asyncio.start_server(self._relay, "127.0.0.1", 0))
        self.port = self.server.sockets[0].getsockname()[1]
        ready.set()
        self.loop.run_forever()

    async def _pipe(self, reader, writer, limited):
        start, moved = time.monotonic(), 0
        try:
            while data := await reader.read(16384):
                writer.write(data)
                await writer.drain()
                if limited:
                    self.sent += len(data)
                    moved += len(data)
                    ahead = moved / self.rate - (time.monotonic() - start)
                    if ahead > 0:
                        await asyncio.sleep(ahead)
        except (ConnectionError, OSError):
            pass
        finally:
            writer.close()

    async def _relay(self, client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", self.target)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(self._pipe(client_reader, server_writer, False),
                             self._pipe(server_reader, client_writer, True))

    def stop(self):
        self.loop.call_soon_threadsafe(self.server.close)
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(timeout=5)


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(1 << 20), b""):
            digest.update(piece)
    return digest.hexdigest()


DEMO_BOOK = os.path.join(ROOT, "demo", "Data", "Datasets", "Akonglong")


def publish(binary, site, book=DEMO_BOOK, base_url=None):
    """`quandelle publish book --out site [--base-url base_url]`; its output."""
    command = [binary, "publish", book, "--out", site] + (["--base-url", base_url] if base_url else [])
    done = subprocess.run(command, capture_output=True, text=True, env=child_env())
    if done.returncode != 0:
        raise RuntimeError("quandelle publish failed: " + done.stdout + done.stderr)
    return done.stdout
