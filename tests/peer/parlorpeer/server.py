"""The peer as one object: TLS server on 127.0.0.1 with the login and session WebSockets and the
account API on one port, the accounts, the sessions with their agents, and the scripted events."""

import asyncio
import dataclasses
import os
import shutil
import sys
import tempfile
import traceback

from aiohttp import web

from .account_api import AccountApi
from .accounts import TEST_ACCOUNT_ID, TEST_ACCOUNT_PASSWORD, AccountStore
from .certs import ServerCertificates
from .events import EventLog
from .login import LoginHandler
from .session import SessionHandler
from .updates import UpdateServer


@dataclasses.dataclass
class PeerConfig:
    # the remote screen
    width: int = 640
    height: int = 360
    fps: int = 15
    monitors: int = 1
    machine_name: str = "DEMO-PC"
    remote_user: str = "Demo user"
    platform: str = "windows"
    video: bool = True
    # > 0: this many seconds of picture are encoded once, when the stream starts, and sent in a
    # loop (from its key frame again on a key-frame request), so that the stream keeps its rate at
    # sizes the live encoder cannot keep up with; the picture then no longer follows input.
    video_loop: float = 0.0
    # A file the looped clip is also written to once encoded (each access unit as a 4-byte
    # big-endian length and its Annex-B bytes), for a bare decoder to decode the same stream.
    video_loop_file: str = ""
    cursor_messages: bool = True
    # The direct path's H.264 track: "test_card" (a 320x240 picture of its own, so tests can tell
    # the roads apart by size) or "desktop" (the relay stream's desktop at the screen's size).
    direct_picture: str = "test_card"
    # sign-in
    iterations: int = 10000
    challenge_ttl: float = 30.0
    login_key_style: str = "exact"  # exact, upper, mixed
    conflict_detection: bool = True
    # session lifecycle
    auto_join: bool = True
    agent_join_delay: float = 0.3
    approval: str = "accept"  # accept, reject, manual
    approval_delay: float = 0.2
    # the agent's answers
    e2ee_answer: str = "normal"  # normal, none, bad_key
    e2ee_ready_answer: str = "normal"  # normal, none (the viewer's ready proof is checked, not answered)
    key_public_format: str = "spki"  # spki, point
    broadcast_keys: bool = False
    recording_decision: str = "accept"  # accept, reject, manual
    recording_delay: float = 0.5
    client_removal: str = "accept"  # accept, reject
    power_result: str = "accept"  # accept, fail
    chat_echo: bool = True
    file_accept: str = "accept"  # accept, reject, reject_silent (no error text), silent (no answer)
    file_ack: str = "normal"  # normal, short (one byte less than received), none
    file_result: str = "success"  # success, fail (a failed result although the file arrived whole)
    system_info_answer: str = "answer"  # answer, silent (the request is never answered)
    error_report_answer: str = "accept"  # accept, silent (a user's report is never acknowledged)
    file_browse_answer: str = "answer"  # answer, silent (a folder listing is never answered)
    # remote text for the screens' plain-text checks: one more file in the listing of C:\ and one
    # more summary row of the system information (empty: none)
    extra_file_name: str = ""
    extra_info_value: str = ""
    # where the service lives
    service_path: str = "/parlorvine"

    def update(self, values: dict):
        fields = {f.name: f for f in dataclasses.fields(self)}
        for key, value in values.items():
            if key not in fields:
                raise KeyError(f"unknown setting {key!r}")
            kind = type(getattr(self, key))
            if kind is bool and not isinstance(value, bool):
                raise TypeError(f"{key} takes true or false")
            setattr(self, key, kind(value))


class PeerService:
    def __init__(self, config: PeerConfig = None, state_dir=None, verbose=True):
        self.config = config or PeerConfig()
        self.verbose = verbose
        self.events = EventLog(logger=self.note)
        self.accounts = AccountStore()
        self.sessions = {}
        self.links = {}
        self.login_script = []
        self.account_script = {}
        self.session_refusals = []
        self._conn_ids = 0
        self._own_dir = state_dir is None
        self.state_dir = state_dir or tempfile.mkdtemp(prefix="parlorpeer-")
        os.makedirs(self.state_dir, exist_ok=True)
        self.certs = None
        self.runner = None
        self.port = None
        self.updates = UpdateServer(self)

    # -- lifecycle ------------------------------------------------------------------------

    async def start(self, port=0):
        self.shutdown_requested = asyncio.Event()
        self.certs = ServerCertificates(self.state_dir)
        app = web.Application(client_max_size=1 << 20)
        prefix = self.config.service_path.rstrip("/")
        app.add_routes([web.get(prefix + "/ws", self._websocket)])
        app.add_routes(AccountApi(self).routes(prefix))
        app.add_routes(self.updates.routes())
        self._login = LoginHandler(self)
        self._session = SessionHandler(self)
        self.runner = web.AppRunner(app, handle_signals=False, access_log=None)
        await self.runner.setup()
        site = web.TCPSite(self.runner, "127.0.0.1", port, ssl_context=self.certs.server_context(),
                           shutdown_timeout=1.0)
        await site.start()
        self.port = self.runner.addresses[0][1]
        self.note(f"listening on {self.url}")
        return self

    async def image_probe_url(self) -> str:
        """The address of an image on a plain-HTTP listener of its own that serves nothing and
        records every request for it as an "image_request" event: markup that names it shows
        whether a screen loaded what remote text asked for."""
        if getattr(self, "_probe_runner", None) is None:
            async def record(request):
                self.events.add("image_request", path=request.path)
                raise web.HTTPNotFound()

            app = web.Application()
            app.add_routes([web.route("*", "/{tail:.*}", record)])
            self._probe_runner = web.AppRunner(app, handle_signals=False, access_log=None)
            await self._probe_runner.setup()
            await web.TCPSite(self._probe_runner, "127.0.0.1", 0, shutdown_timeout=1.0).start()
        return f"http://127.0.0.1:{self._probe_runner.addresses[0][1]}/probe.png"

    async def stop(self):
        for session in list(self.sessions.values()):
            await session.agent.stop()
        for link in list(self.links.values()):
            if not link.ws.closed:
                try:
                    await asyncio.wait_for(link.ws.close(code=1001, message=b"peer stopping"), 1.0)
                except (asyncio.TimeoutError, ConnectionError, RuntimeError):
                    pass
        if self.runner is not None:
            await self.runner.cleanup()
            self.runner = None
        if getattr(self, "_probe_runner", None) is not None:
            await self._probe_runner.cleanup()
            self._probe_runner = None
        if self._own_dir:
            shutil.rmtree(self.state_dir, ignore_errors=True)

    async def __aenter__(self):
        return await self.start()

    async def __aexit__(self, *exc):
        await self.stop()

    @property
    def url(self):
        return f"wss://127.0.0.1:{self.port}{self.config.service_path.rstrip('/')}/ws"

    @property
    def ca_path(self):
        return self.certs.ca_path

    def info(self):
        return {"url": self.url, "ca": self.ca_path, "port": self.port,
                "account": {"id": TEST_ACCOUNT_ID, "password": TEST_ACCOUNT_PASSWORD}}

    def note(self, text):
        if self.verbose:
            print(f"[peer] {text}", file=sys.stderr, flush=True)

    def peer_error(self, what, exc):
        """A fault of the peer itself: logged and recorded, so that a test sees it."""
        detail = "".join(traceback.format_exception(exc)).strip()
        self.note(f"internal error while {what}:\n{detail}")
        self.events.add("peer_error", what=what, error=detail)

    def next_connection_id(self):
        self._conn_ids += 1
        return self._conn_ids

    async def _websocket(self, request):
        role = request.query.get("role")
        if role == "viewer-auth":
            if list(request.query) != ["role"]:
                self.events.violation("login_query", f"login query items {list(request.query)}")
            return await self._login.handle(request)
        if role == "viewer":
            return await self._session.handle(request)
        self.events.add("websocket_refused", query=list(request.query.items()))
        return web.Response(status=400, text="unknown role")

    # -- scripts --------------------------------------------------------------------------

    def take_login_script(self, stage):
        for i, step in enumerate(self.login_script):
            if step.get("stage", "proof") == stage:
                step["count"] = step.get("count", 1) - 1
                if step["count"] <= 0:
                    self.login_script.pop(i)
                return step
        return None

    def take_account_script(self, endpoint):
        steps = self.account_script.get(endpoint)
        if steps:
            return steps.pop(0)
        return None

    def take_session_refusal(self):
        return self.session_refusals.pop(0) if self.session_refusals else None

    # -- lookups used by the control channel --------------------------------------------------

    def session(self, code=None):
        if code:
            return self.sessions.get(code)
        live = [s for s in self.sessions.values() if s.state != "ended"]
        return live[-1] if live else None

    def link(self, viewer=None):
        if viewer is not None:
            return self.links.get(int(viewer))
        open_links = [l for l in self.links.values() if not l.closed]
        return open_links[-1] if open_links else None
