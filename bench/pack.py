"""Packs a few trees with pkzip25.exe under Wine, started the way PVPost starts
it (a console of its own, the same command line), and with Info-ZIP `zip -5 -r`
natively, a few runs each, and prints the best times, throughput, archive sizes,
peak memory and the ratios. Both archives are checked with zipfile.

Beside them the floor: bench_floor.exe, started the same way, only lists the
same tree, opens each file, reads it to its end and closes it, on one thread and
on as many as pkzip25 reads with; pkzip25's time over the faster of the two is
how far it is from what Wine allows.

The trees (made once, deterministically):
  mixed   about 9,000 text-like files of about 187 MB in a few levels of
          folders, plus one 50 MB incompressible file
  tiny    one 64 MiB incompressible file followed by 70,000 tiny files
  random  one 200 MiB incompressible file alone
  text    one 190 MB text-like file alone

Run through bench/pack.sh, which starts the build tree's Wine prefix first.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import time
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import harness  # noqa: E402  (the build tree's Wine prefix and the driver)

TREE_VERSION = "1"  # change when the trees' recipes change
TOP, SUB, PER = 30, 10, 30  # folders, subfolders in each, files in each subfolder
SMALL_TOTAL = 187_000_000
BIG_SIZE = 50 * 1_000_000
TINY_FOLDERS, TINY_PER = 70, 1000
FLOOR_THREADS = max(1, min(os.cpu_count() or 1, 8))  # as many as pkzip25 reads with


def text_lines(rng):
    syllables = ["ka", "lo", "mi", "ra", "tes", "un", "vor", "pel", "dri", "sa", "no", "ith",
                 "gra", "be", "cu", "zo", "her", "am", "qui", "fen"]
    words = sorted({"".join(rng.choices(syllables, k=rng.randint(1, 4))) for _ in range(3000)})
    return [(" ".join(rng.choices(words, k=rng.randint(4, 12))) + "\n").encode() for _ in range(40000)]


def make_tree(kind, tree):
    stamp = tree.parent / "tree.made"
    if stamp.exists() and stamp.read_text() == TREE_VERSION:
        return
    if tree.exists():
        shutil.rmtree(tree)
    print(f"making the tree in {tree}", flush=True)
    tree.mkdir(parents=True)
    rng = random.Random(20260101)
    {"mixed": make_mixed, "tiny": make_tiny, "random": make_random, "text": make_text}[kind](tree, rng)
    stamp.write_text(TREE_VERSION)


def make_tiny(tree, rng):
    (tree / "a big.bin").write_bytes(rng.randbytes(64 << 20))  # listed before the folders
    for f in range(TINY_FOLDERS):
        folder = tree / f"folder {f:02d}"
        folder.mkdir()
        for n in range(TINY_PER):
            (folder / f"f{n:04d}.txt").write_bytes(b"tiny %d %d\n" % (f, n) * rng.randint(0, 4))


def make_random(tree, rng):
    (tree / "random.bin").write_bytes(rng.randbytes(200 << 20))


def make_text(tree, rng):
    pool = text_lines(rng)
    with open(tree / "text.txt", "wb") as out:
        for _ in range(19):
            out.write(b"".join(rng.choices(pool, k=10_000_000 // 60))[:10_000_000])


def make_mixed(tree, rng):
    pool = text_lines(rng)
    count = TOP * SUB * PER
    weights = [rng.lognormvariate(0, 1.2) for _ in range(count)]
    scale = SMALL_TOTAL / sum(weights)
    sizes = iter(max(1, int(w * scale)) for w in weights)
    for t in range(TOP):
        for s in range(SUB):
            folder = tree / f"part{t:02d}" / f"section {s}"
            folder.mkdir(parents=True)
            for f in range(PER):
                size = next(sizes)
                lines = rng.choices(pool, k=size // 40 + 1)
                (folder / f"note_{f:03d}.txt").write_bytes(b"".join(lines)[:size])
    (tree / "blob.bin").write_bytes(rng.randbytes(BIG_SIZE))


def tree_names(tree):
    names = set()
    for folder, _, files in os.walk(tree):
        for name in files:
            names.add((Path(folder) / name).relative_to(tree.parent).as_posix())
    return names


def tree_bytes(tree):
    return sum(f.stat().st_size for f in tree.rglob("*") if f.is_file())


def run_pkzip(wine, work, archive, tree):
    """pkzip25 started by the driver as PVPost starts it: a console of its own,
    the upper-cased name first, looked at every 100 ms."""
    params = '-add -directories -recurse "%s" "%s\\*.*"' % (wine.winpath(archive), wine.winpath(tree))
    r = wine.run("pvdriver.exe", "start-console", wine.winpath(work), wine.winpath(work / "pkzip25.exe"),
                 params, "--timeout", "1800000", cwd=work, timeout=1900)
    fields = dict(line.split(" ", 1) for line in r.stdout.splitlines() if " " in line)
    if r.returncode != 0 or fields.get("exit") != "0":
        sys.exit(f"pkzip25 failed: {r.returncode} {r.stdout} {r.stderr}")
    return float(fields["seconds"]), int(fields["peak_kib"])


def run_floor(wine, work, tree, threads):
    """bench_floor started as run_pkzip starts pkzip25; its seconds."""
    r = wine.run("pvdriver.exe", "start-console", wine.winpath(work), wine.winpath(work / "bench_floor.exe"),
                 '"%s" %d' % (wine.winpath(tree), threads), "--timeout", "1800000", cwd=work, timeout=1900)
    fields = dict(line.split(" ", 1) for line in r.stdout.splitlines() if " " in line)
    if r.returncode != 0 or fields.get("exit") != "0":
        sys.exit(f"bench_floor failed: {r.returncode} {r.stdout} {r.stderr}")
    return float(fields["seconds"])


def run_zip(work, archive, tree):
    times = work / "time.txt"
    start = time.perf_counter()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(times), "zip", "-q", "-5", "-r",
                    str(archive), tree.name], cwd=work, check=True)
    seconds = time.perf_counter() - start
    return seconds, int(times.read_text().split()[-1])


def check(archive, names):
    with zipfile.ZipFile(archive) as z:
        bad = z.testzip()
        if bad is not None:
            sys.exit(f"{archive}: bad entry {bad}")
        got = {n for n in z.namelist() if not n.endswith("/")}
    if got != names:
        sys.exit(f"{archive}: {len(got ^ names)} names differ from the tree, e.g. {sorted(got ^ names)[:3]}")


def bench_tree(wine, kind, work, runs):
    """Best seconds, highest peak (KiB) and archive size of each archiver, and
    the floor's best seconds on one thread and on FLOOR_THREADS."""
    folder = work / kind
    tree = folder / "tree"
    make_tree(kind, tree)
    names = tree_names(tree)
    megabytes = tree_bytes(tree) / 1e6
    shutil.copy2(wine.bin / "pkzip25.exe", folder / "pkzip25.exe")
    shutil.copy2(wine.bin / "bench_floor.exe", folder / "bench_floor.exe")
    for p in tree.rglob("*"):  # into the page cache before the first run
        if p.is_file():
            p.read_bytes()

    results = {"pkzip25": [], "zip": []}
    floors = {1: [], FLOOR_THREADS: []}
    for run in range(runs):
        for threads, times in floors.items():
            times.append(run_floor(wine, folder, tree, threads))
            print(f"{kind} run {run + 1}: floor on {threads} thread{'s' if threads > 1 else ''} "
                  f"{times[-1]:7.2f} s", flush=True)
        for name in results:
            archive = folder / f"{name}.zip"
            archive.unlink(missing_ok=True)
            if name == "pkzip25":
                seconds, peak = run_pkzip(wine, folder, archive, tree)
            else:
                seconds, peak = run_zip(folder, archive, tree)
            check(archive, names)
            results[name].append((seconds, peak, archive.stat().st_size))
            print(f"{kind} run {run + 1}: {name:8s} {seconds:7.2f} s  peak {peak / 1024:.1f} MiB",
                  flush=True)
            archive.unlink()

    print(f"tree {kind}: {len(names)} files, {megabytes:.1f} MB")
    best = {}
    for name, rows in results.items():
        seconds = min(r[0] for r in rows)
        peak = max(r[1] for r in rows)
        size = rows[0][2]
        best[name] = (seconds, peak, size)
        label = "pkzip25.exe under Wine" if name == "pkzip25" else "zip -5 -r natively"
        print(f"  {label:24s} best {seconds:7.2f} s  {megabytes / seconds:7.1f} MB/s  "
              f"archive {size:,} bytes  peak {peak / 1024:.1f} MiB")
    for threads, times in floors.items():
        label = f"floor, {threads} thread{'s' if threads > 1 else ''}"
        print(f"  {label:24s} best {min(times):7.2f} s  {megabytes / min(times):7.1f} MB/s")
    best["floor"] = tuple(min(floors[t]) for t in (1, FLOOR_THREADS))
    return len(names), megabytes, best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--trees", default="mixed,tiny,random,text",
                        help="comma-separated, of mixed, tiny, random, text")
    parser.add_argument("--work", type=Path, default=ROOT / "build" / "bench" / "pack")
    args = parser.parse_args()
    if "WINEPREFIX" not in os.environ:  # never the user's own ~/.wine
        sys.exit("run through bench/pack.sh, which sets up the build tree's Wine prefix")
    if shutil.which("zip") is None:
        sys.exit("Info-ZIP zip is missing: run scripts/setup-system.sh")
    work = args.work.resolve()
    wine = harness.Wine()
    if not (wine.bin / "bench_floor.exe").is_file():
        sys.exit(f"{wine.bin / 'bench_floor.exe'} is missing: run scripts/build.sh")
    summary = []
    for kind in args.trees.split(","):
        summary.append((kind, *bench_tree(wine, kind, work, args.runs)))

    print()
    floor_n = f"floor{FLOOR_THREADS} s"
    print(f"{'tree':8s} {'files':>7s} {'MB':>7s} {'pkzip25 s':>10s} {'zip s':>7s} {'speed':>7s} "
          f"{'floor1 s':>9s} {floor_n:>9s} {'/floor':>7s} "
          f"{'archive':>8s} {'pkzip25 peak':>13s} {'zip peak':>9s}")
    for kind, files, megabytes, best in summary:
        (pk_s, pk_peak, pk_size), (zip_s, zip_peak, zip_size) = best["pkzip25"], best["zip"]
        floor_1, floor_many = best["floor"]
        print(f"{kind:8s} {files:7d} {megabytes:7.1f} {pk_s:10.2f} {zip_s:7.2f} {zip_s / pk_s:6.2f}x "
              f"{floor_1:9.2f} {floor_many:9.2f} {pk_s / min(floor_1, floor_many):6.2f}x "
              f"{(pk_size / zip_size - 1) * 100:+7.2f}% {pk_peak / 1024:9.1f} MiB {zip_peak / 1024:5.1f} MiB")
    print("speed: zip's best time over pkzip25's; /floor: pkzip25's best time over the faster floor's;")
    print(f"floor1 s, {floor_n}: bench_floor on one thread and on {FLOOR_THREADS}; "
          "archive: pkzip25's size against zip's")


if __name__ == "__main__":
    main()
