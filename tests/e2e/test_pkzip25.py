"""The archiver pkzip25.exe on its own, under Wine: what it packs from which
command line, and that an error leaves no file at the archive path.

The archives are read with Python's zipfile and zlib, and on real trees also
with 7-Zip and Info-ZIP's unzip."""

import os
import random
import struct
import subprocess
import threading
import time
import zipfile
import zlib

import pytest
from harness import BUILD, RUSSIAN, wait_until

OPTIONS = ["-add", "-directories", "-recurse"]

# A text that deflates differently at level 5 than at zlib's default 6, so the
# level can be told from the stored bytes.
WORDS = [b"alpha", b"beta", b"gamma", b"delta", b"epsilon", b"zeta", b"eta", b"theta"]
_rng = random.Random(7)
BIG = b" ".join(_rng.choice(WORDS) for _ in range(60000))

TREE = {
    "a.txt": b"hello\r\n",
    "empty.txt": b"",
    "big.txt": BIG,
    "sub/s.txt": b"s",
    "sub/deep/d.bin": bytes(range(256)) * 4,
    "with blank/файл один.txt": "Привет".encode("utf-8"),
    "sub/empty/": None,
    "only-empty/nothing/": None,
}
SUB = {"sub/s.txt", "sub/deep/d.bin"}
ALL_FILES = {k for k, v in TREE.items() if v is not None}


@pytest.fixture
def tree(tmp_path):
    """cwd/ with TREE, an out/ folder for archives and outside/x.txt beside cwd."""
    cwd = tmp_path / "cwd"
    for name, data in TREE.items():
        p = cwd / name
        if data is None:
            p.mkdir(parents=True, exist_ok=True)
        else:
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_bytes(data)
    (tmp_path / "out").mkdir()
    (tmp_path / "outside").mkdir()
    (tmp_path / "outside" / "x.txt").write_bytes(b"outside")
    return tmp_path


def pkzip(wine, cwd, *args, env=None):
    return wine.run("pkzip25.exe", *args, cwd=cwd, env=env, timeout=120)


def local_entry(path, info):
    """The local header's checksum and sizes, and the stored (compressed)
    bytes of one entry."""
    with open(path, "rb") as f:
        _, _, crc, compressed, size = local_header(f, info)
        return (crc, compressed, size), f.read(info.compress_size)


def deflate(data, level):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 8)
    return c.compress(data) + c.flush()


# Files above one block (1 MiB) are deflated in blocks on several threads and
# joined into one stream, which differs from zlib's single stream in its bytes.
BLOCK = 1 << 20


def check_archive(path, expected):
    """expected: entry name -> content. Every entry Deflate at level 5: a small
    file exactly zlib's stream, a large one a stream that inflates back to it
    and is within 0.1 % of the size of zlib's."""
    with zipfile.ZipFile(path) as z:
        assert z.testzip() is None
        infos = z.infolist()
        assert sorted(i.filename for i in infos) == sorted(expected)
        for info in infos:
            assert info.compress_type == zipfile.ZIP_DEFLATED, info.filename
            assert z.read(info) == expected[info.filename], info.filename
            sizes, raw = local_entry(path, info)
            # Readers that stream the archive go by the local header alone.
            assert sizes == (info.CRC, info.compress_size, info.file_size), info.filename
            data = expected[info.filename]
            assert zlib.decompress(raw, -15) == data
            assert info.CRC == zlib.crc32(data) and info.file_size == len(data), info.filename
            if len(data) > BLOCK:
                one = len(deflate(data, 5))
                assert abs(len(raw) - one) <= one / 1000, (info.filename, len(raw), one)
            elif zlib.ZLIB_RUNTIME_VERSION.startswith("1.2.13"):  # the one the archiver links
                assert raw == deflate(data, 5), info.filename


def test_level_fixture_tells_5_from_6():
    assert deflate(BIG, 5) != deflate(BIG, 6)


def _outside_name(tree):
    """An entry for a file outside the current folder: its full path without
    the drive."""
    return str(tree / "outside" / "x.txt").lstrip("/")


# Items given (Windows notation, relative to cwd unless marked) and the
# entries expected.
PACK_CASES = [
    ("one file", ["a.txt"], {"a.txt"}),
    ("folder star", ["sub\\*.*"], SUB),
    ("folder doubled backslash", ["sub\\\\*.*"], SUB),
    ("bare folder recurses", ["sub"], SUB),
    ("absolute folder inside cwd", ["{cwd}\\sub\\*.*"], SUB),
    ("blanks and Cyrillic", ["with blank\\*.*"], {"with blank/файл один.txt"}),
    ("quoted file with blanks", ["with blank\\файл один.txt"], {"with blank/файл один.txt"}),
    ("current folder star", ["*.*"], ALL_FILES),
    ("file and folder in order", ["a.txt", "sub\\*.*"], {"a.txt"} | SUB),
    ("same file twice", ["a.txt", "{cwd}\\a.txt", "A.TXT"], {"a.txt"}),
    ("overlapping folders", ["sub\\*.*", "sub\\deep\\*.*"], SUB),
    ("file outside cwd", ["{outside}\\x.txt"], {"<outside>"}),
    ("folder with trailing backslash", ["sub\\"], SUB),
]


@pytest.mark.parametrize("items,names", [c[1:] for c in PACK_CASES], ids=[c[0] for c in PACK_CASES])
def test_packs_items(wine, tree, items, names):
    cwd = tree / "cwd"
    win_cwd = wine.winpath(cwd)
    win_outside = wine.winpath(tree / "outside")
    args = [i.format(cwd=win_cwd, outside=win_outside) for i in items]
    archive = wine.winpath(tree / "out") + "\\packed archive.zip"
    r = pkzip(wine, cwd, *OPTIONS, archive, *args)
    assert r.returncode == 0, r.stdout + r.stderr

    expected = {}
    for name in names:
        if name == "<outside>":
            expected[_outside_name(tree)] = b"outside"
        else:
            expected[name] = TREE[name]
    check_archive(tree / "out" / "packed archive.zip", expected)
    assert os.listdir(tree / "out") == ["packed archive.zip"]


def test_large_file_among_small_ones(wine, tree):
    """Large files are deflated block by block, text-like and incompressible
    ones, of a size on a block's end and one byte past it, among small files;
    an incompressible one fills the archive's write buffer in the middle of its
    entry, so its header is completed on disk, not in the buffer."""
    rng = random.Random(5)
    text = BIG * 20
    files = {
        "large/a.txt": BIG,
        "large/b.txt": text[:BLOCK],
        "large/c.txt": text[: BLOCK + 1],
        "large/e.txt": text[: 2 * BLOCK],
        "large/m.bin": rng.randbytes(6 << 20),
        "large/n.txt": text[: 5 << 20],
        "large/r.bin": rng.randbytes(BLOCK + 40000),
        "large/z.txt": b"z",
    }
    for name, data in files.items():
        p = tree / "cwd" / name
        p.parent.mkdir(exist_ok=True)
        p.write_bytes(data)
    r = pkzip(wine, tree / "cwd", *OPTIONS, wine.winpath(tree / "out") + "\\large.zip", "large\\*.*")
    assert r.returncode == 0, r.stdout + r.stderr
    check_archive(tree / "out" / "large.zip", files)


# A file's time (local) and the time stored for it: the DOS stamp holds 1980 to
# 2107 in two-second steps, and a time outside takes the nearest end.
TIME_CASES = [
    ("ordinary", (2021, 3, 4, 5, 6, 8), (2021, 3, 4, 5, 6, 8)),
    ("first stamp", (1980, 1, 1, 0, 0, 0), (1980, 1, 1, 0, 0, 0)),
    ("before 1980", (1975, 6, 1, 12, 30, 0), (1980, 1, 1, 0, 0, 0)),
    ("epoch", (1970, 1, 2, 0, 0, 0), (1980, 1, 1, 0, 0, 0)),
    ("after 2107", (2110, 7, 1, 8, 0, 0), (2107, 12, 31, 23, 59, 58)),
]


def test_file_times(wine, tree):
    folder = tree / "cwd" / "times"
    folder.mkdir()
    for name, when, _ in TIME_CASES:
        p = folder / (name + ".txt")
        p.write_bytes(name.encode())
        t = time.mktime(when + (0, 0, -1))
        os.utime(p, (t, t))
    r = pkzip(wine, tree / "cwd", *OPTIONS, wine.winpath(tree / "out") + "\\t.zip", "times\\*.*")
    assert r.returncode == 0, r.stdout + r.stderr
    with zipfile.ZipFile(tree / "out" / "t.zip") as z:
        got = {i.filename: i.date_time for i in z.infolist()}
    assert got == {"times/%s.txt" % name: stored for name, _, stored in TIME_CASES}


# Where a growing file starts: one block or less, and several blocks.
GROW_CASES = [("small file", 1000), ("large file", 3 * BLOCK + 5000)]


@pytest.mark.parametrize("start", [c[1] for c in GROW_CASES], ids=[c[0] for c in GROW_CASES])
def test_file_growing_while_packed(wine, tree, start):
    """A file appended to all the while it is packed (a log still being
    written): its entry holds at least what it had at the start, and exactly
    the file's first bytes; the run ends, with a warning when the file grew
    while it was read."""
    folder = tree / "cwd" / "growing"
    folder.mkdir()
    text = BIG * 30
    path = folder / "log.txt"
    path.write_bytes(text[:start])
    stop = threading.Event()

    def grow():
        with open(path, "ab", buffering=0) as f:
            for at in range(start, start + (4 << 20), 4096):
                if stop.is_set():
                    break
                f.write(text[at : at + 4096])
                time.sleep(0.0005)

    writer = threading.Thread(target=grow)
    writer.start()
    try:
        r = pkzip(wine, tree / "cwd", *OPTIONS, wine.winpath(tree / "out") + "\\g.zip", "growing\\*.*")
    finally:
        stop.set()
        writer.join()
    assert r.returncode in (0, 1), r.stdout + r.stderr
    assert (r.returncode == 1) == ("warning: %s changed" % wine.winpath(path) in r.stderr), r.stderr
    final = path.read_bytes()
    with zipfile.ZipFile(tree / "out" / "g.zip") as z:
        assert z.testzip() is None
        got = z.read("growing/log.txt")
    assert len(got) >= start and final.startswith(got)


def test_relative_archive_path_and_options_in_any_case(wine, tree):
    cwd = tree / "cwd"
    r = pkzip(wine, cwd, "-RECURSE", "-Add", "-directories", "..\\out\\rel.zip", "a.txt")
    assert r.returncode == 0, r.stdout + r.stderr
    check_archive(tree / "out" / "rel.zip", {"a.txt": TREE["a.txt"]})


# Bad input: a clear message, a non-zero code, nothing at the archive path and
# no temporary file left in its folder.
ERROR_CASES = [
    ("missing item", OPTIONS + ["{out}\\e.zip", "a.txt", "nothing.txt"], "cannot find nothing.txt"),
    ("missing folder star", OPTIONS + ["{out}\\e.zip", "gone\\*.*"], "cannot find gone\\*.*"),
    ("star on a file", OPTIONS + ["{out}\\e.zip", "a.txt\\*.*"], "not a folder"),
    ("other wildcard", OPTIONS + ["{out}\\e.zip", "*.txt"], "only FOLDER\\*.*"),
    ("only empty folders", OPTIONS + ["{out}\\e.zip", "only-empty\\*.*"], "nothing to add"),
    ("unknown option", ["-add", "-move", "-recurse", "{out}\\e.zip", "a.txt"], "unknown option -move"),
    ("option missing", ["-add", "-directories", "{out}\\e.zip", "a.txt"], "-add -directories -recurse"),
    ("no item", OPTIONS + ["{out}\\e.zip"], "at least one item"),
    ("nothing at all", [], "usage: pkzip25"),
    ("archive folder missing", OPTIONS + ["{out}\\no such dir\\e.zip", "a.txt"], "cannot create the archive"),
    ("archive path is a folder", OPTIONS + ["{out}", "a.txt"], "already exists"),
]


@pytest.mark.parametrize("args,message", [c[1:] for c in ERROR_CASES], ids=[c[0] for c in ERROR_CASES])
def test_bad_input_leaves_no_archive(wine, tree, args, message):
    out = wine.winpath(tree / "out")
    r = pkzip(wine, tree / "cwd", *[a.format(out=out) for a in args])
    assert r.returncode != 0
    assert message in r.stderr
    assert os.listdir(tree / "out") == []


def test_existing_archive_is_left_alone(wine, tree):
    target = tree / "out" / "taken.zip"
    target.write_bytes(b"not mine to change")
    r = pkzip(wine, tree / "cwd", *OPTIONS, wine.winpath(target), "a.txt")
    assert r.returncode != 0
    assert "already exists" in r.stderr
    assert target.read_bytes() == b"not mine to change"
    assert os.listdir(tree / "out") == ["taken.zip"]


def test_messages_name_files_in_utf8_on_a_pipe(wine, tree):
    r = pkzip(wine, tree / "cwd", *OPTIONS, wine.winpath(tree / "out") + "\\u.zip", "with blank\\*.*")
    assert r.returncode == 0
    assert "файл один.txt" in r.stdout


def test_ctrl_c_in_its_console_leaves_no_file(wine, driver, tree):
    """Ctrl+C pressed in the console of its own that PVPost gives it, in the
    middle of a run: the archiver ends at once, removes its temporary pkzNNNN.tmp
    and leaves nothing at the archive path. The run is held mid-way by an output
    pipe that nobody reads; what ends it is the key in the console window.

    Wine delivers only this one of the console's ends: it has no Ctrl+Break
    event, and closing a console window ends the console without telling its
    processes (they run on and finish their archive)."""
    many = tree / "cwd" / "many"
    many.mkdir()
    for i in range(1000):  # their names fill the pipe many times over
        (many / ("a rather long file name that fills the console %04d.txt" % i)).write_bytes(b"x")
    archive = wine.winpath(tree / "out") + "\\held.zip"
    starter = wine.start("pvdriver.exe", "start-console", wine.winpath(tree / "cwd"),
                         wine.winpath(wine.exe("pkzip25.exe")),
                         '-add -directories -recurse "%s" "%s\\*.*"' % (archive, wine.winpath(many)),
                         "--hold-output", "--timeout", "60000")
    wait_until(lambda: [n for n in os.listdir(tree / "out") if n.startswith("pkz")], 30,
               "the temporary archive")
    console = driver.wait_window("WineConsoleClass", "pkzip25.exe", contains=True, timeout=30)
    driver.key("CTRL+C", to=console)
    assert starter.wait(timeout=30) == 0
    assert os.listdir(tree / "out") == []
    assert "exit 5" in starter.output()  # its own code for an interrupted run


# Real trees: links, deep folders, files that change while they are packed,
# 4 GiB and names in Russian, read by 7-Zip, Info-ZIP's unzip and zipfile.
READER_ENV = dict(os.environ, LC_ALL="C.UTF-8")
# Preloaded into pkzip25 (tests/pkzip25/changing.c): a file whose name holds
# one of its words changes when pkzip25 first asks its size or reads it, and
# a folder's listing fails after its first part.
CHANGING = {"LD_PRELOAD": str(BUILD / "pkzip25-changing" / "$LIB" / "libpvchanging.so")}
ZIP64_MARK = 0xFFFFFFFF


def reader(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True, env=READER_ENV, timeout=300)


def local_header(f, info):
    """The local header of an entry: version needed, flags, checksum and
    sizes, the ZIP64 field's sizes standing in for marked ones; `f` is left
    at the entry's data."""
    f.seek(info.header_offset)
    head = f.read(30)
    assert head[:4] == b"PK\x03\x04", info.filename
    needed, flags, crc, compressed, size, name_len, extra_len = struct.unpack("<HHxxxxxxIIIHH", head[4:30])
    f.seek(name_len, 1)
    extra = f.read(extra_len)
    while len(extra) >= 4:
        tag, length = struct.unpack("<HH", extra[:4])
        if tag == 1:  # ZIP64: only for the fields marked, both in a local header
            assert (size, compressed) == (ZIP64_MARK, ZIP64_MARK), (info.filename, extra.hex())
            size, compressed = struct.unpack("<QQ", extra[4:20])
        extra = extra[4 + length:]
    return needed, flags, crc, compressed, size


def check_readers(path, names):
    """Every reader lists exactly these names and tests the archive without
    an error or warning; every local header agrees with the central
    directory."""
    names = sorted(names)
    with zipfile.ZipFile(path) as z:
        assert sorted(z.namelist()) == names
        assert z.testzip() is None
        with open(path, "rb") as f:
            for info in z.infolist():
                needed, flags, crc, compressed, size = local_header(f, info)
                assert (flags, crc, compressed, size) == (info.flag_bits, info.CRC, info.compress_size,
                                                          info.file_size), info.filename
                assert needed >= info.extract_version, info.filename
    listed = reader("unzip", "-Z1", str(path))
    assert listed.returncode == 0 and sorted(listed.stdout.splitlines()) == names, listed.stdout
    tested = reader("unzip", "-t", str(path))
    assert tested.returncode == 0 and "No errors detected" in tested.stdout, tested.stdout
    listed = reader("7z", "l", "-slt", str(path))
    assert listed.returncode == 0, listed.stdout
    paths = [line[7:] for line in listed.stdout.splitlines() if line.startswith("Path = ")]
    assert sorted(paths[1:]) == names, paths  # the first is the archive's own
    tested = reader("7z", "t", str(path))
    assert tested.returncode == 0 and "Everything is Ok" in tested.stdout, tested.stdout
    assert "Warning" not in tested.stdout and "Error" not in tested.stdout, tested.stdout


def text_of(size):
    return (BIG * (size // len(BIG) + 1))[:size]


def loop_to_ancestor(cwd):
    (cwd / "src" / "a").mkdir(parents=True)
    (cwd / "src" / "a" / "x.txt").write_bytes(b"x")
    (cwd / "top.txt").write_bytes(b"top")
    os.symlink("..", cwd / "src" / "up")
    # The current folder is reached once, through the link.
    return ["src\\*.*"], {"src/a/x.txt": b"x", "src/up/top.txt": b"top"}


def second_way_in(cwd):
    (cwd / "a").mkdir()
    (cwd / "a" / "f.txt").write_bytes(b"f")
    os.symlink("a", cwd / "b")
    os.symlink("../a", cwd / "a" / "again")
    return ["*.*", "b"], {"a/f.txt": b"f"}


def deeper_than_max_path(cwd):
    folder = "/".join(["%02d-%s" % (i, "d" * 45) for i in range(7)])  # 342 characters
    (cwd / folder).mkdir(parents=True)
    (cwd / folder / "f.txt").write_bytes(b"deep")
    (cwd / folder / "big.txt").write_bytes(text_of(2 * BLOCK + 7))
    return [folder.split("/")[0]], {folder + "/f.txt": b"deep", folder + "/big.txt": text_of(2 * BLOCK + 7)}


def russian_names(cwd):
    files = {"папка/файл один.txt": "Привет".encode("utf-8"), "папка/ёж/Ж.bin": bytes(range(256)),
             "plain.txt": b"plain"}
    for name, data in files.items():
        (cwd / name).parent.mkdir(parents=True, exist_ok=True)
        (cwd / name).write_bytes(data)
    return ["папка", "plain.txt"], files


# name, the tree (it makes the files under cwd and returns the items and the
# entries expected), the environment.
TREE_CASES = [
    ("link back to an ancestor", loop_to_ancestor, None),
    ("second way into a folder", second_way_in, None),
    ("deeper than MAX_PATH", deeper_than_max_path, None),
    ("Russian names on a Russian system", russian_names, RUSSIAN),
]


@pytest.mark.parametrize("make,env", [c[1:] for c in TREE_CASES], ids=[c[0] for c in TREE_CASES])
def test_real_trees(wine, tmp_path, make, env):
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    items, expected = make(cwd)
    archive = tmp_path / "real.zip"
    r = pkzip(wine, cwd, *OPTIONS, wine.winpath(archive), *items, env=env)
    assert r.returncode == 0, r.stdout + r.stderr
    assert r.stderr == ""
    check_readers(archive, expected)
    with zipfile.ZipFile(archive) as z:
        assert {n: z.read(n) for n in z.namelist()} == expected
        for info in z.infolist():
            utf8 = any(ord(c) > 127 for c in info.filename)
            assert bool(info.flag_bits & 0x800) == utf8, info.filename
            assert info.create_system == (10 if utf8 else 0), info.filename  # 10: NTFS


def test_listing_that_fails_midway_fails_the_run(wine, tmp_path):
    """A folder whose listing fails after its first part (a share that went
    away): no shorter archive, but the run's read error."""
    cwd = tmp_path / "cwd"
    folder = cwd / "share" / "listing-fails"
    folder.mkdir(parents=True)
    for i in range(400):  # many parts of a listing
        (folder / ("file %03d.txt" % i)).write_bytes(b"%d" % i)
    (tmp_path / "out").mkdir()
    r = pkzip(wine, cwd, *OPTIONS, wine.winpath(tmp_path / "out") + "\\l.zip", "share\\*.*", env=CHANGING)
    assert r.returncode == 4, r.stdout + r.stderr
    assert "cannot read folder %s" % wine.winpath(folder) in r.stderr
    assert os.listdir(tmp_path / "out") == []


# A file that changes (changing.c): its word, its size as listed, the bytes
# expected in its entry from its first bytes, and whether the run warns.
# Changed before its size is asked, the open file's size counts; changed
# while it is read, it is stored as read, never past the size it was opened
# with, and the run warns and ends with 1.
def grown(data):
    return data + b"g" * 100000


def halved(data):
    return data[: len(data) // 2]


CHANGE_CASES = [
    ("listed small, grown when opened", "grows-when-opened", 1000, grown, False),
    ("listed one block, opened larger", "grows-when-opened", BLOCK - 50000, grown, False),
    ("listed large, grown when opened", "grows-when-opened", 3 * BLOCK + 5000, grown, False),
    ("listed small, shrunk when opened", "shrinks-when-opened", 1000, halved, False),
    ("listed large, opened one block", "shrinks-when-opened", BLOCK + BLOCK // 2, halved, False),
    ("listed large, shrunk when opened", "shrinks-when-opened", 3 * BLOCK + 5000, halved, False),
    ("small, grows while read", "grows-while-read", 1000, lambda d: d, True),
    ("large, grows while read", "grows-while-read", 3 * BLOCK + 5000, lambda d: d, True),
    ("small, shrinks while read", "shrinks-while-read", 1000, halved, True),
    ("large, shrinks while read", "shrinks-while-read", 3 * BLOCK + 5000, halved, True),
]


@pytest.mark.parametrize("word,size,stored,warns", [c[1:] for c in CHANGE_CASES], ids=[c[0] for c in CHANGE_CASES])
def test_file_that_changes_size(wine, tree, word, size, stored, warns):
    folder = tree / "cwd" / "changing"
    folder.mkdir()
    data = text_of(size)
    path = folder / ("%s.txt" % word)
    path.write_bytes(data)
    (folder / "after.txt").write_bytes(b"after")  # the run goes on
    archive = tree / "out" / "c.zip"
    r = pkzip(wine, tree / "cwd", *OPTIONS, wine.winpath(archive), "changing\\*.*", "a.txt", env=CHANGING)
    assert r.returncode == (1 if warns else 0), r.stdout + r.stderr
    warning = "pkzip25: warning: %s changed while it was being packed; stored as read" % wine.winpath(path)
    assert r.stderr == (warning + "\n" if warns else ""), r.stderr
    assert path.stat().st_size != size  # the file did change
    expected = {"changing/%s.txt" % word: stored(data), "changing/after.txt": b"after", "a.txt": TREE["a.txt"]}
    check_readers(archive, expected)
    with zipfile.ZipFile(archive) as z:
        assert {n: z.read(n) for n in z.namelist()} == expected


# Zeros of 4 GiB or so, as a sparse file: the name and the size. Just under
# 4 GiB the deflated size may need ZIP64 by its bound but does not; past it,
# the entry has ZIP64 fields in the central directory too.
HUGE_CASES = [
    ("just under 4 GiB", "zeros.bin", 4294000000),
    ("past 4 GiB, Russian name", "нули.bin", 4300000000),
]


@pytest.mark.parametrize("name,size", [c[1:] for c in HUGE_CASES], ids=[c[0] for c in HUGE_CASES])
def test_files_about_4_gib(wine, tree, name, size):
    path = tree / "cwd" / name
    with open(path, "wb") as f:
        f.truncate(size)
    archive = tree / "out" / "4g.zip"
    r = pkzip(wine, tree / "cwd", *OPTIONS, wine.winpath(archive), name)
    assert r.returncode == 0, r.stdout + r.stderr
    check_readers(archive, [name])  # zipfile's test checks the sizes and checksum
    with zipfile.ZipFile(archive) as z:
        [info] = z.infolist()
        assert info.file_size == size
