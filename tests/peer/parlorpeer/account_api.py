"""The account HTTP API: POST <service path>/auth/viewer/<endpoint> with a JSON body."""

import datetime
import json
import re
import secrets

from aiohttp import web

from .accounts import utc_text
from .wire import dumps

# endpoint -> body keys in the order the viewer writes them, with their JSON kinds
ENDPOINTS = {
    "registration/code": [("email", str), ("language", str)],
    "registration/verify": [("email", str), ("code", str), ("language", str)],
    "registration/complete": [("token", str), ("password", str), ("termsAccepted", bool),
                              ("privacyAccepted", bool), ("language", str)],
    "password-reset/code": [("email", str), ("language", str)],
    "password-reset/verify": [("email", str), ("code", str), ("language", str)],
    "password-reset/complete": [("token", str), ("password", str), ("language", str)],
    "password-change": [("id", str), ("currentPassword", str), ("newPassword", str), ("language", str)],
}
EMAIL_RE = re.compile(r"^[^@\s]+@[^@\s]+\.[^@\s]+$")
MIN_PASSWORD_LENGTH = 8
CODE_LIFETIME = datetime.timedelta(minutes=10)
ENROLLMENT_LIFETIME = datetime.timedelta(minutes=15)
MAX_BODY_BYTES = 64 * 1024  # account bodies are a few short strings


class _Reply(Exception):
    def __init__(self, status, body):
        super().__init__(status)
        self.status = status
        self.body = body


def _error(status, message):
    return _Reply(status, {"message": message})


class AccountApi:
    def __init__(self, service):
        self.service = service
        self.codes = {}   # (purpose, email) -> (code, expiry)
        self.enrollments = {}  # token -> (purpose, email, expiry)

    @property
    def log(self):
        return self.service.events

    def routes(self, prefix):
        return [web.route("*", prefix + "/auth/viewer/{endpoint:.+}", self.handle)]

    async def handle(self, request: web.Request) -> web.Response:
        endpoint = request.match_info["endpoint"]
        raw = await request.content.read(MAX_BODY_BYTES + 1)
        text = raw.decode("utf-8", "replace")
        event = self.log.add("account_request", endpoint=endpoint, method=request.method,
                             contentType=request.headers.get("Content-Type"), body=text,
                             query=request.query_string)
        if endpoint not in ENDPOINTS:
            return self._respond(endpoint, 404, {"message": "Unknown endpoint."})
        if request.method != "POST":
            self.log.violation("account_method", f"{request.method} {endpoint}")
            return self._respond(endpoint, 405, {"message": "Use POST."})
        if len(raw) > MAX_BODY_BYTES:
            return self._respond(endpoint, 413, {"message": "Request too large."})
        body = self._check_body(endpoint, request, text)
        event["parsed"] = body
        scripted = self.service.take_account_script(endpoint)
        if scripted is not None:
            return self._scripted_reply(endpoint, scripted)
        if body is None:
            return self._respond(endpoint, 400, {"message": "The request was malformed."})
        try:
            status, answer = 200, getattr(self, "_" + endpoint.replace("/", "_").replace("-", "_"))(body)
        except _Reply as reply:
            status, answer = reply.status, reply.body
        return self._respond(endpoint, status, answer)

    def _respond(self, endpoint, status, body):
        self.log.add("account_response", endpoint=endpoint, status=status, body=body)
        return web.Response(status=status, text=dumps(body), content_type="application/json")

    def _scripted_reply(self, endpoint, step):
        status = int(step.get("status", 200))
        body = step.get("body", {})
        text = body if isinstance(body, str) else dumps(body)
        self.log.add("account_response", endpoint=endpoint, status=status, body=body, scripted=True)
        return web.Response(status=status, body=text.encode(),
                            content_type=step.get("contentType", "application/json"))

    def _check_body(self, endpoint, request, text):
        if request.headers.get("Content-Type", "").split(";")[0].strip() != "application/json":
            self.log.violation("account_content_type", f"{endpoint}: Content-Type {request.headers.get('Content-Type')!r}")
        if "Authorization" in request.headers:
            self.log.violation("account_header", f"{endpoint}: an Authorization header was sent")
        try:
            body = json.loads(text)
        except ValueError:
            self.log.violation("account_body", f"{endpoint}: body is not JSON")
            return None
        fields = ENDPOINTS[endpoint]
        if not isinstance(body, dict):
            self.log.violation("account_body", f"{endpoint}: body is not an object")
            return None
        if list(body) != [k for k, _ in fields]:
            self.log.violation("account_body", f"{endpoint}: keys {list(body)} (want {[k for k, _ in fields]})")
        for key, kind in fields:
            if not isinstance(body.get(key), kind):
                self.log.violation("account_body", f"{endpoint}: {key} is {body.get(key)!r}")
                return None
        return body

    # -- the service's behaviour -----------------------------------------------------------

    def _new_code(self, purpose, email):
        code = f"{secrets.randbelow(10 ** 6):06d}"
        self.codes[(purpose, email.lower())] = (code, datetime.datetime.now(datetime.timezone.utc) + CODE_LIFETIME)
        self.log.add("account_code_sent", purpose=purpose, email=email, code=code)
        self.service.note(f"e-mail code for {email} ({purpose}): {code}")
        return code

    def _verify(self, purpose, body):
        key = (purpose, body["email"].lower())
        entry = self.codes.get(key)
        now = datetime.datetime.now(datetime.timezone.utc)
        if entry is None or entry[0] != body["code"].strip() or entry[1] < now:
            raise _error(400, "The code is wrong or has expired.")
        del self.codes[key]
        token = secrets.token_urlsafe(24)
        expiry = now + ENROLLMENT_LIFETIME
        self.enrollments[token] = (purpose, body["email"], expiry)
        return {"token": token, "expiresAtUtc": utc_text(expiry)}

    def _take_enrollment(self, purpose, token):
        entry = self.enrollments.get(token)
        if entry is None or entry[0] != purpose or entry[2] < datetime.datetime.now(datetime.timezone.utc):
            raise _error(400, "The verification has expired. Start again.")
        return entry

    @staticmethod
    def _check_password(password):
        if len(password) < MIN_PASSWORD_LENGTH:
            raise _error(400, f"The password needs at least {MIN_PASSWORD_LENGTH} characters.")

    def _registration_code(self, body):
        if not EMAIL_RE.match(body["email"]):
            raise _error(400, "The e-mail address is not valid.")
        if self.service.accounts.by_email(body["email"]):
            raise _error(409, "An account with this e-mail address exists already.")
        self._new_code("registration", body["email"])
        return {}

    def _registration_verify(self, body):
        return self._verify("registration", body)

    def _registration_complete(self, body):
        _, email, _ = self._take_enrollment("registration", body["token"])
        if not (body["termsAccepted"] and body["privacyAccepted"]):
            raise _error(400, "Accept the terms of use and the privacy policy to register.")
        self._check_password(body["password"])
        del self.enrollments[body["token"]]
        self.service.accounts.add(email, body["password"], email=email, iterations=self.service.config.iterations)
        self.log.add("account_created", id=email)
        return {}

    def _password_reset_code(self, body):
        # Answers alike whether or not the address has an account, so it tells nobody which exist.
        if self.service.accounts.by_email(body["email"]):
            self._new_code("password-reset", body["email"])
        return {}

    def _password_reset_verify(self, body):
        return self._verify("password-reset", body)

    def _password_reset_complete(self, body):
        _, email, _ = self._take_enrollment("password-reset", body["token"])
        self._check_password(body["password"])
        account = self.service.accounts.by_email(email)
        if account is None:
            raise _error(404, "The account no longer exists.")
        del self.enrollments[body["token"]]
        account.set_password(body["password"])
        self.log.add("account_password_set", id=account.id)
        return {}

    def _password_change(self, body):
        account = self.service.accounts.get(body["id"])
        if account is None or not account.check_password(body["currentPassword"]):
            raise _error(401, "The ID or the current password is wrong.")
        self._check_password(body["newPassword"])
        account.set_password(body["newPassword"])
        self.log.add("account_password_set", id=account.id)
        return {}
