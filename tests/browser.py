"""Drive Debian's headless Chromium over the DevTools protocol, stdlib only.

The browser is started with --remote-debugging-pipe: it reads protocol
messages (JSON, each ended by a NUL byte) from its fd 3 and writes its replies
and events to its fd 4.  A thread reads fd 4 all the time, so that events
that come while we wait for a reply (requests, load events) are never lost.

    with Browser() as b:
        b.open("file:///tmp/page/index.html")
        b.eval("document.title")
        b.click("a#next")          # a real mouse click; waits for the navigation
        b.url(), b.requests()
        b.screenshot("/tmp/page.png")

Run this file to check it against the machine's Chromium.
"""

import atexit
import base64
import collections
import fcntl
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")

# Options that keep the browser's own traffic (updates, sync, metrics, safe
# browsing, field trials...) out of the way, so that what the page session
# records is the page's doing, and that keep rendering steady in headless.
QUIET_OPTIONS = [
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-default-apps",
    "--disable-extensions",
    "--disable-domain-reliability",
    "--disable-client-side-phishing-detection",
    "--safebrowsing-disable-auto-update",
    "--disable-field-trial-config",
    "--no-pings",
    "--metrics-recording-only",  # metrics stay local, never reported
    "--disable-breakpad",
    "--disable-crash-reporter",
    "--no-service-autorun",
    "--password-store=basic",
    "--disable-features=Translate,OptimizationHints,MediaRouter,"
    "DialMediaRouteProvider,AutofillServerCommunication,"
    "CertificateTransparencyComponentUpdater,InterestFeedContentSuggestions,"
    "PrivacySandboxSettings4,AcceptCHFrame,NetworkTimeServiceQuerying",
    # Two that no option turns off: the account list fetched from Google
    # whenever a profile's network comes up, and on-demand component
    # updates.  Port 9 is on Chromium's list of unsafe ports, so these are
    # refused inside the browser and never reach the network.
    "--gaia-url=http://127.0.0.1:9/",
    "--component-updater=url-source=http://127.0.0.1:9/",
    "--media-router=0",
    # A hidden or idle page would get its timers and frames throttled, and a
    # wait for requestAnimationFrame could then stall.
    "--disable-background-timer-throttling",
    "--disable-renderer-backgrounding",
    "--disable-backgrounding-occluded-windows",
    "--disable-ipc-flooding-protection",
    "--disable-hang-monitor",
    "--mute-audio",
    "--hide-scrollbars",
    "--force-color-profile=srgb",
    # Debian's launcher means to add this when /dev/shm is small, but its
    # test of the free space is broken; a container's /dev/shm is often 64 MB.
    "--disable-dev-shm-usage",
]

# Waits for two frames: layout, scrolling and a resize have then been painted.
TWO_FRAMES = "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))"


class BrowserError(Exception):
    pass


class Browser:
    def __init__(self, width=1400, height=900, timeout=30):
        self.width, self.height, self.timeout = width, height, timeout
        self._cond = threading.Condition()
        self._write_lock = threading.Lock()
        self._next_id = 0
        self._replies = {}
        self._events = []  # (method, params, sessionId), in arrival order
        self._recent = collections.deque(maxlen=12)  # for error messages
        self._requests = []
        self._sessions = set()  # the page's session and those attached under it
        self._session = None
        self._dead = False
        self._closed = False
        self._proc = None
        self._to_browser = self._from_browser = None
        self._dir = tempfile.mkdtemp(prefix="browser-")
        self._log_path = os.path.join(self._dir, "chromium.log")
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        atexit.register(self.close)  # a caller that forgot close() leaves no browser

    # ---- start and stop -------------------------------------------------

    def _start(self):
        cmd_r, cmd_w = os.pipe()
        ev_r, ev_w = os.pipe()
        # The child needs the pipes on fds 3 and 4 exactly.  Copies at 10 and
        # up cannot collide with 3 or 4 when bash moves them there (a
        # preexec_fn would do the same but is unsafe with threads running).
        hi_r = fcntl.fcntl(cmd_r, fcntl.F_DUPFD_CLOEXEC, 10)
        hi_w = fcntl.fcntl(ev_w, fcntl.F_DUPFD_CLOEXEC, 10)
        os.close(cmd_r)
        os.close(ev_w)
        self._to_browser, self._from_browser = cmd_w, ev_r
        home = os.path.join(self._dir, "home")  # keeps ~/.pki, ~/.cache off the real home
        os.mkdir(home)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, XDG_CACHE_HOME=home)
        args = [
            "--headless=new",
            "--no-sandbox",  # we run as root: the sandbox refuses to start
            "--disable-gpu",
            "--no-first-run",
            "--no-default-browser-check",
            "--user-data-dir=" + os.path.join(self._dir, "profile"),
            "--window-size=%d,%d" % (self.width, self.height),
            *QUIET_OPTIONS,
            "--remote-debugging-pipe",
            "about:blank",
        ]
        script = 'exec "$@" 3<&%d 4>&%d %d<&- %d>&-' % (hi_r, hi_w, hi_r, hi_w)
        with open(self._log_path, "wb") as log:
            try:
                # A session of its own: close() kills the whole group, the
                # renderer and zygote processes with the browser.
                self._proc = subprocess.Popen(
                    ["/bin/bash", "-c", script, "browser", CHROMIUM, *args],
                    pass_fds=(hi_r, hi_w), stdin=subprocess.DEVNULL,
                    stdout=log, stderr=subprocess.STDOUT,
                    start_new_session=True, env=env)
            finally:
                os.close(hi_r)
                os.close(hi_w)
        threading.Thread(target=self._read, name="browser-reader", daemon=True).start()

        target = self._call("Target.createTarget", {"url": "about:blank"}, session=None)
        attached = self._call("Target.attachToTarget",
                              {"targetId": target["targetId"], "flatten": True}, session=None)
        self._session = attached["sessionId"]
        with self._cond:
            self._sessions.add(self._session)
        for method in ("Page.enable", "Runtime.enable", "Network.enable"):
            self._call(method)
        # Workers and out-of-process frames have sessions of their own; they
        # are attached paused, so their requests are recorded from the start.
        self._call("Target.setAutoAttach",
                   {"autoAttach": True, "waitForDebuggerOnStart": True, "flatten": True})
        self._set_viewport(self.width, self.height)
        self._frame_id = self._call("Page.getFrameTree")["frameTree"]["frame"]["id"]

    def close(self):
        if self._closed:
            return
        self._closed = True
        atexit.unregister(self.close)
        proc = self._proc
        if proc is not None:
            if proc.poll() is None and not self._dead:
                try:
                    self._call("Browser.close", session=None, timeout=5)
                except BrowserError:
                    pass
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                pass
            # Whatever is left of the group (also after a clean exit, a
            # renderer may linger) goes now.
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()
        for fd in (self._to_browser, self._from_browser):
            if fd is not None:
                try:
                    os.close(fd)
                except OSError:
                    pass
        self._to_browser = self._from_browser = None
        shutil.rmtree(self._dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ---- the pipe ---------------------------------------------------------

    def _read(self):
        buf = b""
        try:
            while True:
                try:
                    chunk = os.read(self._from_browser, 1 << 20)
                except (OSError, TypeError):
                    return
                if not chunk:
                    return
                buf += chunk
                *messages, buf = buf.split(b"\0")
                if messages:
                    with self._cond:
                        for raw in messages:
                            self._handle(json.loads(raw))
                        self._cond.notify_all()
        finally:
            # However reading ends, waiters hear of it at once.
            with self._cond:
                self._dead = True
                self._cond.notify_all()

    def _handle(self, msg):
        # Runs in the reader thread with self._cond held.
        if "id" in msg:
            self._replies[msg["id"]] = msg
            return
        method, params, session = msg.get("method"), msg.get("params", {}), msg.get("sessionId")
        self._events.append((method, params, session))
        self._recent.append("%s %s" % (method, json.dumps(params)[:300]))
        if session not in self._sessions:
            return
        if method == "Network.requestWillBeSent":
            # An error page (file missing, host unreachable) loads its own
            # data: images; they are the browser's, not the page's.
            if not params.get("documentURL", "").startswith("chrome-error:"):
                self._requests.append(params["request"]["url"])
        elif method == "Target.attachedToTarget":
            # Nobody waits for these replies; the child runs once its
            # requests are being recorded.
            child = params["sessionId"]
            self._sessions.add(child)
            try:
                self._send("Network.enable", {}, child)
                self._send("Target.setAutoAttach",
                           {"autoAttach": True, "waitForDebuggerOnStart": True, "flatten": True}, child)
                self._send("Runtime.runIfWaitingForDebugger", {}, child)
            except BrowserError:
                pass  # the browser is gone; the waiters hear of it

    def _send(self, method, params, session):
        with self._write_lock:
            self._next_id += 1
            ident = self._next_id
            msg = {"id": ident, "method": method, "params": params}
            if session:
                msg["sessionId"] = session
            data = json.dumps(msg).encode() + b"\0"
            try:
                while data:
                    data = data[os.write(self._to_browser, data):]
            except (OSError, TypeError) as e:
                raise BrowserError("cannot send %s: the browser is gone (%s)%s"
                                   % (method, e, self._tail())) from None
        return ident

    def _call(self, method, params=None, session=True, timeout=None):
        """Sends a command and returns its result; events keep being recorded."""
        ident = self._send(method, params or {}, self._session if session is True else session)
        reply = self._wait(lambda: self._replies.pop(ident, None), "the reply to " + method, timeout)
        if "error" in reply:
            raise BrowserError("%s failed: %s" % (method, reply["error"].get("message", reply["error"])))
        return reply.get("result", {})

    def _wait(self, ready, what, timeout=None):
        """Waits until ready() (called with the lock held) gives something."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        with self._cond:
            while True:
                value = ready()
                if value:
                    return value
                if self._dead:
                    raise BrowserError("the browser exited while waiting for %s%s"
                                       % (what, self._tail()))
                left = deadline - time.monotonic()
                if left <= 0:
                    raise BrowserError("timed out after %gs waiting for %s%s"
                                       % (self.timeout if timeout is None else timeout,
                                          what, self._tail()))
                self._cond.wait(left)

    def _tail(self):
        recent = "\n  ".join(self._recent) or "(none)"
        try:
            with open(self._log_path, "rb") as f:
                f.seek(0, os.SEEK_END)
                f.seek(max(0, f.tell() - 1500))
                log = f.read().decode(errors="replace")
        except OSError:
            log = "(no log)"
        return "\nlast events:\n  %s\nchromium's output ends:\n%s" % (recent, log)

    # ---- navigation -------------------------------------------------------

    def _navigation_done(self, mark):
        """A check for _wait: has the main frame navigated since event number mark?

        Either a new document: frameNavigated for the main frame, then its load
        event (or the frame stopping loading); or a same-document navigation
        (a fragment, pushState): navigatedWithinDocument, which is all there is.
        """
        def check():
            new_document = None
            for method, params, session in self._events[mark:]:
                if session != self._session:
                    continue
                if method == "Page.frameNavigated" and "parentId" not in params["frame"]:
                    new_document = params["frame"]
                    self._frame_id = new_document["id"]
                elif method == "Page.navigatedWithinDocument" and params["frameId"] == self._frame_id:
                    return params
                elif new_document and (method == "Page.loadEventFired" or (
                        method == "Page.frameStoppedLoading" and params["frameId"] == self._frame_id)):
                    return new_document
            return None
        return check

    def _wait_navigation(self, mark, what):
        done = self._wait(self._navigation_done(mark), what)
        if done.get("unreachableUrl"):
            raise BrowserError("%s ended on an error page: %s cannot be loaded%s"
                               % (what, done["unreachableUrl"], self._tail()))

    def _mark(self):
        with self._cond:
            return len(self._events)

    def open(self, url):
        mark = self._mark()
        result = self._call("Page.navigate", {"url": url})
        if result.get("errorText"):
            raise BrowserError("cannot open %s: %s" % (url, result["errorText"]))
        self._wait_navigation(mark, "the page %s to load" % url)

    def eval(self, expression):
        result = self._call("Runtime.evaluate", {
            "expression": expression, "returnByValue": True, "awaitPromise": True})
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise BrowserError("script failed: %s\n  in: %s" % (text, expression[:500]))
        value = result["result"]
        if "unserializableValue" in value:  # NaN, Infinity, -0, 12n
            raw = value["unserializableValue"]
            return int(raw[:-1]) if raw.endswith("n") else float(raw)
        return value.get("value")  # undefined comes back as None

    def click(self, selector, wait=True):
        """Clicks the element's centre with the mouse, as a person would.

        Refuses an element that has no box on screen or whose centre is
        covered by another element: the click would not reach it.  With wait,
        returns once the navigation the click starts has finished.
        """
        where = self.eval("""(async () => {
            const el = document.querySelector(%s);
            if (!el) return 'matches no element';
            el.scrollIntoView({block: 'center', inline: 'center', behavior: 'instant'});
            await %s;
            for (const r of el.getClientRects()) {  // the first line of a wrapped link
                const left = Math.max(r.left, 0), right = Math.min(r.right, innerWidth);
                const top = Math.max(r.top, 0), bottom = Math.min(r.bottom, innerHeight);
                if (right <= left || bottom <= top) continue;
                const x = (left + right) / 2, y = (top + bottom) / 2;
                const hit = document.elementFromPoint(x, y);
                if (hit && (hit === el || el.contains(hit))) return [x, y];
                return 'is covered at its centre (' + x + ', ' + y + ') by '
                       + (hit ? hit.outerHTML.slice(0, 200) : 'nothing');
            }
            return 'has no visible box';
        })()""" % (json.dumps(selector), TWO_FRAMES))
        if isinstance(where, str):
            raise BrowserError("cannot click %s: it %s" % (selector, where))
        x, y = where
        self._call("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": x, "y": y})
        mark = self._mark()
        for kind, buttons in (("mousePressed", 1), ("mouseReleased", 0)):
            self._call("Input.dispatchMouseEvent", {
                "type": kind, "x": x, "y": y, "button": "left", "buttons": buttons, "clickCount": 1})
        if wait:
            self._wait_navigation(mark, "the navigation started by clicking %s" % selector)

    def url(self):
        return self.eval("location.href")

    def requests(self):
        with self._cond:
            return list(self._requests)

    # ---- pictures ---------------------------------------------------------

    def _set_viewport(self, width, height):
        self._call("Emulation.setDeviceMetricsOverride",
                   {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

    def screenshot(self, path, full_page=True):
        if full_page:
            width, height = self.eval("""[
                Math.max(innerWidth, document.documentElement.scrollWidth, document.body ? document.body.scrollWidth : 0),
                Math.max(innerHeight, document.documentElement.scrollHeight, document.body ? document.body.scrollHeight : 0)]""")
            self._set_viewport(width, height)
        try:
            self.eval(TWO_FRAMES)
            data = self._call("Page.captureScreenshot", {"format": "png"})["data"]
        finally:
            if full_page:
                self._set_viewport(self.width, self.height)
                self.eval(TWO_FRAMES)
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))


if __name__ == "__main__":
    import pathlib
    import struct

    started = time.monotonic()
    with tempfile.TemporaryDirectory() as tmp:
        site = pathlib.Path(tmp)
        # Both links sit below the fold: a click that does not scroll first
        # lands on nothing, and its wait runs out.
        (site / "a.html").write_text("""<!doctype html><title>A</title>
<h1 id="top">Hello from A</h1>
<div style="height: 3000px"></div>
<p><a id="frag" href="#top">back to the top</a></p>
<div style="height: 3000px"></div>
<p><a id="next" href="b.html">on to B</a></p>
<p id="end">end</p>""")
        (site / "b.html").write_text("<!doctype html><title>B</title><p>This is B</p>")
        a, b = (site / "a.html").as_uri(), (site / "b.html").as_uri()
        with Browser() as br:
            startup = time.monotonic() - started
            pgid = br._proc.pid
            br.open(a)
            assert br.eval("document.querySelector('h1').innerText") == "Hello from A"
            assert br.eval("Promise.resolve(6 * 7)") == 42
            try:
                br.eval("no_such_name")
                raise AssertionError("a failing script raised nothing")
            except BrowserError as e:
                assert "no_such_name" in str(e), e

            br.click("#frag")
            assert br.url() == a + "#top", br.url()
            top = "document.getElementById('top').getBoundingClientRect().top"
            assert abs(br.eval(top)) < 1, br.eval(top)  # scrolled back up to it
            br.click("#next")
            assert br.url() == b, br.url()
            assert br.eval("document.body.innerText") == "This is B"

            # A click that starts no navigation must end in a bounded wait.
            br.open(a)
            br.timeout = 1
            t = time.monotonic()
            try:
                br.click("#end")
                raise AssertionError("a click that navigates nowhere did not time out")
            except BrowserError as e:
                assert "timed out" in str(e) and time.monotonic() - t < 3, e
            br.timeout = 30
            # Nor may a click silently land on whatever covers the link.
            br.eval("document.body.insertAdjacentHTML('beforeend',"
                    " '<div style=\"position: fixed; inset: 0\"></div>')")
            try:
                br.click("#next")
                raise AssertionError("a click on a covered link went through")
            except BrowserError as e:
                assert "covered" in str(e), e
            assert br.url() == a, br.url()

            reqs = br.requests()
            assert reqs.count(a) == 2 and reqs.count(b) == 1, reqs
            assert all(u.startswith("file://") for u in reqs), reqs

            shot = site / "a.png"
            br.screenshot(str(shot))
            png = shot.read_bytes()
            assert png[:8] == b"\x89PNG\r\n\x1a\n"
            w, h = struct.unpack(">II", png[16:24])
            assert (w, h) == (1400, br.eval("document.documentElement.scrollHeight")), (w, h)
            assert h > 6000, h
            assert br.eval("innerHeight") == 900  # the viewport is back
            br.screenshot(str(shot), full_page=False)
            assert struct.unpack(">II", shot.read_bytes()[16:24]) == (1400, 900)
        # Killed processes that init has not reaped yet are zombies: harmless.
        left = []
        for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
            try:
                fields = stat.read_text().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[2]) == pgid and fields[0] != "Z":
                left.append(stat.parent.name)
        assert not left, "chromium processes left after close(): %s" % left
    print("start-up %.2fs, all %.2fs" % (startup, time.monotonic() - started))
    print("ok")
