#!/usr/bin/python3
"""The soak run of scripts/soak: the sanitizer build of the viewer (its main window, offscreen)
signed in to the test peer at 1280 x 720 for a number of minutes, while the agent rekeys, the
server drops the socket, chat lines and clipboard texts go both ways and recordings are made.

It fails on memory growth after the warm-up, on any sanitizer report, on a picture that stays
frozen for more than 2 s while the agent sends frames, and on a viewer that dies. The figures go
to stdout and, as JSON, to the report file in the run's folder.

Every second goes into a rolling record: the picture's changes, the viewer's video counters along
the way (packets off the wire, frames into the frame mailbox, frames a screen took, the mailbox's
serial, the road), the peer's stream (frames and key frames sent, key frames asked for, the
longest gap between two sent frames), how long the viewer's main thread waited for a CPU, how idle
the run's cores were, and the viewer's diagnostic lines of that second. The record
from 10 s before to 10 s after every frozen picture goes into the figures and to the console; all
diagnostic lines go to viewer-diag.log and every second of the record to record.jsonl in the run's
folder."""

import collections

import argparse
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PEER = os.path.join(ROOT, "tests", "peer", "peer.py")

TICK = 0.25
RSS_EVERY = 30.0
CHAT_EVERY = 60.0
REKEY_EVERY = 5 * 60.0
DROP_EVERY = 10 * 60.0
DROP_OFFSET = -2 * 60.0  # drops at 8, 18, 28, ... minutes: apart from the rekeys and the chat
RECORD_EVERY = 15 * 60.0
RECORD_OFFSET = 2 * 60.0  # recordings start at 2, 17, 32, 47 minutes
RECORD_LENGTH = 2 * 60.0
FROZEN_LIMIT = 2.0
# The agent counts as sending once frames follow each other closer than this.
STREAM_GAP = 0.6
# Memory may settle for the first quarter of the run (at least 5 minutes): caches, the
# sanitizer's quarantine and the decoder's pools fill up.
WARM_UP_SHARE, WARM_UP_MIN = 0.25, 5 * 60.0
# Growth over the rest of the run above this (the larger of the two) fails it.
GROWTH_LIMIT_BYTES, GROWTH_LIMIT_SHARE = 32 << 20, 0.10
# The rolling record: seconds kept, and seconds dumped either side of a frozen picture.
RECORD_KEEP = 300
RECORD_AROUND = 10
# Diagnostic lines that tell the video's stages apart, kept in the record (the rest only in the file).
RECORD_TAGS = ("H264_", "VIDEO_PERF", "VIDEO|", "WEBRTC_VIDEO", "P2P", "E2EE", "SESSION", "keyframe")
SANITIZER_PATTERNS = re.compile(r"ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|SUMMARY: \w+Sanitizer")


class Failure(Exception):
    pass


class LineProcess:
    """A child with a line-based stdout read by a thread of its own."""

    def __init__(self, argv, env, stderr_path, name):
        self.name = name
        self.stderr_file = open(stderr_path, "wb")
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.stderr_file, cwd=ROOT)
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            try:
                self.lines.put(json.loads(raw))
            except ValueError:
                print(f"[{self.name}] {raw.decode(errors='replace').rstrip()}", file=sys.stderr)
        self.lines.put(None)

    def write(self, text):
        try:
            self.proc.stdin.write(text.encode() + b"\n")
            self.proc.stdin.flush()
        except (BrokenPipeError, ValueError):
            raise Failure(f"the {self.name} is gone (exit {self.proc.poll()})")

    def alive(self):
        return self.proc.poll() is None

    def finish(self, limit):
        try:
            self.proc.stdin.close()
        except (BrokenPipeError, ValueError):
            pass
        try:
            return self.proc.wait(limit)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None
        finally:
            self.stderr_file.close()


class Peer(LineProcess):
    def __init__(self, env, folder):
        super().__init__(["/usr/bin/python3", PEER, "serve", "--quiet", "--size", "1280x720",
                          "--state-dir", os.path.join(folder, "tls")], env,
                         os.path.join(folder, "peer.log"), "peer")
        self.ready = self.lines.get(timeout=60)
        if not self.ready or self.ready.get("event") != "ready":
            raise Failure(f"the peer did not start: {self.ready}")
        self.next_id = 0
        self.replies = {}

    def command(self, cmd, timeout=30.0, **args):
        self.next_id += 1
        wanted = self.next_id
        self.write(json.dumps({"id": wanted, "cmd": cmd, **args}))
        deadline = time.monotonic() + timeout
        while wanted not in self.replies:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"the peer did not answer {cmd} within {timeout:g} s")
            try:
                reply = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if reply is None:
                raise Failure(f"the peer exited (code {self.proc.poll()}) before answering {cmd}")
            self.replies[reply.get("id")] = reply
        reply = self.replies.pop(wanted)
        if not reply.get("ok"):
            raise Failure(f"peer {cmd}: {reply.get('error')}")
        return reply


class Soak:
    def __init__(self, minutes, driver_path, folder, scale=1.0):
        self.duration = minutes * 60.0
        self.scale = scale
        self.folder = folder
        self.driver_path = driver_path
        self.figures = {"minutes": minutes, "rss": [], "frozen": [], "events": [], "recordings": [],
                        "chat": {"sent": 0, "toAgent": 0, "toViewer": 0},
                        "clipboard": {"sent": 0, "toAgent": 0, "toViewer": 0}}
        self.failures = []
        self.status = {}
        self.picture_changed = None  # local time of the last change of the shown picture
        self.frames_sent = None
        self.frames_sent_at = None
        self.streaming_since = None
        self.frozen_since = None
        self.checks = []  # (due, fn)
        self.record_rows = collections.deque(maxlen=RECORD_KEEP)
        self.record_next = 1.0
        self.record_base = None  # the counters at the start of the current second
        self.picture_changes = 0
        self.second_lines = []
        self.peer_video = {}
        self.freeze_dumps = []  # (due, frozen entry)
        self.status_gap = 0  # the longest time between two of the viewer's status lines this second (ms)
        self.tick_gap = 0.0  # the longest time between two of the soak's own ticks this second (s)
        self.last_tick = None
        self.cpu_base = {}  # pid: (monotonic time, CPU seconds) at the start of the second
        self.wait_base = None  # the viewer's main thread: nanoseconds it waited on a run queue
        self.idle_base = None  # (monotonic time, idle ticks of the run's cores)
        self.cores = sorted(os.sched_getaffinity(0))

    # -- processes ----------------------------------------------------------------------

    def environment(self):
        env = dict(os.environ)
        home = os.path.join(self.folder, "home")
        runtime = os.path.join(self.folder, "runtime")
        for path in (home, runtime):
            os.makedirs(path, mode=0o700, exist_ok=True)
        supp = os.path.join(ROOT, "scripts", "lsan.supp")
        env.update({
            "HOME": home, "XDG_RUNTIME_DIR": runtime, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "QT_QPA_PLATFORM": "offscreen",
            # as ./test runs the GUI tests (see tests/CMakeLists.txt for the slow unwinder)
            "ASAN_OPTIONS": "detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:"
                            "check_initialization_order=1:fast_unwind_on_malloc=0:intercept_tls_get_addr=0",
            "LSAN_OPTIONS": f"suppressions={supp}:print_suppressions=0",
            "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
        })
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        return env

    def start(self):
        env = self.environment()
        self.peer = Peer(env, self.folder)
        env["PARLORVINE_SERVICE_URL"] = self.peer.ready["url"]
        env["PARLORVINE_EXTRA_CA"] = self.peer.ready["ca"]
        self.movies = os.path.join(self.folder, "movies")
        os.makedirs(self.movies, exist_ok=True)
        self.viewer_log = os.path.join(self.folder, "viewer.log")
        self.diag_file = open(os.path.join(self.folder, "viewer-diag.log"), "w")
        self.record_file = open(os.path.join(self.folder, "record.jsonl"), "w")
        self.viewer = LineProcess([self.driver_path, self.movies], env, self.viewer_log, "viewer")
        account = self.peer.ready["account"]
        self.viewer.write(f"login {account['id']} {account['password']}")
        self.viewer.write("clipboard-sync")

    # -- watching -------------------------------------------------------------------------

    def read_viewer(self, now):
        while True:
            try:
                line = self.viewer.lines.get_nowait()
            except queue.Empty:
                return
            if line is None:
                raise Failure(f"the viewer exited (code {self.viewer.proc.wait()}) during the run")
            if "t" in line and "t" in self.status:
                self.status_gap = max(self.status_gap, line["t"] - self.status["t"])
            if line.get("pictureChangedAt") != self.status.get("pictureChangedAt"):
                self.picture_changed = now
                self.picture_changes += 1
            for text in line.pop("log", []):
                self.diag_file.write(f"{now - getattr(self, 'started', now):9.2f} {text}\n")
                if any(tag in text for tag in RECORD_TAGS):
                    self.second_lines.append(text)
            self.status = line
            if line.get("support") and not line.get("reconnecting"):
                # what was watched: the remote screen, or the whole window when it was not found
                area = self.figures.setdefault("pictureArea", {"remoteScreen": 0, "wholeWindow": 0})
                area["wholeWindow" if line.get("wholeWindow") else "remoteScreen"] += 1
                area["size"] = line.get("pictureSize")

    def watch_frames(self, now, elapsed):
        sessions = self.peer.command("status", resetTiming=True)["sessions"]
        live = [s for s in sessions if s["state"] == "active"]
        sent = sum(s["framesSent"] for s in live)
        self.keep_peer_video(live)
        if self.frames_sent is None or sent != self.frames_sent:
            if self.frames_sent_at is None or now - self.frames_sent_at > STREAM_GAP:
                self.streaming_since = now
            self.frames_sent, self.frames_sent_at = sent, now
        streaming = self.frames_sent_at is not None and now - self.frames_sent_at <= STREAM_GAP
        if not streaming:
            self.streaming_since = None
        shown = self.picture_changed or 0.0
        stale = now - max(shown, self.streaming_since or now)
        if streaming and stale > FROZEN_LIMIT:
            if self.frozen_since is None:
                self.frozen_since = now - stale
                self.note(elapsed, f"picture frozen for {stale:.1f} s while frames are sent")
        elif self.frozen_since is not None:
            length = now - self.frozen_since
            frozen = {"at": round(self.frozen_since - self.started, 1), "seconds": round(length, 1)}
            self.figures["frozen"].append(frozen)
            self.freeze_dumps.append((elapsed + RECORD_AROUND + 1, frozen))
            self.note(elapsed, f"picture moves again after {length:.1f} s")
            self.frozen_since = None

    # -- the rolling record ----------------------------------------------------------------

    def keep_peer_video(self, live):
        video = {"framesSent": 0, "keyFramesSent": 0, "keyFrameRequests": 0, "longestGapMs": 0}
        for s in live:
            v = s.get("video", {})
            for key in ("framesSent", "keyFramesSent", "keyFrameRequests"):
                video[key] += v.get(key, 0)
            video["longestGapMs"] = max(video["longestGapMs"], v.get("longestGapMs", 0))
            video.update({"epoch": s.get("epoch"), "readyViewers": s.get("readyViewers"),
                          "paused": v.get("paused"), "sequence": v.get("sequence")})
        # the longest gap is the peer's since the last reading: the second's is the largest of them
        video["longestGapMs"] = max(video["longestGapMs"], self.peer_video.get("secondGapMs", 0))
        video["secondGapMs"] = video["longestGapMs"]
        self.peer_video = video

    def counters(self):
        v = self.status.get("video", {})
        p = self.peer_video
        return {"packets": v.get("packets", 0), "posted": v.get("posted", 0), "shown": v.get("shown", 0),
                "replacedUnread": v.get("replacedUnread", 0), "directFrames": v.get("directFrames", 0),
                "sent": p.get("framesSent", 0), "keySent": p.get("keyFramesSent", 0),
                "keyAsked": p.get("keyFrameRequests", 0)}

    def cpu_share(self, proc, now):
        """The share of one core the process used since the last call (the run has two)."""
        try:
            with open(f"/proc/{proc.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            used = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except (OSError, IndexError, ValueError):
            return None
        before = self.cpu_base.get(proc.pid)
        self.cpu_base[proc.pid] = (now, used)
        if before is None or now <= before[0]:
            return None
        return round(100 * (used - before[1]) / (now - before[0]))

    def main_thread_wait(self):
        """Milliseconds the viewer's main thread was ready to run but waited for a CPU since the
        last call: a still picture with a long wait is a starved viewer, not a stuck one."""
        pid = self.viewer.proc.pid
        try:
            with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
                waited = int(f.read().split()[1])
        except (OSError, IndexError, ValueError):
            return None
        before, self.wait_base = self.wait_base, waited
        return None if before is None else round((waited - before) / 1e6)

    def cores_idle(self, now):
        """The share of the run's cores that was idle since the last call (others may use them)."""
        wanted = {f"cpu{c}" for c in self.cores}
        try:
            with open("/proc/stat") as f:
                idle = sum(int(l.split()[4]) + int(l.split()[5]) for l in f if l.split()[0] in wanted)
        except (OSError, IndexError, ValueError):
            return None
        before, self.idle_base = self.idle_base, (now, idle)
        if before is None or now <= before[0]:
            return None
        share = (idle - before[1]) / os.sysconf("SC_CLK_TCK") / (now - before[0]) / len(self.cores)
        return round(100 * share)

    def keep_record(self, now, elapsed):
        if self.last_tick is not None:
            self.tick_gap = max(self.tick_gap, now - self.last_tick)
        self.last_tick = now
        if elapsed < self.record_next:
            return
        counters = self.counters()
        base = self.record_base or counters
        row = {"t": round(elapsed), "changes": self.picture_changes}
        # counters of a new viewer session or peer session start again: a drop shows as negative
        row.update({k: counters[k] - base.get(k, 0) for k in counters})
        v = self.status.get("video", {})
        row.update({"serial": v.get("serial"), "route": v.get("route"), "open": v.get("open"),
                    "gapMs": self.peer_video.get("secondGapMs", 0), "epoch": self.peer_video.get("epoch"),
                    "ready": self.peer_video.get("readyViewers"),
                    "stale": round(now - (self.picture_changed or now), 1),
                    "statusGapMs": self.status_gap, "tickGapMs": round(self.tick_gap * 1000),
                    "viewerCpu": self.cpu_share(self.viewer.proc, now), "peerCpu": self.cpu_share(self.peer.proc, now),
                    "waitMs": self.main_thread_wait(), "coresIdle": self.cores_idle(now),
                    "lines": self.second_lines})
        self.record_rows.append(row)
        self.record_file.write(json.dumps(row) + "\n")
        self.record_file.flush()
        self.record_base = counters
        self.picture_changes = 0
        self.status_gap = 0
        self.tick_gap = 0.0
        self.second_lines = []
        self.peer_video["secondGapMs"] = 0
        self.record_next = float(int(elapsed) + 1)
        for item in [d for d in self.freeze_dumps if d[0] <= elapsed]:
            self.freeze_dumps.remove(item)
            self.dump_freeze(item[1])

    def dump_freeze(self, frozen):
        start, end = frozen["at"] - RECORD_AROUND, frozen["at"] + frozen["seconds"] + RECORD_AROUND
        rows = [r for r in self.record_rows if start <= r["t"] <= end]
        frozen["record"] = rows
        during = [r for r in rows if frozen["at"] <= r["t"] <= frozen["at"] + frozen["seconds"] + 1]
        frozen["viewerWaitedMs"] = sum(r.get("waitMs") or 0 for r in during)
        print(f"record around the picture frozen at {frozen['at']} s for {frozen['seconds']} s:", flush=True)
        print(f"(the viewer's main thread waited {frozen['viewerWaitedMs']} ms for a CPU meanwhile; "
              f"cores {','.join(map(str, self.cores))})", flush=True)
        print("     t chg packets posted shown unread direct sent key asked gapMs route  serial  stale statusGap tickGap "
              "cpuV cpuP waitMs idle%", flush=True)
        for r in rows:
            print(f"{r['t']:6} {r['changes']:3} {r['packets']:7} {r['posted']:6} {r['shown']:5} {r['replacedUnread']:6} "
                  f"{r['directFrames']:6} {r['sent']:4} {r['keySent']:3} {r['keyAsked']:5} {r['gapMs']:5} "
                  f"{r['route'] or '-':6} {r['serial'] if r['serial'] is not None else '-':>7} {r['stale']:5} "
                  f"{r['statusGapMs']:9} {r['tickGapMs']:7} {r['viewerCpu']!s:>4} {r['peerCpu']!s:>4} {r['waitMs']!s:>6} "
                  f"{r['coresIdle']!s:>5}", flush=True)
            for text in r["lines"]:
                print(f"         {text}", flush=True)

    def sample_rss(self, elapsed):
        try:
            with open(f"/proc/{self.viewer.proc.pid}/status") as f:
                rss = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmRSS:"))
        except (OSError, StopIteration):
            return
        busy = bool(self.status.get("recording") or self.status.get("saving"))
        self.figures["rss"].append({"t": round(elapsed), "bytes": rss, "recording": busy})
        print(f"[{elapsed / 60:5.1f} min] RSS {rss / 2**20:7.1f} MiB{' (recording)' if busy else ''}", flush=True)

    def note(self, elapsed, text):
        self.figures["events"].append({"t": round(elapsed, 1), "what": text})
        print(f"[{elapsed / 60:5.1f} min] {text}", flush=True)

    # -- acting ----------------------------------------------------------------------------

    def later(self, now, delay, fn):
        self.checks.append((now + delay, fn))

    def exchange_texts(self, now, elapsed, n):
        since = self.peer.command("status")["lastSeq"]
        chat_out, copy_out = f"soak chat {n} from the viewer", f"soak clipboard {n} from the viewer"
        chat_in, copy_in = f"soak chat {n} from the agent", f"soak clipboard {n} from the agent"
        self.viewer.write("chat " + chat_out)
        self.viewer.write("copy " + copy_out)
        self.peer.command("chat", text=chat_in)

        # The agent's clipboard comes later: it replaces the viewer's copy on the local clipboard,
        # and the viewer looks at its clipboard only now and then.
        def agent_copies(now):
            self.peer.command("clipboard", text=copy_in)

        def check(now):
            # counted when checked: texts still under way at the end are left out
            self.figures["chat"]["sent"] += 1
            self.figures["clipboard"]["sent"] += 1

            def seen(action, text):
                match = {"type": "clipboard", "message": {"clipboard": {"action": action, "text": text}}}
                return bool(self.peer.command("events", event="viewer_message", match=match, since=since)["events"])
            for kind, action, text in (("chat", "session_chat", chat_out), ("clipboard", "ownership", copy_out)):
                if seen(action, text):
                    self.figures[kind]["toAgent"] += 1
                else:
                    self.note(now - self.started, f"the agent did not get the viewer's {kind} {n}")
            if self.status.get("clipboard") == copy_in:
                self.figures["clipboard"]["toViewer"] += 1
            else:
                self.note(now - self.started, f"the viewer's clipboard holds {self.status.get('clipboard')!r}, "
                                              f"not the agent's text {n}")
            if chat_in in self.status.get("chatLines", []):
                self.figures["chat"]["toViewer"] += 1
            else:
                self.note(now - self.started, f"the viewer did not show the agent's chat {n}")
        self.later(now, 10.0, agent_copies)
        self.later(now, 25.0, check)

    def record(self, now, elapsed):
        before = self.status.get("saved", "")
        self.viewer.write("record")
        self.note(elapsed, "recording starts")

        def stop(now):
            if not self.status.get("recording"):
                self.note(now - self.started, "no recording ran")
                self.figures["recordings"].append({"at": round(elapsed), "saved": None})
                return
            self.viewer.write("record")
            self.note(now - self.started, "recording stops")
            self.later(now, 30.0, lambda now: saved(now))

        def saved(now):
            path = self.status.get("saved", "")
            size = os.path.getsize(path) if path and path != before and os.path.exists(path) else None
            self.figures["recordings"].append({"at": round(elapsed), "saved": path if size else None, "bytes": size})
            self.note(now - self.started, f"recording saved: {path} ({size} bytes)" if size else "recording not saved")
            if size:
                os.unlink(path)  # an hour of them would fill the disk for nothing
        self.later(now, RECORD_LENGTH * self.scale, stop)

    # -- the run ---------------------------------------------------------------------------

    def run(self):
        self.start()
        self.started = time.monotonic()
        deadline = self.started + self.duration
        # support within a minute, or nothing of what follows means anything
        while not self.status.get("support"):
            now = time.monotonic()
            self.read_viewer(now)
            if now - self.started > 60:
                raise Failure("the viewer did not reach support within 60 s")
            time.sleep(TICK)
        self.note(time.monotonic() - self.started, "support started")
        next_rss = next_chat = 0.0
        k = self.scale
        next_rekey, next_drop, next_record = REKEY_EVERY * k, (DROP_EVERY + DROP_OFFSET) * k, RECORD_OFFSET * k
        chats = drops = 0
        while True:
            now = time.monotonic()
            elapsed = now - self.started
            if now >= deadline:
                break
            self.read_viewer(now)
            self.watch_frames(now, elapsed)
            self.keep_record(now, elapsed)
            if elapsed >= next_rss:
                self.sample_rss(elapsed)
                next_rss += RSS_EVERY
            if elapsed >= next_chat + 30.0:
                chats += 1
                self.exchange_texts(now, elapsed, chats)
                next_chat += CHAT_EVERY
            if elapsed >= next_rekey:
                self.peer.command("rekey")
                self.note(elapsed, "agent rekeys")
                next_rekey += REKEY_EVERY * k
            if elapsed >= next_drop:
                drops += 1
                mode = "abort" if drops % 2 else "close"
                self.peer.command("drop_socket", mode=mode)
                self.note(elapsed, f"server drops the socket ({mode})")
                next_drop += DROP_EVERY * k
            if elapsed >= next_record and elapsed + RECORD_LENGTH * k + 40 < self.duration:
                self.record(now, elapsed)
                next_record += RECORD_EVERY * k
            for item in [c for c in self.checks if c[0] <= now]:
                self.checks.remove(item)
                item[1](now)
            time.sleep(max(0.0, TICK - (time.monotonic() - now)))
        self.sample_rss(time.monotonic() - self.started)
        if self.frozen_since is not None:
            frozen = {"at": round(self.frozen_since - self.started, 1),
                      "seconds": round(time.monotonic() - self.frozen_since, 1), "open": True}
            self.figures["frozen"].append(frozen)
            self.freeze_dumps.append((0, frozen))
        for _due, frozen in self.freeze_dumps:
            self.dump_freeze(frozen)
        self.freeze_dumps = []

    def finish(self):
        peer_state = {}
        try:
            status = self.peer.command("status")
            violations = self.peer.command("violations")["violations"]
            rules = {}
            for v in violations:
                rules[v["rule"]] = rules.get(v["rule"], 0) + 1
            peer_state = {"violations": rules, "peerErrors": status["peerErrors"]}
        except Failure as exc:
            self.failures.append(str(exc))
        if self.viewer.alive():
            self.viewer.write("quit")
        code = self.viewer.finish(120)
        self.diag_file.close()
        self.record_file.close()
        self.peer.finish(30)
        self.figures["viewerExit"] = code
        self.figures["peer"] = peer_state
        if code != 0:
            self.failures.append(f"the viewer ended with {code} (a sanitizer stops it with 1)")
        with open(self.viewer_log, errors="replace") as f:
            reports = [l.rstrip() for l in f if SANITIZER_PATTERNS.search(l)]
        self.figures["sanitizerReports"] = reports
        if reports:
            self.failures.append(f"{len(reports)} sanitizer report line(s) in {self.viewer_log}")
        self.judge_memory()
        frozen = self.figures["frozen"]
        if frozen:
            self.failures.append(f"{len(frozen)} frozen picture(s), the longest "
                                 f"{max(f['seconds'] for f in frozen)} s")

    def judge_memory(self):
        samples = self.figures["rss"]
        if not samples:
            self.failures.append("no memory sample")
            return
        warm_up = max(WARM_UP_MIN, WARM_UP_SHARE * self.duration)
        steady = [s for s in samples if s["t"] >= warm_up and not s["recording"]]
        values = [s["bytes"] for s in samples]
        mem = {"startMiB": round(values[0] / 2**20, 1), "peakMiB": round(max(values) / 2**20, 1),
               "endMiB": round(values[-1] / 2**20, 1), "warmUpSeconds": warm_up}
        if len(steady) >= 4:
            # least-squares slope over the steady samples, so one spike does not decide
            n = len(steady)
            mt = sum(s["t"] for s in steady) / n
            mb = sum(s["bytes"] for s in steady) / n
            var = sum((s["t"] - mt) ** 2 for s in steady)
            slope = sum((s["t"] - mt) * (s["bytes"] - mb) for s in steady) / var if var else 0.0
            growth = slope * (steady[-1]["t"] - steady[0]["t"])
            limit = max(GROWTH_LIMIT_BYTES, GROWTH_LIMIT_SHARE * steady[0]["bytes"])
            mem.update({"steadySamples": n, "growthMiB": round(growth / 2**20, 1),
                        "growthMiBPerHour": round(slope * 3600 / 2**20, 1), "limitMiB": round(limit / 2**20, 1)})
            if growth > limit:
                self.failures.append(f"memory grew {growth / 2**20:.1f} MiB after the warm-up "
                                     f"(limit {limit / 2**20:.1f} MiB)")
        else:
            mem["note"] = "too few samples after the warm-up to judge growth"
        self.figures["memory"] = mem


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("minutes", nargs="?", type=float, default=60)
    parser.add_argument("--driver", required=True)
    # to try the script itself: rekeys, drops and recordings come that much more often
    parser.add_argument("--scale", type=float, default=1.0, help=argparse.SUPPRESS)
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="parlorvine-soak-")
    soak = Soak(args.minutes, args.driver, folder, args.scale)
    try:
        try:
            soak.run()
        except Failure as exc:
            soak.failures.append(str(exc))
        finally:
            if hasattr(soak, "viewer"):
                soak.finish()
            elif hasattr(soak, "peer"):
                soak.peer.finish(30)
        report = os.path.join(folder, "report.json")
        with open(report, "w") as f:
            json.dump({"figures": soak.figures, "failures": soak.failures}, f, indent=1)
        mem = soak.figures.get("memory", {})
        print(f"\nsoak of {args.minutes:g} min: RSS start {mem.get('startMiB')} MiB, peak {mem.get('peakMiB')} MiB, "
              f"end {mem.get('endMiB')} MiB, growth after warm-up {mem.get('growthMiB')} MiB "
              f"(limit {mem.get('limitMiB')}); frozen pictures {len(soak.figures['frozen'])}; "
              f"sanitizer report lines {len(soak.figures.get('sanitizerReports', []))}; "
              f"chat {soak.figures['chat']}; clipboard {soak.figures['clipboard']}; "
              f"recordings {len([r for r in soak.figures['recordings'] if r.get('saved')])}/"
              f"{len(soak.figures['recordings'])}; peer {soak.figures.get('peer')}")
        for failure in soak.failures:
            print(f"FAILED: {failure}")
        print(f"report: {report}")
        return 1 if soak.failures else 0
    finally:
        # the logs and the report stay; what is large or secret goes
        for part in ("movies", "tls", "home", "runtime"):
            shutil.rmtree(os.path.join(folder, part), ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
