"""The control channel: one JSON command per line in, one JSON reply per line out.

Every command is an object with "cmd" and optional "id" (echoed in the reply). Replies are
{"id": ..., "ok": true, ...} or {"id": ..., "ok": false, "error": "..."}. Commands run
concurrently, so a long "wait" does not hold up the others; match replies by "id"."""

import asyncio
import json
import sys

from .voice import VoiceCommands
from .wire import b64d, dumps, envelope


class CommandError(Exception):
    pass


def _session(service, args):
    session = service.session(args.get("session"))
    if session is None:
        raise CommandError("no session")
    return session


def _links(service, args):
    if "viewer" in args:
        link = service.link(args["viewer"])
        if link is None:
            raise CommandError(f"no viewer {args['viewer']}")
        return [link]
    return _session(service, args).live_links()


class Controller(VoiceCommands):
    def __init__(self, service):
        self.service = service

    async def run(self, command: dict) -> dict:
        name = command.get("cmd")
        handler = getattr(self, "cmd_" + str(name), None)
        if handler is None:
            return {"ok": False, "error": f"unknown command {name!r}"}
        args = {k: v for k, v in command.items() if k not in ("cmd", "id")}
        try:
            result = await handler(args)
        except (CommandError, KeyError, TypeError, ValueError) as exc:
            return {"ok": False, "error": f"{type(exc).__name__}: {exc}"}
        reply = {"ok": True}
        reply.update(result or {})
        reply.setdefault("lastSeq", self.service.events.last_seq)
        return reply

    # -- state ----------------------------------------------------------------------------

    async def cmd_status(self, args):
        s = self.service
        sessions = [{"code": x.code, "state": x.state, "joinEnabled": x.join_enabled,
                     "participants": x.participant_count(), "viewers": [v.id for v in x.viewers],
                     "framesSent": x.agent.video.frames_sent, "epoch": x.agent.crypto.group.epoch if x.agent.crypto.group else None,
                     "readyViewers": len(x.agent.ready_links()),
                     "video": x.agent.video.timing(bool(args.get("resetTiming")))}
                    for x in s.sessions.values()]
        out = s.info()
        out.update({"sessions": sessions, "viewers": [l.describe() for l in s.links.values()],
                    "violations": len(s.events.violations), "peerErrors": len(s.events.query("peer_error")),
                    "lastSeq": s.events.last_seq})
        return out

    async def cmd_config(self, args):
        self.service.config.update(args.get("set", {}))
        return {"config": self.service.config.__dict__}

    async def cmd_events(self, args):
        found = self.service.events.query(args.get("event"), args.get("match"), int(args.get("since", 0)))
        limit = int(args.get("limit", 1000))
        return {"events": found[:limit], "lastSeq": self.service.events.last_seq}

    async def cmd_wait(self, args):
        event = await self.service.events.wait_for(args.get("event"), args.get("match"),
                                                   int(args.get("since", 0)), float(args.get("timeout", 10)))
        if event is None:
            raise CommandError(f"timed out waiting for {args.get('event')} {args.get('match') or ''}".strip())
        return {"event": event}

    async def cmd_violations(self, args):
        since = int(args.get("since", 0))
        found = [e for e in self.service.events.query("violation", since=since)]
        return {"violations": found, "count": len(found)}

    async def cmd_sync(self, args):
        """The sentinel before a check that the viewer sent nothing: returns once every open
        session socket (or `viewer`'s) has been read up to a ping sent now."""
        if "viewer" in args:
            link = self.service.link(args["viewer"])
            if link is None:
                raise CommandError(f"no viewer {args['viewer']}")
            links = [link]
        else:
            links = [l for l in self.service.links.values() if not l.closed]
        timeout = float(args.get("timeout", 10))
        answers = await asyncio.gather(*(l.sync(timeout) for l in links))
        silent = [l.id for l, answered in zip(links, answers) if not answered]
        if silent:
            raise CommandError(f"no pong within {timeout:g} s from viewer(s) {silent}")
        return {"synced": [l.id for l in links]}

    async def cmd_clear(self, args):
        self.service.events.clear()
        return {}

    async def cmd_viewers(self, args):
        return {"viewers": [l.describe() for l in self.service.links.values()]}

    async def cmd_security_codes(self, args):
        codes = []
        for session in self.service.sessions.values():
            for link_id, state in session.agent.keys.items():
                codes.append({"session": session.code, "viewer": link_id, "localId": state.local_id,
                              "epoch": state.key_epoch, "securityCode": state.security_code,
                              "ready": state.ready_epoch is not None})
        return {"codes": codes}

    async def cmd_desktop(self, args):
        d = _session(self.service, args).agent.desktop
        return {"pointer": d.pointer, "buttons": sorted(d.buttons), "typedText": d.typed_text(),
                "wheel": d.wheel_total, "lastEvent": d.last_event, "clipboard": _session(self.service, args).agent.clipboard}

    # -- accounts and sign-in ---------------------------------------------------------------

    async def cmd_add_account(self, args):
        extra = {k: args[k] for k in ("email", "disabled", "iterations") if k in args}
        extra.setdefault("iterations", self.service.config.iterations)
        self.service.accounts.add(args["account"], args["password"], **extra)
        return {}

    async def cmd_set_login_holder(self, args):
        account = self.service.accounts.get(args["account"])
        if account is None:
            raise CommandError("no such account")
        account.holder = (args["deviceId"], args.get("deviceName", "OTHER-PC")) if args.get("deviceId") else None
        return {}

    async def cmd_reject_login(self, args):
        step = {"stage": args.get("stage", "proof"), "count": int(args.get("count", 1))}
        for key in ("code", "message", "conflict", "existingDeviceName", "delay", "drop"):
            if key in args:
                step[key] = args[key]
        self.service.login_script.append(step)
        return {}

    async def cmd_login_raw(self, args):
        raw = args["json"] if "json" in args else args["text"]
        self.service.login_script.append({"stage": args.get("stage", "proof"), "count": int(args.get("count", 1)),
                                          "raw": raw})
        return {}

    async def cmd_account_reply(self, args):
        steps = self.service.account_script.setdefault(args["endpoint"], [])
        for _ in range(int(args.get("count", 1))):
            steps.append({k: args[k] for k in ("status", "body", "contentType") if k in args})
        return {}

    async def cmd_account_codes(self, args):
        return {"codes": [{"purpose": e["purpose"], "email": e["email"], "code": e["code"]}
                          for e in self.service.events.query("account_code_sent")]}

    async def cmd_publish_update(self, args):
        return self.service.updates.publish(args)

    async def cmd_refuse_session(self, args):
        self.service.session_refusals.append(int(args.get("status", 401)))
        return {}

    # -- session lifecycle ------------------------------------------------------------------

    async def cmd_agent_join(self, args):
        return {"joined": await _session(self.service, args).agent_join()}

    async def cmd_approve(self, args):
        return {"done": await _session(self.service, args).approve(bool(args.get("accepted", True)))}

    async def cmd_end_session(self, args):
        await _session(self.service, args).end()
        return {}

    async def cmd_expire_code(self, args):
        session = _session(self.service, args)
        for link in session.viewers:
            await link.send(envelope("error", session.code, statusCode="support_code_expired",
                                     text="The session code has expired."))
        session.state = "ended"
        await session.agent.stop()
        return {}

    async def cmd_participant_request(self, args):
        rid = await _session(self.service, args).request_join(args.get("name", "helper@parlorvine.test"),
                                                              args.get("name", "helper@parlorvine.test"))
        return {"joinRequestId": rid}

    async def cmd_participant_leave(self, args):
        session = _session(self.service, args)
        if session.simulated_participants:
            session.simulated_participants.pop()
        await session.broadcast_participants()
        return {"participants": session.participant_count()}

    async def cmd_drop_socket(self, args):
        dropped = []
        for link in _links(self.service, args):
            if args.get("mode", "close") == "abort":
                transport = link.ws._req.transport if link.ws._req else None
                if transport:
                    transport.abort()
            else:
                # The close frame goes out while the session's receive loop keeps reading, so the
                # viewer's answer ends that loop and is what "viewer_closed" reports (aiohttp's own
                # close() stops the loop first, and the handler's end then drops the connection
                # before the frame is written). A viewer that does not answer is cut off.
                async with link._lock:
                    await link.ws._writer.close(int(args.get("code", 1011)), args.get("reason", "").encode())
                asyncio.get_running_loop().create_task(self._cut_unanswered(link))
            dropped.append(link.id)
        return {"dropped": dropped}

    async def cmd_hold_reading(self, args):
        """Stops (or restarts) taking bytes off the session socket(s): the system's buffers fill and
        the viewer's writes back up behind them, as behind a server that has stopped reading."""
        held = bool(args.get("held", True))
        changed = []
        for link in _links(self.service, args):
            transport = link.ws._req.transport if link.ws._req else None
            if transport is None:
                continue
            # The transport itself, not aiohttp's protocol: the protocol's own flow control would
            # take its pause back as soon as its queue of whole messages drains.
            if held:
                transport.pause_reading()
            else:
                transport.resume_reading()
            changed.append(link.id)
        return {"viewers": changed}

    @staticmethod
    async def _cut_unanswered(link, seconds=10):
        deadline = asyncio.get_running_loop().time() + seconds
        while not link.closed and asyncio.get_running_loop().time() < deadline:
            await asyncio.sleep(0.1)
        if not link.closed and link.ws._req and link.ws._req.transport:
            link.ws._req.transport.abort()

    async def cmd_image_probe(self, args):
        return {"url": await self.service.image_probe_url()}

    async def cmd_error_report_collect(self, args):
        report = {"reportId": args.get("reportId", "r-" + str(self.service.events.last_seq)),
                  "requestedBy": args.get("requestedBy", "support-desk"), "component": "Server",
                  "machineName": "service", "version": "1"}
        for key in ("createdAtUtc", "userMemo"):
            if key in args:
                report[key] = args[key]
        sent = 0
        for _ in range(int(args.get("count", 1))):
            for link in _links(self.service, args):
                sent += await link.send(envelope("error_report_collect", link.session.code, errorReport=report))
        return {"sent": sent, "reportId": report["reportId"]}

    # -- agent ---------------------------------------------------------------------------

    async def cmd_send(self, args):
        """Sends a message to the viewer(s): from the agent sealed (default) or in clear, or from
        the server (always clear), "count" times (default 1). "message" is the envelope; its
        sessionCode defaults to the session's code and directSequence to 0."""
        session = _session(self.service, args)
        msg = dict(args["message"])
        msg.setdefault("sessionCode", session.code)
        msg.setdefault("directSequence", 0)
        ordered = envelope(msg.pop("type"), msg.pop("sessionCode"), msg.pop("directSequence"), **msg)
        sealed = bool(args.get("sealed", args.get("from", "agent") == "agent"))
        links = _links(self.service, args) if "viewer" in args else [None]
        sent = 0
        for _ in range(int(args.get("count", 1))):
            for link in links:
                sent += await session.agent.send(ordered, sealed=sealed, to=link)
        return {"sent": sent}

    async def cmd_send_raw(self, args):
        sent = 0
        for link in _links(self.service, args):
            sent += await link.send_text(args["text"], sent_type="raw")
        return {"sent": sent}

    async def cmd_send_binary(self, args):
        data = b64d(args["base64"])
        sent = 0
        for link in _links(self.service, args):
            sent += await link.send_bytes(data)
        return {"sent": sent}

    async def cmd_send_frame(self, args):
        session = _session(self.service, args)
        to = _links(self.service, args)[0] if "viewer" in args else None
        payload = b64d(args["payloadBase64"]) if "payloadBase64" in args else None
        sent = await session.agent.video.send_frame(
            sealed=bool(args.get("sealed", True)), version=int(args.get("version", 4)),
            key_frame=args.get("keyFrame"), counter=args.get("counter"), payload=payload,
            tamper=args.get("tamper"), replay_last=bool(args.get("replayLast", False)), to=to)
        return {"sent": sent, "sequence": session.agent.video.sequence}

    async def cmd_video(self, args):
        agent = _session(self.service, args).agent
        if args.get("paused"):
            await agent.video.pause()
        elif "paused" in args:
            agent.video.paused = False
        if args.get("keyFrame"):
            agent.video.force_key = True
        return {"paused": agent.video.paused, "framesSent": agent.video.frames_sent, "sequence": agent.video.sequence}

    async def cmd_rekey(self, args):
        await _session(self.service, args).agent.rekey()
        return {}

    async def cmd_rotate_key(self, args):
        await _session(self.service, args).agent.rotate_key()
        return {}

    async def cmd_agent_restart(self, args):
        await _session(self.service, args).agent.restart(float(args.get("delay", 1.0)))
        return {}

    async def cmd_peer_reconnecting(self, args):
        session = _session(self.service, args)
        for link in session.live_links():
            await link.send(envelope("peer_reconnecting", session.code))
        return {}

    async def cmd_set_monitors(self, args):
        session = _session(self.service, args)
        agent = session.agent
        agent.desktop.set_monitors(int(args["count"]))
        self.service.config.monitors = int(args["count"])
        for link in agent.ready_links():
            await agent._send_screen_state(link)
        return {"monitors": agent.desktop.monitors}

    async def cmd_chat(self, args):
        from . import features
        agent = _session(self.service, args).agent
        chat = features.chat_reply("", self.service.config.remote_user)
        chat["text"] = args["text"]
        return {"sent": await agent.send(envelope("chat_message", agent.code, chat=chat)),
                "messageId": chat["messageId"]}

    async def cmd_clipboard(self, args):
        agent = _session(self.service, args).agent
        payload = {"action": "ownership", "kind": "text", "changeId": args.get("changeId", "c" + str(self.service.events.last_seq)),
                   "batchId": "", "text": args["text"], "displayName": self.service.config.remote_user,
                   "itemCount": 0, "containsDirectory": False}
        return {"sent": await agent.send(envelope("clipboard", agent.code, clipboard=payload))}

    async def cmd_recording_stop(self, args):
        agent = _session(self.service, args).agent
        rid = args.get("requestId", agent.active_recording)
        if not rid:
            raise CommandError("no recording runs")
        return {"sent": await agent.send(envelope("recording_stop_request", agent.code,
                                                  recording={"requestId": rid, "active": False}))}

    async def cmd_decide_recording(self, args):
        agent = _session(self.service, args).agent
        rid = args.get("requestId") or next((r for r, s in agent.recording_requests.items() if s == "pending"), None)
        if rid is None:
            raise CommandError("no pending recording request")
        await agent.decide_recording(rid, bool(args.get("accepted", True)))
        return {"requestId": rid}

    async def cmd_remote_cursor(self, args):
        agent = _session(self.service, args).agent
        return {"sent": await agent.move_remote_cursor(float(args.get("x", 0.5)), float(args.get("y", 0.5)),
                                                       int(args.get("monitor", 0)))}

    async def cmd_offer_file(self, args):
        """The remote user sends a file to the viewer. With "wait" true the reply carries the
        outcome; otherwise watch for the "file_offer_done" event."""
        from .filetransfer import DEFAULT_AGENT_CHUNK, file_content
        session = _session(self.service, args)
        link = _links(self.service, args)[0]
        name = args.get("name", "report.txt")
        path = args.get("path")
        content = None if path else b64d(args["base64"]) if "base64" in args else \
            file_content(name, int(args.get("size", 1000)))
        task = session.agent.spawn(session.agent.files.offer(
            link, name, content, path=path, chunk_size=int(args.get("chunkSize", DEFAULT_AGENT_CHUNK)),
            with_hash=bool(args.get("withHash", True)), corrupt=args.get("corrupt"),
            cancel_after_chunks=args.get("cancelAfterChunks"), upper_hash=bool(args.get("upperHash", False)),
            stall_after_chunks=args.get("stallAfterChunks")))
        if args.get("wait"):
            return {"outcome": await task}
        return {} if path else {"length": len(content)}

    async def cmd_received_files(self, args):
        return {"files": _session(self.service, args).agent.files.received(bool(args.get("content")))}

    async def cmd_forget_received_files(self, args):
        return {"forgotten": _session(self.service, args).agent.files.forget_received()}

    async def cmd_shutdown(self, args):
        asyncio.get_running_loop().call_soon(self.service.shutdown_requested.set)
        return {}


from .agentdirect import install_commands  # noqa: E402

install_commands(Controller)


async def serve_stdin(service, out=sys.stdout):
    """Reads commands from stdin until EOF or "shutdown"; writes one reply line per command."""
    controller = Controller(service)
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader(limit=16 * 1024 * 1024)
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    tasks = set()

    def write(reply):
        out.write(dumps(reply) + "\n")
        out.flush()

    async def run(line):
        try:
            command = json.loads(line)
            if not isinstance(command, dict):
                raise ValueError("a command is a JSON object")
        except ValueError as exc:
            write({"ok": False, "error": f"bad command: {exc}"})
            return
        reply = await controller.run(command)
        if "id" in command:
            reply = {"id": command["id"], **reply}
        write(reply)

    while not service.shutdown_requested.is_set():
        line = await reader.readline()
        if not line:
            break
        line = line.strip()
        if not line:
            continue
        task = asyncio.ensure_future(run(line.decode("utf-8", "replace")))
        tasks.add(task)
        task.add_done_callback(tasks.discard)
    for task in list(tasks):
        task.cancel()
