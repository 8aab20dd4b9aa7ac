"""The agent's direct path beside the relay: one aiortc DirectPeer per viewer socket. Signals
travel in clear on the session socket; messages that arrive on the direct channels go to the
agent's feature handlers as the sealed ones do; the screen goes out as an H.264 track: the test
picture, or with the setting `direct_picture` "desktop" the desktop the relay stream shows ("clip":
the relay's looped clip itself).

Control commands (added to the Controller by `install_commands`):
  direct        `set`: misbehaviour settings (parlorpeer.direct.DEFAULTS) plus `answer` (default
                true: answer the viewer's offers); reply: the settings and, per viewer, the state
                and the pictures its track made so far
  direct_offer  the agent offers (the agent-initiated direction); `damage` "fingerprint": without
                its certificate fingerprints, an offer the viewer cannot apply
  direct_send   `label`, `message`, `numbered` (default true), `pieceBytes`, `order`, `duplicate`,
                `overlap`: one message on a direct channel
  direct_video  `base64`: these bytes as one video packet; otherwise `count` (default 1) frames of
                the desktop, encoded apart from the stream at `width` x `height` (default the
                screen's), a key frame first, header and access unit in clear as the viewer reads
                the channel, `interval` s apart (default one frame time); `pieceBytes` (16384);
                reply: sent, frames (sequence, keyFrame, bytes)
  direct_close  `label`: the agent closes that channel
  direct_pause  `paused` (default true): the track sends no pictures (as an encoder does while the
                screen stays still), everything else on the path goes on; false resumes it;
                reply: rtcpSent and pictures, what the track's sender sent and the track made since
                the pause began (null without a track on a path)
  direct_lose   `mode`: "close" (the agent closes its peer connection) or "silence" (it neither
                sends nor takes another packet on the path, closing nothing); a later negotiation
                works as usual; reply: lost (false without a path)
Events: `direct_*` from the DirectPeer (with `viewer`), and `viewer_message` with `direct: true`
for every message that came on a direct channel (a file chunk's `data` left out: the file holds
it). File-transfer messages of the agent go on the direct file channel while it is open."""

import asyncio

from .wire import b64d


class AgentDirect:
    def __init__(self, agent):
        self.agent = agent
        self.peers = {}
        self.settings = {"answer": True}
        self.locks = {}

    def _peer(self, link):
        from .direct import ClipTrack, DesktopTrack, DirectPeer  # aiortc is loaded only when a direct path is used
        peer = self.peers.get(link.id)
        if peer is None:
            def send_signal(message):
                self.agent.spawn(self.agent.send(message, sealed=False, to=link))

            def emit(event):
                self._event(link, event)
            config = self.agent.service.config
            if config.direct_picture == "desktop":
                peer = DirectPeer(self.agent.code, send_signal, emit,
                                  lambda: DesktopTrack(self.agent.video.current_picture))
            elif config.direct_picture == "clip":
                peer = DirectPeer(self.agent.code, send_signal, emit,
                                  lambda: ClipTrack(self.agent.video.clip, config.fps))
            else:
                peer = DirectPeer(self.agent.code, send_signal, emit)
            peer.config.update({k: v for k, v in self.settings.items() if k in peer.config})
            self.peers[link.id] = peer
        return peer

    def _event(self, link, event):
        name = event.pop("event")
        if name == "direct_message":
            message = event["message"]
            mtype = message.get("type") or ""
            transfer = message.get("fileTransfer")
            logged = message
            if isinstance(transfer, dict) and "data" in transfer:
                logged = dict(message, fileTransfer={k: v for k, v in transfer.items() if k != "data"})
            self.agent.events.add("viewer_message", viewer=link.id, type=mtype, sealed=False,
                                  direct=True, label=event["label"], message=logged)
            if mtype.startswith("file_transfer_") and isinstance(transfer, dict):
                self.agent.spawn(self.agent.files.handle(link, mtype, transfer, road="direct"))
            else:
                self.agent.spawn(self.agent._feature(link, message))
            return
        self.agent.events.add(name, viewer=link.id, **event)

    async def handle_signal(self, link, message):
        if message.get("type") == "p2p_offer" and not self.settings["answer"]:
            return
        # One signal at a time per viewer, in arrival order, as the viewer sends them.
        lock = self.locks.setdefault(link.id, asyncio.Lock())
        try:
            async with lock:
                await self._peer(link).handle_signal(message)
        except Exception as error:  # a failed negotiation is the test's finding, not the peer's end
            self.agent.events.add("direct_failed", viewer=link.id, error=repr(error))

    def send_file(self, link, message):
        """True when the message went on the viewer's open direct file channel."""
        from .direct import FILE
        peer = self.peers.get(link.id)
        if peer is None:
            return False
        sent, _ = peer.send_message(FILE, dict(message))
        return sent

    def configure(self, settings):
        self.settings.update(settings)
        for peer in self.peers.values():
            peer.config.update({k: v for k, v in settings.items() if k in peer.config})

    async def close(self):
        for peer in self.peers.values():
            await peer.close()
        self.peers.clear()

    def forget(self, link):
        peer = self.peers.pop(link.id, None)
        if peer is not None:
            self.agent.spawn(peer.close())


def install_commands(controller_class):
    from .control import CommandError, _links

    def peers(self, args):
        links = _links(self.service, args)
        agent = links[0].session.agent if links else None
        if agent is None:
            raise CommandError("no viewer")
        return agent.direct, links

    async def cmd_direct(self, args):
        direct, links = peers(self, args)
        direct.configure(args.get("set", {}))
        state = {str(link.id): (direct.peers[link.id].pc.connectionState
                                if link.id in direct.peers and direct.peers[link.id].pc else None)
                 for link in links}
        pictures = {str(link.id): (direct.peers[link.id].video_track.pictures
                                   if link.id in direct.peers and direct.peers[link.id].video_track else None)
                    for link in links}
        return {"settings": direct.settings, "state": state, "pictures": pictures}

    async def cmd_direct_offer(self, args):
        direct, links = peers(self, args)
        for link in links:
            await direct._peer(link).offer(args.get("damage"))
        return {}

    async def cmd_direct_send(self, args):
        direct, links = peers(self, args)
        how = {k: args[k] for k in ("order", "duplicate", "overlap") if k in args}
        sent, sequence = direct._peer(links[0]).send_message(
            args["label"], dict(args["message"]), args.get("numbered", True), args.get("pieceBytes"), **how)
        return {"sent": sent, "directSequence": sequence}

    async def cmd_direct_video(self, args):
        direct, links = peers(self, args)
        peer = direct._peer(links[0])
        piece_bytes = args.get("pieceBytes", 16384)
        if "base64" in args:
            return {"sent": int(peer.send_video_packet(b64d(args["base64"]), piece_bytes))}
        agent = links[0].session.agent
        frames = await agent.video.plain_frames(int(args.get("count", 1)), args.get("width"), args.get("height"))
        interval = args.get("interval", 1.0 / max(1, self.service.config.fps))
        sent, report = 0, []
        for index, (packet, sequence, key_frame) in enumerate(frames):
            if index:
                await asyncio.sleep(interval)
            if peer.send_video_packet(packet, piece_bytes):
                sent += 1
                report.append({"sequence": sequence, "keyFrame": key_frame, "bytes": len(packet)})
        agent.events.add("direct_video_sent", viewer=links[0].id, frames=report)
        return {"sent": sent, "frames": report}

    async def cmd_direct_close(self, args):
        direct, links = peers(self, args)
        return {"closed": direct._peer(links[0]).close_channel(args["label"])}

    async def cmd_direct_pause(self, args):
        direct, links = peers(self, args)
        counts = direct._peer(links[0]).pause_video(bool(args.get("paused", True)))
        return counts or {"rtcpSent": None, "pictures": None}

    async def cmd_direct_lose(self, args):
        direct, links = peers(self, args)
        mode = args.get("mode", "close")
        if mode not in ("close", "silence"):
            raise CommandError("mode is close or silence")
        return {"lost": direct._peer(links[0]).lose(mode)}

    for name, fn in list(locals().items()):
        if name.startswith("cmd_"):
            setattr(controller_class, name, fn)

