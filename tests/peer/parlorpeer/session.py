"""The session socket (role "viewer"): bearer-token check, session creation, join and resume,
the session's lifecycle messages, and the relay between viewers and the agent."""

import asyncio
import itertools
import re
import secrets
import uuid

from aiohttp import WSMsgType, web

from .agent import Agent
from .schema import CLEAR_TYPES, check_envelope
from .wire import dumps, envelope, for_log, loads_checked

# The viewer allows itself 32 MiB per message; the peer accepts the same.
MAX_MESSAGE_BYTES = 32 * 1024 * 1024
RECOVERY_RE = re.compile(r"^[0-9a-f]{32}$")
QUERY_SHAPES = (["role", "name"], ["role", "name", "code", "join"],
                ["role", "name", "code", "resume", "active", "recoveryGeneration"])
SERVER_TYPES = {"viewer_join_availability", "viewer_join_decision", "session_end", "viewer_leave",
                "error_report_submit"}
AGENT_CLEAR_TYPES = {"e2ee_hello", "e2ee_ready", "e2ee_data", "p2p_offer", "p2p_answer", "p2p_candidate",
                     "client_removal_request"}


class ViewerLink:
    """One session socket of one viewer."""

    def __init__(self, service, link_id, ws, request, token):
        self.service = service
        self.id = link_id
        self.ws = ws
        self.account_id = token.account_id
        self.token = token
        self.name = request.query.get("name", "")
        self.query = list(request.query.items())
        self.session = None
        self.role = None
        self.active = False
        self.closed = False
        self.left = False
        self.transport_route = None
        self.close_code = None
        self.close_reason = None
        self._lock = asyncio.Lock()
        self._pings = {}
        self._ping_numbers = itertools.count(1)

    async def send_text(self, text, sent_type=None, sealed=False):
        if self.closed or self.ws.closed:
            return False
        try:
            async with self._lock:
                await self.ws.send_str(text)
        except (ConnectionError, RuntimeError):
            return False
        self.service.events.add("peer_sent", viewer=self.id, type=sent_type, sealed=sealed)
        return True

    async def send(self, msg: dict):
        return await self.send_text(dumps(msg), sent_type=msg.get("type"))

    async def send_bytes(self, data: bytes):
        if self.closed or self.ws.closed:
            return False
        try:
            async with self._lock:
                await self.ws.send_bytes(data)
        except (ConnectionError, RuntimeError):
            return False
        return True

    async def sync(self, timeout):
        """Returns once the peer has handled everything the viewer wrote before it saw our ping.

        The viewer answers a ping with a pong on the same socket, behind whatever it wrote before,
        and the receive loop handles messages one after the other: when the pong arrives, every
        earlier message is in the event log. A socket that closes first has nothing left unread.
        False when no pong came in time."""
        if self.closed or self.ws.closed:
            return True
        payload = b"sync-%d" % next(self._ping_numbers)
        answered = asyncio.get_running_loop().create_future()
        self._pings[payload] = answered
        try:
            async with self._lock:
                await self.ws.ping(payload)
        except (ConnectionError, RuntimeError):
            pass  # closing: the receive loop ends and releases the wait
        try:
            await asyncio.wait_for(answered, timeout)
            return True
        except asyncio.TimeoutError:
            return False
        finally:
            self._pings.pop(payload, None)

    def pong_received(self, payload):
        answered = self._pings.get(bytes(payload))
        if answered is not None and not answered.done():
            answered.set_result(True)

    def release_syncs(self):
        for answered in self._pings.values():
            if not answered.done():
                answered.set_result(True)

    def describe(self):
        return {"viewer": self.id, "account": self.account_id, "name": self.name, "role": self.role,
                "active": self.active, "closed": self.closed, "session": self.session.code if self.session else None,
                "transportRoute": self.transport_route, "closeCode": self.close_code,
                "closeReason": self.close_reason}


class Session:
    def __init__(self, service, code):
        self.service = service
        self.code = code
        self.viewers = []
        self.join_enabled = False
        self.state = "created"  # created, waiting, active, ended
        self.pending_joins = {}
        self.simulated_participants = []
        self.agent = Agent(service, self)

    @property
    def events(self):
        return self.service.events

    def live_links(self):
        return [v for v in self.viewers if v.active and not v.closed]

    def owner(self):
        for v in self.viewers:
            if v.role == "owner":
                return v
        return None

    def participant_count(self):
        return max(1, len(self.live_links()) + len(self.simulated_participants))

    async def agent_join(self):
        if self.state != "created":
            return False
        cfg = self.service.config
        self.state = "waiting"
        self.events.add("agent_joined", session=self.code)
        for v in self.viewers:
            await v.send(envelope("waiting_approval", self.code, machineName=cfg.machine_name))
        if cfg.approval in ("accept", "reject"):
            await asyncio.sleep(cfg.approval_delay)
            await self.approve(cfg.approval == "accept")
        return True

    async def approve(self, accepted: bool):
        if self.state != "waiting":
            return False
        cfg = self.service.config
        for v in self.viewers:
            await v.send(envelope("client_approval", self.code, machineName=cfg.machine_name, accepted=accepted))
        if not accepted:
            self.state = "created"
            for v in self.viewers:
                await v.send(envelope("support_rejected", self.code,
                                      text="The remote user declined the support request."))
            return True
        self.state = "active"
        self.agent.start()
        await self.announce_support()
        return True

    async def announce_support(self, only=None):
        cfg = self.service.config
        for v in ([only] if only else list(self.viewers)):
            if v.closed:
                continue
            v.active = True
            await v.send(envelope("support_started", self.code, machineName=cfg.machine_name,
                                  participantCount=self.participant_count(), joinEnabled=self.join_enabled,
                                  isParticipant=v.role == "participant"))
        self.events.add("support_started", session=self.code, viewers=[v.id for v in self.live_links()])

    async def broadcast_participants(self):
        for v in self.live_links():
            await v.send(envelope("viewer_participant_state", self.code,
                                  participantCount=self.participant_count(), joinEnabled=self.join_enabled,
                                  isParticipant=v.role == "participant"))

    async def request_join(self, requester, name):
        owner = self.owner()
        request_id = uuid.uuid4().hex
        self.pending_joins[request_id] = requester
        self.events.add("join_requested", session=self.code, joinRequestId=request_id, name=name)
        if owner is not None and not owner.closed:
            await owner.send(envelope("viewer_join_request", self.code, joinRequestId=request_id, viewerName=name))
        return request_id

    async def decide_join(self, request_id, accepted):
        requester = self.pending_joins.pop(request_id, None)
        self.events.add("join_decided", session=self.code, joinRequestId=request_id, accepted=accepted,
                        known=requester is not None)
        if requester is None:
            return False
        if isinstance(requester, str):
            if accepted:
                self.simulated_participants.append(requester)
                await self.broadcast_participants()
            return True
        if not accepted:
            await requester.send(envelope("support_rejected", self.code, statusCode="participant_rejected",
                                          text="The session's viewer declined the request."))
            return True
        requester.role = "participant"
        self.viewers.append(requester)
        await self.announce_support(only=requester)
        await self.broadcast_participants()
        return True

    async def end(self, by=None):
        if self.state == "ended":
            return
        self.state = "ended"
        self.events.add("session_ended", session=self.code, by=by.id if by else "peer")
        for v in self.live_links():
            if v is not by:
                await v.send(envelope("session_end", self.code))
        await self.agent.stop()

    async def remove(self, link):
        if link in self.viewers:
            self.viewers.remove(link)
        self.agent.forget(link)
        if self.state == "active":
            await self.broadcast_participants()


class SessionHandler:
    def __init__(self, service):
        self.service = service

    @property
    def events(self):
        return self.service.events

    def _new_code(self):
        while True:
            code = f"{secrets.randbelow(900000) + 100000}"
            if code not in self.service.sessions:
                return code

    def _check_query(self, request):
        items = list(request.query.items())
        keys = [k for k, _ in items]
        q = dict(items)
        if keys not in [list(s) for s in QUERY_SHAPES]:
            self.events.violation("session_query", f"query items {keys}")
        if q.get("role") != "viewer":
            self.events.violation("session_query", f"role {q.get('role')!r}")
        if "code" in q and len(q["code"]) != 6:
            self.events.violation("session_query", f"code {q['code']!r} is not six characters")
        if "join" in q and q["join"] != "true":
            self.events.violation("session_query", f"join {q['join']!r}")
        if "resume" in q:
            if q["resume"] != "true" or q.get("active") not in ("true", "false"):
                self.events.violation("session_query", f"resume {q.get('resume')!r} active {q.get('active')!r}")
            if not RECOVERY_RE.match(q.get("recoveryGeneration", "")):
                self.events.violation("session_query", f"recoveryGeneration {q.get('recoveryGeneration')!r}")
        return q

    async def handle(self, request: web.Request):
        auth = request.headers.get("Authorization", "")
        token = self.service.accounts.token(auth[7:]) if auth.startswith("Bearer ") else None
        if not auth.startswith("Bearer "):
            self.events.violation("session_auth", f"Authorization header {auth[:20]!r}")
        if token is None:
            self.events.add("viewer_refused", reason="token", query=list(request.query.items()))
            return web.Response(status=401, text="invalid or expired token")
        q = self._check_query(request)
        refuse = self.service.take_session_refusal()
        if refuse:
            self.events.add("viewer_refused", reason="scripted", status=refuse)
            return web.Response(status=int(refuse), text="refused")
        # Pings are answered by hand so that the pongs of `ViewerLink.sync` reach the receive loop.
        ws = web.WebSocketResponse(max_msg_size=MAX_MESSAGE_BYTES, autoping=False)
        await ws.prepare(request)
        link = ViewerLink(self.service, self.service.next_connection_id(), ws, request, token)
        self.service.links[link.id] = link
        self.events.add("viewer_connected", viewer=link.id, account=link.account_id, query=link.query)
        try:
            await self._attach(link, q)
            await self._receive_loop(link)
        finally:
            link.closed = True
            link.release_syncs()
            self.events.add("viewer_closed", viewer=link.id, code=link.close_code, reason=link.close_reason,
                            left=link.left)
            if link.left and link.close_code is not None and (link.close_code != 1000 or link.close_reason != "viewer_leave"):
                self.events.violation("session_close", f"closed with {link.close_code} {link.close_reason!r} "
                                      "after leaving, not 1000 'viewer_leave'", viewer=link.id)
        return ws

    async def _receive_loop(self, link):
        ws = link.ws
        while True:
            msg = await ws.receive()
            if msg.type == WSMsgType.TEXT:
                try:
                    await self._on_text(link, msg.data)
                except Exception as exc:  # a fault of the peer must not end the viewer's session
                    self.service.peer_error(f"handling a message of viewer {link.id}", exc)
            elif msg.type == WSMsgType.PING:
                self.events.add("viewer_ping", viewer=link.id)
                try:
                    async with link._lock:
                        await ws.pong(msg.data)
                except (ConnectionError, RuntimeError):
                    pass
            elif msg.type == WSMsgType.PONG:
                link.pong_received(msg.data)
            elif msg.type == WSMsgType.BINARY:
                self.events.violation("viewer_binary", f"a {len(msg.data)}-byte binary message", viewer=link.id)
            elif msg.type == WSMsgType.CLOSE:
                link.close_code, link.close_reason = msg.data, msg.extra
                break
            else:
                link.close_code = ws.close_code
                break

    async def _attach(self, link, q):
        sessions = self.service.sessions
        code = q.get("code")
        cfg = self.service.config
        if not code:
            session = Session(self.service, self._new_code())
            sessions[session.code] = session
            link.session, link.role = session, "owner"
            session.viewers.append(link)
            self.events.add("session_created", session=session.code, viewer=link.id)
            await link.send(envelope("session_created", session.code))
            if cfg.auto_join:
                session.agent.later(cfg.agent_join_delay, session.agent_join)
            return
        session = sessions.get(code)
        if q.get("resume") == "true":
            old = None
            if session is not None:
                old = next((v for v in session.viewers if v.account_id == link.account_id), None)
            if session is None or session.state == "ended" or old is None:
                await link.send(envelope("error", code, statusCode="support_code_expired",
                                         text="The session has ended."))
                return
            session.viewers.remove(old)
            session.agent.forget(old)
            if not old.closed:
                old.closed = True
                await old.ws.close(code=1000, message=b"replaced")
            link.session, link.role = session, old.role
            session.viewers.append(link)
            self.events.add("session_resumed", session=code, viewer=link.id, replaced=old.id)
            if session.state == "active":
                await session.announce_support(only=link)
            else:
                await link.send(envelope("session_created", code))
            return
        if session is None or session.state == "ended":
            await link.send(envelope("error", code, statusCode="participant_session_missing",
                                     text="No session has this code."))
            return
        if not session.join_enabled:
            await link.send(envelope("error", code, statusCode="participant_request_failed",
                                     text="The session does not accept participants."))
            return
        link.session = session
        await link.send(envelope("waiting_approval", code))
        await session.request_join(link, link.account_id)

    async def _on_text(self, link, text):
        session = link.session
        try:
            msg, duplicates = loads_checked(text)
        except ValueError:
            self.events.violation("not_json", f"text message is not JSON: {text[:200]!r}", viewer=link.id)
            return
        problems = check_envelope(msg, session.code if session else None)
        if duplicates:
            problems.append(("duplicate_key", f"keys {duplicates}"))
        mtype = msg.get("type") if isinstance(msg, dict) else None
        self.events.add("viewer_message", viewer=link.id, type=mtype, sealed=False, message=for_log(msg))
        for rule, detail in problems:
            self.events.violation(rule, detail, viewer=link.id, type=mtype)
        if mtype is None or session is None:
            return
        if mtype not in CLEAR_TYPES and mtype != "e2ee_data":
            self.events.violation("must_be_sealed", f"{mtype} was sent in clear", viewer=link.id)
            return
        if mtype in SERVER_TYPES:
            await self._server_message(link, session, msg)
        elif mtype in AGENT_CLEAR_TYPES:
            if not link.active:
                self.events.violation("before_support", f"{mtype} before support started", viewer=link.id)
                return
            await session.agent.on_message(link, msg)

    async def _server_message(self, link, session, msg):
        mtype = msg["type"]
        if mtype == "viewer_join_availability":
            session.join_enabled = bool(msg.get("joinEnabled"))
            if session.state == "active":
                await session.broadcast_participants()
        elif mtype == "viewer_join_decision":
            await session.decide_join(msg.get("joinRequestId"), bool(msg.get("accepted")))
        elif mtype == "session_end":
            link.left = True
            await session.end(by=link)
        elif mtype == "viewer_leave":
            link.left = True
            link.active = False
            await session.remove(link)
        elif mtype == "error_report_submit":
            report = msg.get("errorReport") or {}
            self.events.add("error_report", viewer=link.id, report=report)
            if report.get("requestedBy") == "viewer" and self.service.config.error_report_answer == "accept":
                accepted = {k: report[k] for k in ("reportId", "requestedBy", "component", "machineName", "version")
                            if k in report}
                await link.send(envelope("error_report_accepted", session.code, errorReport=accepted))
