#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What a SIGKILL leaves when it ends a run that replaces files.

A replaced file is linked in under a temporary name (.zedarorav-...) and then
renamed over the target, with the ending signals held between the two; only
SIGKILL (or a power cut) can end the process there, leaving the temporary
beside the old file. This kills runs at random moments and counts what is
left: temporaries, and files lost or mixed (none may be).

  python3 bench/kill_window.py [KILLS]   (200 by default)

Two runs, each killed KILLS times: one that replaces 2,000 existing files of
1 KiB, in bench/work/kill (the file system of the worktree), and one that
replaces one file of 1 GiB, on a tmpfs under /dev/shm (so that 200 copies of
1 GiB do not go to the shared disk). Each kill comes at a moment drawn
uniformly from the run's usual length, measured first. It uses the release
build in build-bench/ (bench.py makes it) and only the standard library.
Run it pinned to one core (taskset -c N).
"""
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-bench")
ZED = os.path.join(BUILD, "zedarorav")
MAKE_PACK = os.path.join(BUILD, "make_pack")
PREFIX = ".zedarorav-"
KILLS = int(sys.argv[1]) if len(sys.argv) > 1 else 200
GIB = 1 << 30


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "zedarorav", "make_pack"], check=True,
                   stdout=subprocess.DEVNULL)


def run_killed(work, pack, delay):
    """Starts a run in `work`, kills it after `delay` seconds; whether it was
    still running when killed."""
    p = subprocess.Popen([ZED, pack], cwd=work, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    time.sleep(delay)
    alive = p.poll() is None
    if alive:
        p.send_signal(signal.SIGKILL)
    p.wait()
    return alive and p.returncode == -signal.SIGKILL


def usual_length(prepare, work, pack):
    times = []
    for _ in range(5):
        prepare()
        start = time.perf_counter()
        subprocess.run([ZED, pack], cwd=work, stdout=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def small_files(base):
    """2,000 existing files of 1 KiB replaced by a pack of the same names."""
    work = os.path.join(base, "work")
    src = os.path.join(base, "new")
    os.makedirs(src, exist_ok=True)
    names = ["item%05d.bin" % i for i in range(2000)]
    old = {n: (b"old %05d " % i) * 100 + b"o" * 24 for i, n in enumerate(names)}
    new = {n: (b"new %05d " % i) * 100 + b"n" * 24 for i, n in enumerate(names)}
    for n in names:
        with open(os.path.join(src, n), "wb") as f:
            f.write(new[n])
    pack = os.path.join(base, "small.pack")
    subprocess.run([MAKE_PACK, pack] + [os.path.join(src, n) for n in names], check=True)

    def prepare():
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        for n in names:
            with open(os.path.join(work, n), "wb") as f:
                f.write(old[n])

    new_contents = set(new.values())

    def check():
        left = set(os.listdir(work))
        temporaries = sum(1 for n in left if n.startswith(PREFIX))
        # A temporary left holds a whole new file.
        torn = 0
        for n in left:
            if n.startswith(PREFIX):
                with open(os.path.join(work, n), "rb") as f:
                    torn += f.read() not in new_contents
        lost = mixed = replaced = 0
        for n in names:
            if n not in left:
                lost += 1
                continue
            with open(os.path.join(work, n), "rb") as f:
                got = f.read()
            if got == new[n]:
                replaced += 1
            elif got != old[n]:
                mixed += 1
        strays = len(left - set(names)) - temporaries
        return temporaries, lost, mixed + strays + torn, replaced == len(names)

    return "2,000 files of 1 KiB replaced", work, pack, prepare, check


def one_large_file(base):
    """One file of 1 GiB replaced. The old file is a hard link to a kept copy,
    so that it is made anew without a byte copied: the target is never
    written in place, so the same inode at the name is the old file whole."""
    work = os.path.join(base, "work")
    item = os.path.join(base, "big.bin")
    block = os.urandom(1 << 20)
    with open(item, "wb") as f:
        for _ in range(GIB >> 20):
            f.write(block)
    pack = os.path.join(base, "big.pack")
    subprocess.run([MAKE_PACK, pack, item], check=True)
    os.remove(item)
    data_at = os.path.getsize(pack) - GIB  # the one item's data ends the pack
    kept = os.path.join(base, "old.bin")
    with open(kept, "wb") as f:
        f.write(b"o" * (1 << 20))
    kept_inode = os.stat(kept).st_ino
    target = os.path.join(work, "big.bin")

    def prepare():
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        os.link(kept, target)

    def check():
        left = set(os.listdir(work))
        temporaries = sum(1 for n in left if n.startswith(PREFIX))
        strays = len(left - {"big.bin"}) - temporaries
        for n in left:
            if n.startswith(PREFIX):
                same = subprocess.run(["cmp", "-s", "-n", str(GIB), "-i", "%d:0" % data_at, pack,
                                       os.path.join(work, n)])
                strays += same.returncode != 0 or os.path.getsize(os.path.join(work, n)) != GIB
        if "big.bin" not in left:
            return temporaries, 1, strays, False
        st = os.stat(target)
        if st.st_ino == kept_inode:
            with open(target, "rb") as f:
                whole = f.read() == b"o" * (1 << 20)
            return temporaries, 0, strays + (0 if whole else 1), False
        same = subprocess.run(["cmp", "-s", "-n", str(GIB), "-i", "%d:0" % data_at, pack, target])
        whole = same.returncode == 0 and st.st_size == GIB
        return temporaries, 0, strays + (0 if whole else 1), whole

    return "one file of 1 GiB replaced", work, pack, prepare, check


def measure(make, base):
    title, work, pack, prepare, check = make(base)
    length = usual_length(prepare, work, pack)
    print("%s: a run takes %.3f s; %d kills" % (title, length, KILLS), file=sys.stderr)
    killed = temporaries = lost = mixed = done = 0
    rng = random.Random(20261219)
    for _ in range(KILLS):
        prepare()
        killed += run_killed(work, pack, rng.uniform(0, length))
        t, l, m, whole = check()
        temporaries += t
        lost += l
        mixed += m
        done += whole
    shutil.rmtree(work, ignore_errors=True)
    return "| %s | %.3f | %d | %d | %d | %d | %d | %d |" % (
        title, length, KILLS, killed, done, temporaries, lost, mixed)


def main():
    build()
    lines = ["| run | its length (s) | kills | still running when killed | runs that had"
             " replaced all | temporaries left | files lost | files mixed, strays or torn temporaries |",
             "|---|---:|---:|---:|---:|---:|---:|---:|"]
    disk = os.path.join(ROOT, "bench", "work", "kill")
    shutil.rmtree(disk, ignore_errors=True)
    os.makedirs(disk)
    try:
        lines.append(measure(small_files, disk))
    finally:
        shutil.rmtree(disk, ignore_errors=True)
    shm = tempfile.mkdtemp(prefix="zedarorav-kill-", dir="/dev/shm")
    try:
        lines.append(measure(one_large_file, shm))
    finally:
        shutil.rmtree(shm, ignore_errors=True)
    print("CPUs %s" % ",".join(str(c) for c in sorted(os.sched_getaffinity(0))))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
