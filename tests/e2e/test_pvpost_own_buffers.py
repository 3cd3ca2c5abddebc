"""PVPost under Wine with the send buffers that Linux sizes itself: on a
loopback connection it grows one to about 2.8 MB, and calls a socket
writable only once about a third of its buffer is free. Wine's server makes
the programs' sockets, so the send-buffer shim is turned off for the server
itself: this file has a prefix and a wineserver of its own, started with
PV_SNDBUF=0, on the run's display. Its fixtures replace the session's, so it
runs in a pytest process of its own, as CTest runs every file."""

import os

import pytest

import harness
import pvservice
from harness import BUILD, wait_until
from pvservice import Reply
from test_pvpost import LINK, Post, assert_no_tls_fault, post_ini, relay_ini  # noqa: F401


@pytest.fixture(scope="session")
def wine_env():
    """In place of the rig's own: a prefix whose wineserver leaves the
    sockets' send buffers to Linux."""
    env = dict(harness.wine_environment(os.environ, prefix=BUILD / "wineprefix-own-buffers"),
               PV_SNDBUF="0")
    if not env.get("DISPLAY"):
        pytest.fail("no display: run the file through CTest or after pv_wine_up")
    harness.prepare_prefix(env)
    harness.run_to_files(["wineserver", "-p"], env, timeout=60)
    try:
        yield env
    finally:
        harness.run_to_files(["wineserver", "-k"], env, timeout=60)


@pytest.fixture
def service(certs):
    """The stand-in service, with minutes to read a request."""
    with pvservice.Service(certs, read_timeout=400) as svc:
        yield svc


def test_a_slow_link_carries_the_file_once_whatever_the_systems_buffer(workdir, driver, service, relay_ini,
                                                                       wine, tmp_path):
    # 4 MiB at 24 KiB/s, nearly three minutes: the socket takes most of it at
    # once, and its first wait for "writable" needs about 1 MB to drain, some
    # 40 s at this pace, while bytes move all the time.
    relay = relay_ini(rate=24 * 1024)
    sent = tmp_path / "slow.bin"
    sent.write_bytes(os.urandom(4 << 20))
    service.push(Reply.ok(LINK))
    post = Post(workdir, driver, wine.winpath(sent))

    def ended():
        if driver.find_all("TMessageForm", pid=post.pid, visible=True):
            return "the failure question, %d bytes passed on" % relay.passed
        return post.controls()[1]["edit"]["text"] == LINK and "the link"

    assert wait_until(ended, 400, "the upload's end", interval=1) == "the link"
    [conn] = service.connections
    assert conn.request.file.data == sent.read_bytes()
    assert_no_tls_fault(service)
    post.wait_success(LINK)
