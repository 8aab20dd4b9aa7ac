"""The login socket (role "viewer-auth"): hello, challenge, proof, then a token or a failure."""

import asyncio
import hashlib
import hmac
import json
import os
import time
import uuid

from aiohttp import WSMsgType, web

from .accounts import utc_text
from .wire import WireError, b64d, b64e, dumps

HELLO_KEYS = ["id", "deviceId", "deviceName", "force"]
HELLO_KINDS = {"id": str, "deviceId": str, "deviceName": str, "force": bool}
LOGIN_RECEIVE_TIMEOUT = 30.0
CLOSE_WAIT_SECONDS = 5.0

FAILURE_MESSAGES = {
    "login_rate_limited": "Too many sign-in attempts. Try again later.",
    "login_busy": "The service is busy. Try again in a moment.",
    "login_challenge_expired": "The sign-in took too long. Try again.",
    "login_account_in_use": "This account is in use.",
    "account_disabled": "This account is disabled.",
    "invalid_credentials": "The ID or the password is wrong.",
}


def _styled(record: dict, style: str) -> dict:
    """The server's answers may use upper-cased first letters; tests pick the style."""
    if style == "exact":
        return record
    out = {}
    for i, (k, v) in enumerate(record.items()):
        upper = style == "upper" or (style == "mixed" and i % 2 == 0)
        out[(k[:1].upper() + k[1:]) if upper else k] = v
    return out


class LoginHandler:
    def __init__(self, service):
        self.service = service

    @property
    def log(self):
        return self.service.events

    async def handle(self, request: web.Request) -> web.WebSocketResponse:
        ws = web.WebSocketResponse(max_msg_size=1 << 20)
        await ws.prepare(request)
        conn = self.service.next_connection_id()
        self.log.add("login_opened", conn=conn, query=list(request.query.items()))
        try:
            await self._exchange(ws, conn)
        except (asyncio.TimeoutError, ConnectionError) as exc:
            self.log.add("login_aborted", conn=conn, reason=type(exc).__name__)
        await self._await_close(ws, conn)
        return ws

    async def _receive_json(self, ws, conn, what):
        msg = await ws.receive(timeout=LOGIN_RECEIVE_TIMEOUT)
        if msg.type in (WSMsgType.CLOSE, WSMsgType.CLOSING, WSMsgType.CLOSED, WSMsgType.ERROR):
            raise ConnectionError(f"closed before the {what}")
        if msg.type != WSMsgType.TEXT:
            self.log.violation("login_frame", f"the {what} came as a {msg.type.name} frame", conn=conn)
            data = msg.data.decode("utf-8", "replace") if isinstance(msg.data, bytes) else str(msg.data)
        else:
            data = msg.data
        try:
            return json.loads(data)
        except ValueError:
            self.log.violation("login_json", f"the {what} is not JSON: {data[:200]!r}", conn=conn)
            return None

    async def _send(self, ws, record, style=None):
        style = style or self.service.config.login_key_style
        await ws.send_str(dumps(_styled(record, style)))

    async def _fail(self, ws, conn, code, stage, message=None, **extra):
        record = {"message": message or FAILURE_MESSAGES.get(code, "Sign-in failed.")}
        record.update(extra)
        if code:
            record["code"] = code
        await self._send(ws, record)
        self.log.add("login_result", conn=conn, outcome="failure", code=code, stage=stage, answer=record)

    async def _scripted(self, ws, conn, stage) -> bool:
        step = self.service.take_login_script(stage)
        if step is None:
            return False
        if step.get("delay"):
            await asyncio.sleep(float(step["delay"]))
        if step.get("drop"):
            self.log.add("login_result", conn=conn, outcome="dropped", stage=stage)
            await ws.close(code=1011)
            return True
        if "raw" in step:
            raw = step["raw"]
            await ws.send_str(raw if isinstance(raw, str) else dumps(raw))
            self.log.add("login_result", conn=conn, outcome="scripted", stage=stage, answer=raw)
            return True
        extra = {k: step[k] for k in ("conflict", "existingDeviceName") if k in step}
        await self._fail(ws, conn, step.get("code"), stage, step.get("message"), **extra)
        return True

    def _check_hello(self, hello, conn):
        if not isinstance(hello, dict):
            self.log.violation("login_hello", "hello is not a JSON object", conn=conn)
            return False
        ok = True
        if list(hello) != HELLO_KEYS:
            self.log.violation("login_hello", f"hello keys {list(hello)} (want {HELLO_KEYS})", conn=conn)
        for key, kind in HELLO_KINDS.items():
            if not isinstance(hello.get(key), kind):
                self.log.violation("login_hello", f"hello {key} is {hello.get(key)!r}", conn=conn)
                ok = False
        return ok

    async def _exchange(self, ws, conn):
        cfg = self.service.config
        hello = await self._receive_json(ws, conn, "hello")
        self.log.add("login_hello", conn=conn, hello=hello)
        if not self._check_hello(hello, conn):
            await self._fail(ws, conn, None, "hello", "The sign-in request was malformed.")
            return
        if await self._scripted(ws, conn, "hello"):
            return

        store = self.service.accounts
        account = store.get(hello["id"])
        if account is not None and account.disabled:
            await self._fail(ws, conn, "account_disabled", "hello")
            return
        if account is not None and account.rate_limited():
            await self._fail(ws, conn, "login_rate_limited", "hello")
            return

        # An unknown ID gets a challenge too, with a salt derived from the ID, so that the
        # answer does not tell which IDs exist.
        salt = account.salt if account else hashlib.sha256(b"unknown|" + hello["id"].encode()).digest()[:16]
        iterations = account.iterations if account else cfg.iterations
        nonce = os.urandom(32)
        challenge = {"salt": b64e(salt), "iterations": iterations, "nonce": b64e(nonce),
                     "challengeId": uuid.uuid4().hex}
        issued = time.monotonic()
        await self._send(ws, challenge)
        self.log.add("login_challenge", conn=conn, challenge=challenge)

        answer = await self._receive_json(ws, conn, "proof")
        self.log.add("login_proof", conn=conn, proof=answer)
        proof = None
        if not isinstance(answer, dict) or list(answer) != ["proof"]:
            self.log.violation("login_proof", f"proof message {answer!r} is not {{\"proof\": ...}}", conn=conn)
        if isinstance(answer, dict):
            try:
                proof = b64d(answer.get("proof"))
            except WireError:
                self.log.violation("login_proof", "proof is not strict Base64", conn=conn)
        if proof is not None and len(proof) != 32:
            self.log.violation("login_proof", f"proof has {len(proof)} bytes", conn=conn)
        if await self._scripted(ws, conn, "proof"):
            return
        if time.monotonic() - issued > cfg.challenge_ttl:
            await self._fail(ws, conn, "login_challenge_expired", "proof")
            return
        if account is None or proof is None or not hmac.compare_digest(proof, account.expected_proof(nonce)):
            if account is not None:
                account.failures.append(time.monotonic())
            await self._fail(ws, conn, "invalid_credentials", "proof")
            return
        account.failures.clear()
        holder = account.holder
        if cfg.conflict_detection and holder and holder[0] != hello["deviceId"] and not hello["force"]:
            await self._fail(ws, conn, None, "proof", "This ID is signed in on another computer.",
                             conflict=True, existingDeviceName=holder[1])
            return
        token = store.issue_token(account, hello["deviceId"], hello["deviceName"])
        response = {"accessToken": token.value, "expiresAtUtc": utc_text(token.expires),
                    "accessPolicy": account.access_policy}
        await self._send(ws, response)
        self.log.add("login_result", conn=conn, outcome="success", stage="proof", account=account.id,
                     deviceId=hello["deviceId"], deviceName=hello["deviceName"], force=hello["force"],
                     token=token.value)

    async def _await_close(self, ws, conn):
        """The viewer closes the login socket itself; its close code is part of the protocol."""
        if not ws.closed:
            try:
                while True:
                    msg = await ws.receive(timeout=CLOSE_WAIT_SECONDS)
                    if msg.type in (WSMsgType.CLOSE, WSMsgType.CLOSING, WSMsgType.CLOSED, WSMsgType.ERROR):
                        break
                    self.log.violation("login_extra", "a message after the exchange ended", conn=conn)
            except asyncio.TimeoutError:
                self.log.violation("login_close", "the viewer did not close the login socket", conn=conn)
                await ws.close()
        self.log.add("login_closed", conn=conn, code=ws.close_code)
        if ws.close_code not in (1000, None):
            self.log.violation("login_close", f"login socket closed with {ws.close_code}, not 1000", conn=conn)
