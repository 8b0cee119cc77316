"""A headless Chromium driven over the DevTools protocol (a websocket to
--remote-debugging-port), for the tests of the HTML page: open a page,
evaluate expressions in it, take screenshots.

Debian's chromium and python3-websocket; `chromium_or_skip()` skips a test
when either is missing. The browser gets a fresh profile, no network
services of its own (no QUIC, sync, component updates or background
requests), software WebGL, and --no-sandbox only when running as root,
where Chromium's sandbox cannot start."""

from __future__ import annotations

import base64
import itertools
import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import time
import urllib.request

import pytest

CHROMIUM_NAMES = ("chromium", "chromium-browser")


def chromium_or_skip() -> str:
    """The browser's path, or a skip of the calling test."""
    for name in CHROMIUM_NAMES:
        path = shutil.which(name)
        if path:
            break
    else:
        pytest.skip("chromium is not installed (Debian: chromium)")
    try:
        import websocket  # noqa: F401
    except ImportError:
        pytest.skip("python3-websocket is not installed")
    return path


class Browser:
    """One headless Chromium and the websocket of its first page."""

    def __init__(self, executable: str, width: int = 1200, height: int = 800,
                 timeout: float = 30.0):
        import websocket

        self._profile = tempfile.mkdtemp(prefix="tolvanex-chromium-")
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-default-apps", "--mute-audio",
                 "--enable-unsafe-swiftshader", f"--window-size={width},{height}",
                 f"--user-data-dir={self._profile}", "--remote-debugging-address=127.0.0.1",
                 "--remote-debugging-port=0"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        self._log = open(pathlib.Path(self._profile) / "stderr.log", "wb")
        # The browser is not ours to sanitize: the host tests of a sanitizer
        # build preload its runtime, which Chromium's own allocator refuses.
        env = {k: v for k, v in os.environ.items()
               if k != "LD_PRELOAD" and not k.endswith("SAN_OPTIONS")}
        self.process = subprocess.Popen([executable, *flags, "about:blank"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=self._log)
        self._ids = itertools.count(1)
        self.events: list[dict] = []  # what the page reported between commands
        try:
            port = self._port(timeout)
            page = self._page_socket(port, timeout)
            self.socket = websocket.create_connection(page, timeout=timeout,
                                                      suppress_origin=True)
        except BaseException:
            self.close()
            raise

    def _port(self, timeout: float) -> int:
        # Chromium writes the port it chose to this file once it listens.
        marker = pathlib.Path(self._profile) / "DevToolsActivePort"
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"chromium exited with status {self.process.returncode}: "
                                   f"{self.log()[-2000:]}")
            if marker.is_file():
                lines = marker.read_text().split()
                if lines:
                    return int(lines[0])
            time.sleep(0.05)
        raise TimeoutError("chromium did not open its DevTools port")

    def _page_socket(self, port: int, timeout: float) -> str:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list",
                                        timeout=timeout) as answer:
                targets = json.load(answer)
            pages = [t for t in targets if t.get("type") == "page"]
            if pages:
                return pages[0]["webSocketDebuggerUrl"]
            time.sleep(0.05)
        raise TimeoutError("chromium opened no page")

    def log(self) -> str:
        self._log.flush()
        return (pathlib.Path(self._profile) / "stderr.log").read_text(errors="replace")

    def call(self, method: str, **params) -> dict:
        """One DevTools command; its result (events meanwhile go to
        `events`)."""
        ident = next(self._ids)
        self.socket.send(json.dumps({"id": ident, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if "method" in message:
                self.events.append(message)
            elif message.get("id") == ident:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})

    def open(self, url: str) -> None:
        self.call("Page.enable")
        self.call("Network.enable")
        self.call("Page.navigate", url=url)

    def requested(self) -> list[str]:
        """The URLs the page has asked for so far."""
        return [e["params"]["request"]["url"] for e in self.events
                if e["method"] == "Network.requestWillBeSent"]

    def evaluate(self, expression: str):
        """The value of a JavaScript expression in the page."""
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, expression: str, timeout: float = 30.0, step: float = 0.1):
        """Polls until the expression is truthy; its value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise TimeoutError(f"waited {timeout} s for {expression}")
            time.sleep(step)

    def screenshot(self, path: pathlib.Path) -> pathlib.Path:
        shot = self.call("Page.captureScreenshot", format="png")
        path.write_bytes(base64.b64decode(shot["data"]))
        return path

    def close(self) -> None:
        socket = getattr(self, "socket", None)
        if socket is not None:
            socket.close()
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._log.close()
        # Helpers of the browser (its crash reporter) may still be writing
        # into the profile for a moment after it exits.
        for _ in range(50):
            shutil.rmtree(self._profile, ignore_errors=True)
            if not os.path.exists(self._profile):
                break
            time.sleep(0.1)

    def __enter__(self) -> "Browser":
        return self

    def __exit__(self, *exc) -> None:
        self.close()
