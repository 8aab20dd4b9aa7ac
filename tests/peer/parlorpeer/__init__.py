"""A stand-in for the service's server and for the agent on the remote computer, for tests and the
demo. It is written from the other side's point of view and shares no code with the viewer."""

from .accounts import TEST_ACCOUNT_ID, TEST_ACCOUNT_PASSWORD
from .control import Controller
from .server import PeerConfig, PeerService

__all__ = ["PeerService", "PeerConfig", "Controller", "TEST_ACCOUNT_ID", "TEST_ACCOUNT_PASSWORD"]
