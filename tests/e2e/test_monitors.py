"""PVSnap on two monitors, the second one left of the primary so that its
points have negative x for Windows programs: the overlay over the whole
virtual screen, and drags on that monitor and across the boundary that
upload exactly the pixels under them.

This file runs on a display of its own (monitors.TwoMonitors: Xorg with the
dummy driver) with a Wine prefix of its own, since a wineserver stays tied
to the display its desktop started on; the run's Xvfb and prefix are left
alone. Its fixtures replace the session's, so it runs in a pytest process
of its own, as CTest runs every file."""

import os
import subprocess

import pytest

import harness
import monitors
from harness import BUILD
from test_pvsnap import TINT, Snap, close_to, find, read_png, snap_ini, unfilter_sub, wait_window  # noqa: F401


@pytest.fixture(scope="session")
def wine_env():
    """In place of the rig's own: the two-monitor display and its prefix."""
    env = harness.wine_environment(os.environ, prefix=BUILD / "wineprefix-monitors")
    display = monitors.TwoMonitors(BUILD / "xorg-monitors")
    try:
        display.start()
    except (monitors.DisplayError, OSError) as e:
        display.stop()
        pytest.fail("no two-monitor display: %s" % e)
    env["DISPLAY"] = display.name
    try:
        harness.prepare_prefix(env)
        harness.run_to_files(["wineserver", "-p"], env, timeout=60)
        yield env
    finally:
        harness.run_to_files(["wineserver", "-k"], env, timeout=60)
        display.stop()


def root_pixels(env):
    """Reads the X screen from outside: (width, bytes RGB) of the root window."""
    shot = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], env=env, capture_output=True,
                          timeout=60, check=True).stdout
    width = monitors.VIRTUAL[2]
    assert len(shot) == width * monitors.VIRTUAL[3] * 3
    return width, shot


def root_rgb(screen, x, y):
    """The colour at Windows screen point (x, y) in root_pixels()."""
    width, shot = screen
    at = 3 * ((y - monitors.VIRTUAL[1]) * width + x - monitors.VIRTUAL[0])
    return tuple(shot[at:at + 3])


def test_windows_sees_the_left_monitor_at_negative_x(driver):
    info = driver.screen_info()
    assert (info["width"], info["height"]) == (1280, 1024)
    assert info["virtual"] == list(monitors.VIRTUAL)
    assert sorted((m["rect"], m["primary"]) for m in info["monitors"]) == [
        (list(monitors.LEFT), False), (list(monitors.PRIMARY), True)]
    # Real input reaches the left monitor.
    assert driver.move(-700, 500) == (-700, 500)


def test_the_overlay_covers_both_monitors(workdir, wine, driver, write_ini, screenshot):
    write_ini()
    snap = Snap(workdir, driver)
    # Black spots near the far corners of both monitors: the 5/255 overlay
    # tints them, and only where it lies over them.
    spots = [(-1020, 132), (-1020, 888), (-8, 500), (1272, 4), (1272, 1016)]
    pats = [driver.pattern(x - 4, y - 4, 8, 8, kind="solid:000000") for x, y in spots]
    try:
        before = root_pixels(wine.env)
        snap.show_overlay()

        def tinted():
            screen = root_pixels(wine.env)
            return screen if all(root_rgb(screen, x, y) != (0, 0, 0) for x, y in spots) else None

        try:
            during = harness.wait_until(tinted, 10, "the overlay's tint on every spot")
        except TimeoutError:
            during = root_pixels(wine.env)
        screenshot("overlay")
    finally:
        for p in pats:
            p.close()
    for x, y in spots:
        assert root_rgb(before, x, y) == (0, 0, 0), (x, y)
        got = root_rgb(during, x, y)
        assert 0 < max(got) <= TINT, ((x, y), got)
    assert driver.texts(snap.overlay)["rect"] == [-1024, 0, 1280, 1024]


# Distinct pictures on the two monitors, meeting at the boundary: every pixel
# of the left one tells its own position.
LEFT_PATTERN = (-1000, 150, 1000, 700, "coords")
RIGHT_PATTERN = (0, 150, 600, 700, "blocks")

DRAGS = [
    ("on the left monitor", (-900, 200, -600, 420), (-900, 200, 300, 220)),
    ("across the boundary", (-150, 300, 170, 420), (-150, 300, 320, 120)),
    ("across the boundary, right to left", (170, 430, -150, 520), (-150, 430, 320, 90)),
    ("bottom-left of the left monitor", (-990, 840, -700, 700), (-990, 700, 290, 140)),
]


def test_drags_upload_the_pixels_under_them(workdir, wine, driver, snap_ini, service, screenshot):
    snap_ini(picture={"Type": "PNG"})
    snap = Snap(workdir, driver)
    with driver.pattern(*LEFT_PATTERN[:4], kind=LEFT_PATTERN[4]) as left, \
            driver.pattern(*RIGHT_PATTERN[:4], kind=RIGHT_PATTERN[4]) as right:
        screenshot("patterns")
        for n, (name, (x1, y1, x2, y2), (sx, sy, width, height)) in enumerate(DRAGS, 1):
            snap.show_overlay()
            moves = ["move:%d,%d" % (x1 + (x2 - x1) * i // 8, y1 + (y2 - y1) * i // 8) for i in range(1, 9)]
            driver.input("move:%d,%d" % (x1, y1), "ldown", *moves, "wait:300")
            # The rubber band stands where the user drags, on either monitor.
            band = find(driver, "TFormClip", visible=True)
            assert band and driver.texts(band)["rect"] == [sx, sy, sx + width, sy + height], name
            driver.input("lup")
            req = service.wait_requests(n, timeout=30)[-1]
            _, got_w, got_h, rows, _ = read_png(req.file.data)
            assert (got_w, got_h) == (width, height), name
            for y, (_, line) in enumerate(rows):
                pixels = unfilter_sub(line)
                for x in range(width):
                    pat = left if sx + x < 0 else right
                    got = tuple(pixels[3 * x:3 * x + 3])
                    want = pat.rgb(sx + x, sy + y)
                    assert close_to(got, want, TINT), (name, (sx + x, sy + y), got, want)
            res = wait_window(driver, "TFormSentRes", timeout=30)
            driver.close(res)
            driver.wait_gone(res, timeout=10)
