#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Measures zedarorav beside the tools a user would reach for instead.

Builds the release binary (and, where mingw-w64 and wine are installed, the
Windows one and a plain Windows writer to compare it with), generates the data
sets with the project's own pack writer (and a tar of the same files for the
peers), runs every command in turn for a number of rounds in rotating order,
and writes results.md and scan.png into the build folder build-bench/.

  python3 bench/bench.py            the full run
  python3 bench/bench.py --quick    fewer rounds, for a check of one change
  python3 bench/bench.py --list-only the lister's rows alone
  python3 bench/bench.py --search   the search's rows alone, (c) to (g), with their targets
  python3 bench/bench.py --pack     only the packing cases: zedarorav-pack beside
                                    tar -cf and cp -r, into build-bench/pack-results.md
  python3 bench/bench.py --extract  only the extractor's rows, (m) and (n), printed:
                                    zedarorav-extract beside tar -xf -C, and one item
                                    taken by name from the end of 1 GiB
  python3 bench/bench.py --small    only the small items: zedarorav beside tar -xf
                                    and the floor of the safe write (zedarorav_floor),
                                    on the file system of bench/work and on a tmpfs,
                                    and into a folder of 60,000 files, into
                                    build-bench/small-results.md; run it under
                                    taskset -c N to pin it to one core
  python3 bench/bench.py --update   the full run, written over the tracked
                                    bench/results.md and bench/scan.png and
                                    the figures in bench/README.md

BENCH_ROUNDS and BENCH_EXTRACT_ROUNDS set the rounds. Only the standard
library is used.
"""
import datetime
import os
import platform
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-bench")
BUILD_WIN = os.path.join(ROOT, "build-bench-win")
BUILD_PLAIN = os.path.join(BUILD_WIN, "plain")
WORK = os.path.join(ROOT, "bench", "work")
OUT = os.path.join(WORK, "out")
KNOWN = {"--update", "--quick", "--list-only", "--pack", "--small", "--search", "--extract"}
if any(a in ("-h", "--help") for a in sys.argv[1:]):
    print(__doc__, end="")
    sys.exit(0)
if any(a not in KNOWN for a in sys.argv[1:]):
    # Any other word would start the full run, which takes long and installs peers.
    print(__doc__, end="", file=sys.stderr)
    sys.exit(2)
UPDATE = "--update" in sys.argv[1:]
QUICK = "--quick" in sys.argv[1:]
# Only the lister's rows, for a check of the lister alone.
LIST_ONLY = "--list-only" in sys.argv[1:]
PACK_ONLY = "--pack" in sys.argv[1:]
SMALL_ONLY = "--small" in sys.argv[1:]
SEARCH_ONLY = "--search" in sys.argv[1:]
EXTRACT_ONLY = "--extract" in sys.argv[1:]
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3" if QUICK else "9"))
# Writing 1 GiB is the noisiest measurement on a shared machine: more rounds.
EXTRACT_ROUNDS = int(os.environ.get("BENCH_EXTRACT_ROUNDS", "5" if QUICK else "15"))
MIB = 1 << 20
GIB = 1 << 30
ZED = os.path.join(BUILD, "zedarorav")
LIST = os.path.join(BUILD, "zedarorav-list")
WAY = os.path.join(BUILD, "zedarorav_way")
MAKE_PACK = os.path.join(BUILD, "make_pack")
PACKER = os.path.join(BUILD, "zedarorav-pack")
EXTRACT = os.path.join(BUILD, "zedarorav-extract")
ZED_EXE = os.path.join(BUILD_WIN, "zedarorav.exe")
LOOKUPS = os.path.join(BUILD, "zedarorav_lookups")
LOOKUPS_EXE = os.path.join(BUILD_WIN, "zedarorav_lookups.exe")
PLAIN_EXE = os.path.join(BUILD_PLAIN, "plain_write.exe")
FLOOR = os.path.join(BUILD, "zedarorav_floor")
SMALL_COUNT = 2000
# The ways that the program can write a large item, as zedarorav_way names them.
WAYS = (("copy", "the kernel's copy"), ("map", "the mapping"), ("read", "reading"))

# The tools the benchmark runs, and the Debian packages they come in.
TOOLS = {"cmake": "cmake", "ninja": "ninja-build", "g++": "g++", "tar": "tar",
         "bsdtar": "libarchive-tools", "7zz": "7zip", "gnuplot": "gnuplot-nox"}
notes = []


def note(text):
    notes.append(text)
    print("note:", text, file=sys.stderr)


def install_missing():
    missing = sorted({pkg for tool, pkg in TOOLS.items() if shutil.which(tool) is None})
    if not os.path.exists("/usr/bin/time"):
        missing.append("time")
    if not missing:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    print("installing", " ".join(missing), file=sys.stderr)
    subprocess.run(sudo + ["apt-get", "update"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(sudo + ["apt-get", "install", "-y", "--no-install-recommends"] + missing,
                   check=True, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def quiet(argv, **kwargs):
    return subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)


def has_target(build, target):
    # Ninja lists every target, executables too (cmake's "help" target does not).
    listing = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"], check=True,
                             capture_output=True, text=True).stdout
    return re.search(r"^%s:" % re.escape(target), listing, re.M) is not None


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "zedarorav", "zedarorav-list",
                    "make_pack", "zedarorav_lookups"], check=True, stdout=subprocess.DEVNULL)
    # The program that takes one way alone, which only POSIX builds have.
    have_way = has_target(BUILD, "zedarorav_way")
    if have_way:
        subprocess.run(["cmake", "--build", BUILD, "--target", "zedarorav_way"], check=True,
                       stdout=subprocess.DEVNULL)
    else:
        note("no target zedarorav_way in this build: the rows for each way of writing a large"
             " item are left out")

    missing = [t for t in ("x86_64-w64-mingw32-g++-posix", "wine") if shutil.which(t) is None]
    if missing:
        note("no %s: the rows of the Windows build under wine are left out" % " or ".join(missing))
        return have_way, False
    toolchain = os.path.join(ROOT, "cmake", "mingw-w64-x86_64.cmake")
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD_WIN, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                    "-DCMAKE_TOOLCHAIN_FILE=" + toolchain], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD_WIN, "--target", "zedarorav", "zedarorav_lookups"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "-S", os.path.join(ROOT, "bench", "windows"), "-B", BUILD_PLAIN, "-G",
                    "Ninja", "-DCMAKE_TOOLCHAIN_FILE=" + toolchain], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD_PLAIN], check=True, stdout=subprocess.DEVNULL)
    return have_way, True


def start_wine():
    """A persistent wine server, so that each run of an .exe starts in a
    fraction of a second; in a prefix of the benchmark's own unless WINEPREFIX
    names one. Returns whether the server is the benchmark's to stop."""
    os.environ["WINEDEBUG"] = "-all"
    own = "WINEPREFIX" not in os.environ
    if own:
        os.environ["WINEPREFIX"] = os.path.join(BUILD_WIN, "wineprefix")
    os.makedirs(os.environ["WINEPREFIX"], exist_ok=True)
    quiet(["wineserver", "-p"], stdin=subprocess.DEVNULL)
    quiet(["wineboot", "--init"], stdin=subprocess.DEVNULL)
    return own


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def write_repeated(path, block, size):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(block[:left])
            left -= len(block)


def make_pack(out, files, prefix=None):
    args = [MAKE_PACK, out] + (["--prefix", prefix] if prefix else []) + files
    subprocess.run(args, check=True)


def item_files(key, count, write):
    """The folder of the count files of a data set, made once, and their paths."""
    src = os.path.join(WORK, key + "_files")
    if not os.path.isdir(src) or len(os.listdir(src)) != count:
        shutil.rmtree(src, ignore_errors=True)
        os.makedirs(src)
        for i in range(count):
            with open(os.path.join(src, "item%05d.bin" % i), "wb") as f:
                write(i, f)
    return src, sorted(os.path.join(src, n) for n in os.listdir(src))


def generate(have_way, have_wine):
    """Returns the data sets, each a list of (label, argv, runs in OUT)."""
    os.makedirs(WORK, exist_ok=True)
    random_block = os.urandom(64 * MIB)
    sets = {}

    # (a) 16 items of 64 MiB, and (b) 20,000 items of 1 KiB.
    for key, count, size in (("a", 16, 64 * MIB), ("b", 20000, 1024)):
        def write(i, f, size=size):
            # Distinct contents: a counter ahead of random bytes.
            f.write(i.to_bytes(8, "little"))
            start = (i * 4099) % MIB
            f.write(random_block[start:start + size - 8])
        src, files = item_files(key, count, write)
        pack, tar = os.path.join(WORK, key + ".pack"), os.path.join(WORK, key + ".tar")
        make_pack(pack, files)
        subprocess.run(["tar", "cf", tar, "-C", src, "."], check=True)
        sets[key] = [
            ("zedarorav", [ZED, pack], True),
            ("GNU tar", ["tar", "xf", tar, "-C", OUT], False),
            ("bsdtar", ["bsdtar", "xf", tar, "-C", OUT], False),
            ("7-Zip", ["7zz", "x", "-y", "-o" + OUT, tar], False),
            ("cp -r", ["cp", "-r", src, os.path.join(OUT, "copy")], False),
        ]
        if key == "a" and have_way:
            # Each way that the program can take, in the same rounds.
            sets[key] += [("zedarorav, only " + name, [WAY, way, pack], True)
                          for way, name in WAYS]

    # (h) many one-byte items, written by the Windows build under wine and by
    # a plain loop of CreateFileW, WriteFile and CloseHandle.
    if have_wine:
        _, files = item_files("h", SMALL_COUNT, lambda i, f: f.write(bytes([i & 0xff])))
        pack = os.path.join(WORK, "h.pack")
        make_pack(pack, files)
        sets["h"] = [("zedarorav.exe", ["wine", ZED_EXE, windows_path(pack)], True),
                     ("plain CreateFileW loop", ["wine", PLAIN_EXE, str(SMALL_COUNT)], True)]

    # (i) one item of 1 GiB, for the private memory of each build and way.
    big = os.path.join(WORK, "item%05d.bin" % 0)
    write_repeated(big, random_block, GIB)
    pack = os.path.join(WORK, "i.pack")
    make_pack(pack, [big])
    os.remove(big)
    sets["i"] = [("zedarorav", [ZED, pack], True)]
    if have_way:
        sets["i"] += [("zedarorav, only " + name, [WAY, way, pack], True) for way, name in WAYS]
    if have_wine:
        sets["i"] += [("zedarorav.exe under wine", ["wine", ZED_EXE, windows_path(pack)], True),
                      ("wine alone (plain_write.exe 0)", ["wine", PLAIN_EXE, "0"], True)]

    item = os.path.join(WORK, "item.txt")
    with open(item, "wb") as f:
        f.write(b"the one item\n")

    # (e) one item behind other content of growing size; (c) is its 1 GiB point.
    sets["e"] = []
    for size in (64 * MIB, 256 * MIB, GIB, 4 * GIB):
        prefix = os.path.join(WORK, "prefix.bin")
        write_repeated(prefix, random_block, size)
        pack = os.path.join(WORK, "behind_%d.pack" % (size // MIB))
        make_pack(pack, [item], prefix)
        sets["e"].append((size, [("zedarorav", [ZED, pack], True), ("cat", ["cat", pack], False)]))
        if size == GIB:
            sets["c"] = [
                ("zedarorav", [ZED, pack], True),
                ("cat", ["cat", pack], False),
                ("grep -F", ["grep", "-c", "-a", "-F", "SFPv", pack], False),
            ]
    os.remove(prefix)

    # (d) near-miss headers: the magic followed by version 2, over and over.
    near = os.path.join(WORK, "nearmiss.bin")
    write_repeated(near, b"SFPv\x02\x00\x00\x00" * (MIB // 8), GIB)
    pack = os.path.join(WORK, "nearmiss.pack")
    make_pack(pack, [item], near)
    os.remove(near)
    sets["d"] = [("zedarorav", [ZED, pack], True), ("cat", ["cat", pack], False)]

    # Near misses that pass the search's first test (the magic's first byte,
    # and 0x01 four bytes later), so that it must look closer: (f) the magic
    # with version 0x101 once every 200 bytes, (g) as densely as they can lie,
    # at half of all positions.
    for key, block in (("f", b"SFPv\x01\x01\x00\x00" + b"x" * 192),
                       ("g", b"SSSS\x01\x01\x01\x01")):
        near = os.path.join(WORK, key + "_near.bin")
        write_repeated(near, block * (MIB // len(block)), GIB)
        pack = os.path.join(WORK, key + "_near.pack")
        make_pack(pack, [item], near)
        os.remove(near)
        sets[key] = [("zedarorav", [ZED, pack], True), ("cat", ["cat", pack], False)]
    return sets


def clean_out():
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    os.sync()


def check_status(argv, status):
    # Ours must succeed; a peer may end with 1 (a warning, grep finding nothing).
    ours = argv[0] in (ZED, WAY, LIST, PACKER, EXTRACT) or ZED_EXE in argv or PLAIN_EXE in argv
    if status not in (0, 1) or (ours and status != 0):
        sys.exit("failed: %s (status %d)" % (" ".join(argv), status))


def run_once(argv, in_out):
    """Wall seconds, CPU seconds and peak resident KiB of one run."""
    with tempfile.NamedTemporaryFile("r") as t:
        start = time.perf_counter()
        # in_out: True for OUT, or the folder to run in.
        cwd = OUT if in_out is True else in_out or None
        done = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", t.name] + argv,
                              cwd=cwd, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        wall = time.perf_counter() - start
        fields = t.read().split()[-3:]
    check_status(argv, done.returncode)
    return wall, float(fields[0]) + float(fields[1]), int(fields[2])


def measure(commands, rounds=ROUNDS):
    """For each label, its runs (wall, CPU, peak) in round order; each round
    runs every command once, starting one further along each time."""
    results = {label: [] for label, _, _ in commands}
    for r in range(rounds):
        order = commands[r % len(commands):] + commands[:r % len(commands)]
        for label, argv, in_out in order:
            clean_out()
            results[label].append(run_once(argv, in_out))
    clean_out()
    return results


def calls_per_item(argv, items):
    """The system calls of one run per item, counted by strace -c, with the
    most frequent calls each per item; None where there is no strace."""
    if platform.system() != "Linux" or shutil.which("strace") is None:
        return None
    clean_out()
    with tempfile.NamedTemporaryFile("r") as t:
        done = subprocess.run(["strace", "-f", "-c", "-o", t.name] + argv, cwd=OUT,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        table = t.read().splitlines()
    clean_out()
    check_status(argv, done.returncode)
    counts = {}
    for line in table:
        fields = line.split()
        # % time, seconds, usecs/call, calls, [errors,] name
        if len(fields) >= 5 and fields[3].isdigit():
            counts[fields[-1]] = int(fields[3])
    total = counts.pop("total", sum(counts.values()))
    top = sorted(counts.items(), key=lambda kv: -kv[1])[:6]
    return total / items, [(name, n / items) for name, n in top]


def lookups_per_item(argv, items):
    """The lookups of names in the items' folders per item, as the write
    path's fault seam counts them over one run of argv (zedarorav_lookups)."""
    clean_out()
    done = subprocess.run(argv, cwd=OUT, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          text=True, errors="replace")
    clean_out()
    check_status(argv, done.returncode)
    found = re.search(r"^lookups: (\d+)$", done.stderr, re.M)
    return int(found.group(1)) / items if found else None


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo += children.get(p, [])
    return found


def rss_anon_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def peak_private_kib(argv):
    """The largest private memory (RssAnon) of the process and all of its
    descendants together, polled every few milliseconds while it runs. (The
    peak resident size would count the pages of a mapped pack too.)"""
    clean_out()
    proc = subprocess.Popen(argv, cwd=OUT, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = 0
    while proc.poll() is None:
        peak = max(peak, sum(rss_anon_kib(p) for p in descendants(proc.pid)))
        time.sleep(0.003)
    check_status(argv, proc.returncode)
    clean_out()
    return peak


def piped_peak_kib():
    """The peak resident size of zedarorav on a pack from a pipe whose one item
    claims 4 GiB - 1 bytes and gets 1 GB before the pipe ends: written as it
    comes, never held whole. The run ends with the read error, as it must."""
    head = os.path.join(WORK, "claim.bin")
    with open(head, "wb") as f:
        f.write(b"SFPv" + (1).to_bytes(4, "little") + (1).to_bytes(4, "little") + bytes(4))
        f.write(b"SFPv" + (1).to_bytes(4, "little") + bytes(4) +
                (0xffffffff).to_bytes(4, "little") + b"x")
    clean_out()
    feed = subprocess.Popen(["sh", "-c", 'cat "$1"; head -c 1000000000 /dev/zero', "sh", head],
                            stdout=subprocess.PIPE)
    with tempfile.NamedTemporaryFile("r") as t:
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", t.name, ZED, "/dev/stdin"],
                              cwd=OUT, stdin=feed.stdout, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True, errors="replace")
        peak = int(t.read().split()[-1])
    feed.stdout.close()
    feed.wait()
    clean_out()
    if done.returncode != 1 or "Unable to extract x: read error" not in done.stderr:
        sys.exit("failed: the piped item (status %d): %s" % (done.returncode, done.stderr))
    return peak


def walls(runs):
    return [w for w, _, _ in runs]


class Ratio:
    """The per-round ratio of two commands' wall times, as the rounds
    interleave them: its least and its median over the rounds."""

    def __init__(self, ours, theirs):
        values = [a / b for a, b in zip(walls(ours), walls(theirs))]
        self.least = min(values)
        self.median = statistics.median(values)
        self.spread = self.median - self.least

    def text(self):
        return "%.2f x, %.2f x" % (self.least, self.median)

    def verdict(self, limit):
        """Judged by the median; where the spread over the rounds is wider
        than the margin to the limit, the verdict says so beside it."""
        margin = abs(limit - self.median)
        said = self.by_median(limit)
        if self.spread > margin:
            said += " (spread %.2f, wider than the margin %.2f)" % (self.spread, margin)
        return said

    def by_median(self, limit):
        """Judged by the median alone, whatever the spread."""
        return "meets" if self.median <= limit else "**misses**"


def search_targets(stats, series):
    """The search's rows against their targets, each judged by its median."""
    lines = ["| the search: target | least, median | limit | by the median |",
             "|---|---:|---:|---|"]
    for key, what, limit in (("c", "random bytes", 1.1), ("d", "version 2 near misses", 1.5),
                             ("f", "version 0x101 every 200 bytes", 1.5),
                             ("g", "every other position a near miss", 1.5)):
        r = Ratio(stats[key]["zedarorav"], stats[key]["cat"])
        lines.append("| (%s) %s: at most %.1f x cat | %s | %.2f x | %s |" % (
            key, what, limit, r.text(), limit, r.by_median(limit)))
    peak = max(max(m for _, _, m in runs["zedarorav"]) / 1024
               for runs in [stats[k] for k in "cdfg"] + [s for _, s in series])
    lines.append("| peak resident memory (file pages mapped included), every size | %.1f MiB |"
                 " 16.0 MiB | %s |" % (peak, "meets" if peak <= 16.0 else "**misses**"))
    return lines + [""]


def table(title, runs, reference):
    lines = ["### " + title, "",
             "| command | least wall (s) | median wall (s) | CPU (s) | peak resident (MiB) |"
             " wall / %s, least and median |" % reference,
             "|---|---:|---:|---:|---:|---:|"]
    for label, r in runs.items():
        lines.append("| %s | %.3f | %.3f | %.3f | %.1f | %s |" % (
            label, min(walls(r)), statistics.median(walls(r)), min(c for _, c, _ in r),
            max(m for _, _, m in r) / 1024, Ratio(r, runs[reference]).text()))
    return lines + [""]


def machine():
    model = "unknown processor"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    with open("/proc/meminfo") as f:
        mem_kib = int(f.readline().split()[1])
    return "%s, %d logical processors, %.0f GiB of memory; Linux %s" % (
        model, os.cpu_count(), mem_kib / (1 << 20), platform.release())


def command_line():
    env = ["%s=%s" % (k, os.environ[k]) for k in ("BENCH_ROUNDS", "BENCH_EXTRACT_ROUNDS")
           if k in os.environ]
    return " ".join(env + ["python3", "bench/bench.py"] + [shlex.quote(a) for a in sys.argv[1:]])


def replace_between(path, start, end, lines):
    with open(path) as f:
        text = f.read()
    a, b = text.index(start) + len(start), text.index(end)
    with open(path, "w") as f:
        f.write(text[:a] + "\n" + "\n".join(lines) + "\n" + text[b:])


def bytes_read(argv):
    """The bytes that a command read (the kernel's rchar), less those of the
    shell that runs it: a reaped child's reads count to its parent."""
    def rchar(command):
        script = command + " >/dev/null 2>&1; cat /proc/$$/io"
        out = subprocess.run(["sh", "-c", script], cwd=OUT, check=True, capture_output=True,
                             text=True).stdout
        return int(re.search(r"^rchar: (\d+)$", out, re.M).group(1))
    return rchar(" ".join(shlex.quote(a) for a in argv)) - rchar("true")


def write_many_items(path, count):
    """A pack of `count` empty items, written here: a million files to pack
    would take longer to make than the listing takes."""
    with open(path, "wb") as f:
        f.write(b"SFPv" + (1).to_bytes(4, "little") + count.to_bytes(4, "little") + bytes(4))
        for i in range(count):
            name = b"item%07d" % i
            f.write(b"SFPv" + len(name).to_bytes(4, "little") + bytes(8) + name)


def measure_listing():
    """The lister beside tar -tvf on (a) and (b), with the bytes each reads,
    and its peak memory at a million items. Returns the tables and targets."""
    print("measuring the listing", file=sys.stderr)
    lines, targets = [], []
    # The peer to beat: bsdtar where it is installed, else GNU tar.
    peer = "bsdtar -tvf" if shutil.which("bsdtar") else "GNU tar -tvf"
    if peer != "bsdtar -tvf":
        note("no bsdtar: the listing is compared with GNU tar -tvf")
    for key, title in (("a", "(j) listing 1 GiB in 16 items of 64 MiB"),
                       ("b", "(k) listing 20,000 items of 1 KiB")):
        pack, tar = os.path.join(WORK, key + ".pack"), os.path.join(WORK, key + ".tar")
        commands = [("zedarorav-list", [LIST, pack], True),
                    ("zedarorav-list --json", [LIST, "--json", pack], True),
                    ("GNU tar -tvf", ["tar", "-tvf", tar], False)]
        if peer == "bsdtar -tvf":
            commands.append(("bsdtar -tvf", ["bsdtar", "-tvf", tar], False))
        if key == "b":
            # In the folder that holds the files, each name is found taken.
            commands.append(("zedarorav-list, in the files' folder", [LIST, pack],
                             os.path.join(WORK, key + "_files")))
        runs = measure(commands)
        lines += table(title, runs, peer)
        read = {label: bytes_read(argv) for label, argv, _ in commands}
        lines += ["| command | bytes read |", "|---|---:|"]
        lines += ["| %s | %d |" % (label, n) for label, n in read.items()] + [""]
        if key == "a":
            targets.append(("(j) bytes read listing 16 x 64 MiB", read["zedarorav-list"] / 1024,
                            256.0, "KiB"))
        else:
            targets.append(("(k) listing 20,000 x 1 KiB in an empty folder against " + peer,
                            Ratio(runs["zedarorav-list"], runs[peer]), 0.6, "x"))
            targets.append(("(k) listing 20,000 x 1 KiB in the files' folder against " + peer,
                            Ratio(runs["zedarorav-list, in the files' folder"], runs[peer]),
                            1.0, "x"))
    many = os.path.join(WORK, "million.pack")
    if not os.path.exists(many):
        write_many_items(many, 1000000)
    peaks = {}
    for label, argv in (("zedarorav-list", [LIST, many]),
                        ("zedarorav-list --json", [LIST, "--json", many]),
                        ("zedarorav-list --folders", [LIST, "--folders", many])):
        runs = measure([(label, argv, True)], 3)
        peaks[label] = (max(m for _, _, m in runs[label]) / 1024,
                        statistics.median(walls(runs[label])))
    lines += ["### (l) listing 1,000,000 empty items", "",
              "| command | peak resident (MiB) | median wall (s) |", "|---|---:|---:|"]
    lines += ["| %s | %.1f | %.3f |" % (label, mib, wall) for label, (mib, wall) in peaks.items()]
    lines.append("")
    return lines, targets, peaks


def build_extractor():
    """Builds zedarorav-extract where this tree has it; says so where not."""
    if not has_target(BUILD, "zedarorav-extract"):
        note("no target zedarorav-extract in this build: the extractor's rows (m) and (n)"
             " are left out")
        return False
    subprocess.run(["cmake", "--build", BUILD, "--target", "zedarorav-extract"], check=True,
                   stdout=subprocess.DEVNULL)
    return True


def put_item(f, name, size, write_data):
    """One item of a pack written here: its header, its name, its data."""
    f.write(b"SFPv" + len(name).to_bytes(4, "little") + bytes(4) + size.to_bytes(4, "little"))
    f.write(name)
    write_data(f)


def extractor_sets():
    """(m) 20,000 files of 1 KiB in 1,000 folders, as a tree (for tar) and as
    a pack of the same names and bytes; (n) a pack of 16 items of 64 MiB and
    one of 1 KiB at its end. The packs are written here, each made once."""
    os.makedirs(WORK, exist_ok=True)
    src = os.path.join(WORK, "m_files")
    pack, tar = os.path.join(WORK, "m.pack"), os.path.join(WORK, "m.tar")
    names = ["d%03d/item%05d.bin" % (i // 20, i) for i in range(20000)]
    if not (os.path.exists(pack) and os.path.exists(tar)):
        shutil.rmtree(src, ignore_errors=True)
        block = os.urandom(MIB)
        with open(pack + ".part", "wb") as f:
            f.write(b"SFPv" + (1).to_bytes(4, "little") + len(names).to_bytes(4, "little") +
                    bytes(4))
            for i, name in enumerate(names):
                data = i.to_bytes(8, "little") + block[i * 37 % MIB:][:1024 - 8]
                data += block[:1024 - len(data)]
                put_item(f, name.encode(), len(data), lambda out, data=data: out.write(data))
                path = os.path.join(src, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as g:
                    g.write(data)
        subprocess.run(["tar", "cf", tar, "-C", src, "."], check=True)
        os.rename(pack + ".part", pack)
    large = os.path.join(WORK, "n.pack")
    last = "last/the-one.txt"
    if not os.path.exists(large):
        block = os.urandom(64 * MIB)
        with open(large + ".part", "wb") as f:
            f.write(b"SFPv" + (1).to_bytes(4, "little") + (17).to_bytes(4, "little") + bytes(4))
            for i in range(16):
                put_item(f, b"large/item%02d.bin" % i, 64 * MIB,
                         lambda out: out.write(block))
            put_item(f, last.encode(), 1024, lambda out: out.write(block[:1024]))
        os.rename(large + ".part", large)
    return pack, tar, large, last


def measure_extractor():
    """zedarorav-extract's rows: (m) beside tar -xf -C of the same tree, each
    into the emptied OUT; (n) one item taken by name from behind 1 GiB, whose
    16 items before it are passed by, not read. Returns the tables and the
    targets (name, least, median, limit, unit); none where there is no
    zedarorav-extract."""
    if not build_extractor():
        return [], []
    pack, tar, large, last = extractor_sets()
    os.sync()
    lines, targets = [], []
    title = "(m) 20,000 items of 1 KiB in 1,000 folders into an empty folder"
    print("measuring", title, file=sys.stderr)
    runs = measure([("zedarorav-extract -C", [EXTRACT, "-C", OUT, pack], False),
                    ("GNU tar -xf -C", ["tar", "-xf", tar, "-C", OUT], False)], EXTRACT_ROUNDS)
    lines += table(title, runs, "GNU tar -xf -C")
    r = Ratio(runs["zedarorav-extract -C"], runs["GNU tar -xf -C"])
    targets.append(("(m) 20,000 x 1 KiB in 1,000 folders: at most 1.0 x tar -xf -C", r, 1.0))
    title = "(n) a 1 KiB item at the end of a 1 GiB pack of 17 items, taken by name"
    print("measuring", title, file=sys.stderr)
    runs = measure([("zedarorav-extract -C NAME", [EXTRACT, "-C", OUT, large, last], False)])
    w = walls(runs["zedarorav-extract -C NAME"])
    lines += ["### " + title, "",
              "| command | least wall (s) | median wall (s) | CPU (s) | bytes read |",
              "|---|---:|---:|---:|---:|",
              "| zedarorav-extract -C NAME | %.4f | %.4f | %.4f | %d |" % (
                  min(w), statistics.median(w),
                  min(c for _, c, _ in runs["zedarorav-extract -C NAME"]),
                  bytes_read([EXTRACT, "-C", OUT, large, last])), ""]
    targets.append(("(n) one item of 1 KiB by name behind 1 GiB: at most 0.01 s",
                    Seconds(w), 0.01))
    clean_out()
    return lines, targets


class Seconds:
    """Wall times judged by their median against a limit in seconds, with
    the least beside it, as Ratio judges a ratio."""

    def __init__(self, values):
        self.least = min(values)
        self.median = statistics.median(values)
        self.spread = self.median - self.least

    def text(self):
        return "%.4f s, %.4f s" % (self.least, self.median)

    def verdict(self, limit):
        margin = abs(limit - self.median)
        said = "meets" if self.median <= limit else "**misses**"
        if self.spread > margin:
            said += " (spread %.4f, wider than the margin %.4f)" % (self.spread, margin)
        return said


def limit_text(value, limit):
    return "%.4f s" % limit if isinstance(value, Seconds) else "%.2f x" % limit


def extract_main():
    """The extractor's rows alone, printed; no results file is written."""
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
    lines, targets = measure_extractor()
    if not targets:
        return
    lines += ["| target | least, median | limit | met |", "|---|---:|---:|---|"]
    lines += ["| %s | %s | %s | %s |" % (name, value.text(), limit_text(value, limit),
                                         value.verdict(limit)) for name, value, limit in targets]
    print("\n".join(lines))


def pack_main():
    """Packing beside the tools that do the same: (p) 16 files of 64 MiB
    against tar -cf and cp -r --reflink=never of the same files, (q) 20,000
    files of 1 KiB against tar -cf. Each writes into bench/work/out."""
    began = time.monotonic()
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "zedarorav-pack"], check=True,
                   stdout=subprocess.DEVNULL)
    block = os.urandom(MIB)
    large = os.path.join(WORK, "pack_large")
    if not os.path.isdir(large) or len(os.listdir(large)) != 16:
        shutil.rmtree(large, ignore_errors=True)
        os.makedirs(large)
        for i in range(16):
            write_repeated(os.path.join(large, "file%02d.bin" % i), block, 64 * MIB)
    small = os.path.join(WORK, "pack_small")
    if not os.path.isdir(small) or len(os.listdir(small)) != 20000:
        shutil.rmtree(small, ignore_errors=True)
        os.makedirs(small)
        for i in range(20000):
            with open(os.path.join(small, "file%05d.bin" % i), "wb") as f:
                f.write(block[i:i + 1024])
    os.sync()
    cases = [
        ("(p) 16 files of 64 MiB", "cp -r", [
            ("zedarorav-pack", [PACKER, "out.pack", "-C", large, "."], True),
            ("tar -cf", ["tar", "-cf", "out.tar", "-C", large, "."], True),
            ("cp -r", ["cp", "-r", "--reflink=never", large, "copy"], True)]),
        ("(q) 20,000 files of 1 KiB", "tar -cf", [
            ("zedarorav-pack", [PACKER, "out.pack", "-C", small, "."], True),
            ("tar -cf", ["tar", "-cf", "out.tar", "-C", small, "."], True)]),
    ]
    tables, targets = [], []
    for title, reference, commands in cases:
        runs = measure(commands)
        tables += table(title, runs, reference)
        targets.append((title, reference, Ratio(runs["zedarorav-pack"], runs[reference])))
    limits = {"cp -r": 1.1, "tar -cf": 1.0}
    minutes, seconds = divmod(int(time.monotonic() - began), 60)
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    report = ["# Packing benchmark", "",
              "Written by `%s` on %s, on %s. The run took %d min %02d s; %d rounds in rotating"
              " order, the inputs in the page cache, the output folder emptied and synced"
              " between runs." % (command_line(), when, machine(), minutes, seconds, ROUNDS),
              "", "| target | least, median | limit | met |", "|---|---:|---:|---|"]
    for title, reference, r in targets:
        report.append("| %s: zedarorav-pack / %s | %s | %.2f x | %s |" % (
            title, reference, r.text(), limits[reference], r.verdict(limits[reference])))
    report += [""] + tables
    results = os.path.join(BUILD, "pack-results.md")
    with open(results, "w") as f:
        f.write("\n".join(report))
    print("\n".join(report))
    print("written:", results, file=sys.stderr)


def small_runs(commands, rounds, before_each):
    """For each label, its runs (wall, 0, 0) in round order, rotating as
    measure() does; `before_each` readies the output folder for a run."""
    results = {label: [] for label, _, _ in commands}
    for r in range(rounds):
        order = commands[r % len(commands):] + commands[:r % len(commands)]
        for label, argv, cwd in order:
            before_each()
            start = time.perf_counter()
            done = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            results[label].append((time.perf_counter() - start, 0.0, 0))
            if done.returncode != 0:
                sys.exit("failed: %s (status %d)" % (" ".join(argv), done.returncode))
    return results


def small_table(title, runs, reference):
    lines = ["### " + title, "",
             "| command | least wall (s) | median wall (s) | wall / %s, least and median |"
             % reference, "|---|---:|---:|---:|"]
    for label, r in runs.items():
        lines.append("| %s | %.3f | %.3f | %s |" % (
            label, min(walls(r)), statistics.median(walls(r)), Ratio(r, runs[reference]).text()))
    return lines + [""]


def small_main():
    """Many small items, where the unpacker's safe write (an unnamed file
    linked in under its name) costs most against a plain one: zedarorav
    beside GNU tar -xf and zedarorav_floor, the same reads and the same
    O_TMPFILE, write, linkat and close with nothing else."""
    began = time.monotonic()
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "zedarorav", "make_pack",
                    "zedarorav_floor"], check=True, stdout=subprocess.DEVNULL)
    rounds = EXTRACT_ROUNDS
    shm = tempfile.mkdtemp(prefix="zedarorav-bench-", dir="/dev/shm")
    places = [("the file system of bench/work (%s)" % fs_type(WORK), WORK),
              ("a tmpfs (%s)" % shm, shm)]
    tables, targets = [], []
    try:
        for title, base in places:
            os.makedirs(base, exist_ok=True)
            src = os.path.join(base, "small_files")
            if not os.path.isdir(src) or len(os.listdir(src)) != 20000:
                shutil.rmtree(src, ignore_errors=True)
                os.makedirs(src)
                for i in range(20000):
                    with open(os.path.join(src, "item%05d.bin" % i), "wb") as f:
                        f.write(i.to_bytes(8, "little") + os.urandom(1024 - 8))
            files = sorted(os.path.join(src, n) for n in os.listdir(src))
            pack, tar = os.path.join(base, "small.pack"), os.path.join(base, "small.tar")
            make_pack(pack, files)
            subprocess.run(["tar", "cf", tar, "-C", src, "."], check=True)
            out = os.path.join(base, "small_out")

            def empty(out=out):
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                os.sync()
            commands = [("zedarorav", [ZED, pack], out),
                        ("tar -xf", ["tar", "-xf", tar], out),
                        ("zedarorav_floor", [FLOOR, pack], out)]
            print("measuring 20,000 items of 1 KiB on", title, file=sys.stderr)
            runs = small_runs(commands, rounds, empty)
            tables += small_table("20,000 items of 1 KiB into an empty folder, on " + title,
                                  runs, "tar -xf")
            tables += ["| zedarorav / zedarorav_floor, least and median | %s |" %
                       Ratio(runs["zedarorav"], runs["zedarorav_floor"]).text(), ""]
            if base == WORK:
                targets.append(("20,000 of 1 KiB on %s: at most 1.0 x tar -xf" % fs_type(WORK),
                                Ratio(runs["zedarorav"], runs["tar -xf"]), 1.0))
            targets.append(("20,000 of 1 KiB on %s: at most 1.05 x the floor" % fs_type(base),
                            Ratio(runs["zedarorav"], runs["zedarorav_floor"]), 1.05))
            counted = [(label, calls_per_item_in(argv, out, 20000)) for label, argv, _ in
                       commands if label != "tar -xf"]
            for label, c in counted:
                if c is not None:
                    tables += ["%s: system calls per item %.2f (%s), by `strace -f -c`." % (
                        label, c[0], ", ".join("%s %.2f" % kv for kv in c[1])), ""]

            if base == WORK:
                # 2,000 new items into a folder that holds 60,000 files already.
                full = os.path.join(base, "full_out")
                if not os.path.isdir(full) or len(os.listdir(full)) != 60000:
                    shutil.rmtree(full, ignore_errors=True)
                    os.makedirs(full)
                    for i in range(60000):
                        open(os.path.join(full, "old%05d" % i), "wb").close()
                few = files[:2000]
                few_pack = os.path.join(base, "few.pack")
                few_tar = os.path.join(base, "few.tar")
                make_pack(few_pack, few)
                subprocess.run(["tar", "cf", few_tar, "-C", src] +
                               [os.path.basename(f) for f in few], check=True)

                def prune(full=full):
                    for n in os.listdir(full):
                        if n.startswith("item"):
                            os.remove(os.path.join(full, n))
                    os.sync()
                commands = [("zedarorav", [ZED, few_pack], full),
                            ("tar -xf", ["tar", "-xf", few_tar], full),
                            ("zedarorav_floor", [FLOOR, few_pack], full)]
                print("measuring 2,000 items into a folder of 60,000 files", file=sys.stderr)
                runs = small_runs(commands, rounds, prune)
                prune()
                tables += small_table("2,000 items of 1 KiB into a folder of 60,000 files, on "
                                      + title, runs, "tar -xf")
                targets.append(("2,000 into 60,000 files: at most 1.1 x tar -xf",
                                Ratio(runs["zedarorav"], runs["tar -xf"]), 1.1))
    finally:
        shutil.rmtree(shm, ignore_errors=True)
    lines = ["# Small items", "",
             "Written by `%s` on %s, on %s, CPUs %s; %d rounds in rotating order, wall time"
             " of each run alone (no /usr/bin/time). The run took %d s." % (
                 command_line(),
                 datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
                 machine(), ",".join(str(c) for c in sorted(os.sched_getaffinity(0))), rounds,
                 int(time.monotonic() - began)), "",
             "| target | least, median | limit | met |", "|---|---:|---:|---|"]
    lines += ["| %s | %s | %.2f x | %s |" % (n, r.text(), limit, r.verdict(limit))
              for n, r, limit in targets]
    report = lines + [""] + tables
    results = os.path.join(BUILD, "small-results.md")
    with open(results, "w") as f:
        f.write("\n".join(report))
    print("\n".join(report))
    print("written:", results, file=sys.stderr)


def fs_type(path):
    os.makedirs(path, exist_ok=True)
    done = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "--target", path],
                          capture_output=True, text=True)
    found = done.stdout.split()
    return found[0] if found else "unknown"


def calls_per_item_in(argv, cwd, items):
    """calls_per_item() for a run in `cwd`, emptied before and after."""
    if shutil.which("strace") is None:
        return None
    shutil.rmtree(cwd, ignore_errors=True)
    os.makedirs(cwd)
    with tempfile.NamedTemporaryFile("r") as t:
        subprocess.run(["strace", "-f", "-c", "-o", t.name] + argv, cwd=cwd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        table_lines = t.read().splitlines()
    shutil.rmtree(cwd, ignore_errors=True)
    counts = {}
    for line in table_lines:
        fields = line.split()
        if len(fields) >= 5 and fields[3].isdigit():
            counts[fields[-1]] = int(fields[3])
    total = counts.pop("total", sum(counts.values()))
    top = sorted(counts.items(), key=lambda kv: -kv[1])[:6]
    return total / items, [(name, n / items) for name, n in top]


def main():
    if PACK_ONLY:
        pack_main()
        return
    if SMALL_ONLY:
        small_main()
        return
    if EXTRACT_ONLY:
        extract_main()
        return
    began = time.monotonic()
    # The lister's rows need no more than GNU tar, which every system has.
    if not LIST_ONLY:
        install_missing()
    if LIST_ONLY:
        subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", BUILD, "--target", "zedarorav-list", "make_pack"],
                       check=True, stdout=subprocess.DEVNULL)
        os.makedirs(WORK, exist_ok=True)
        clean_out()
        for key, count, size in (("a", 16, 64 * MIB), ("b", 20000, 1024)):
            src, files = item_files(key, count, lambda i, f, size=size: f.write(
                i.to_bytes(8, "little") + os.urandom(size - 8)))
            pack, tar = os.path.join(WORK, key + ".pack"), os.path.join(WORK, key + ".tar")
            if not os.path.exists(pack):
                make_pack(pack, files)
                subprocess.run(["tar", "cf", tar, "-C", src, "."], check=True)
        lines, targets, _ = measure_listing()
        for name, value, limit, unit in targets:
            shown = value.text() if isinstance(value, Ratio) else "%.1f %s" % (value, unit)
            lines.append("%s: %s (limit %.1f %s)" % (name, shown, limit, unit))
        print("\n".join(lines))
        return
    have_way, have_wine = build()
    own_wine = start_wine() if have_wine else False
    print("generating data sets in", WORK, file=sys.stderr)
    sets = generate(have_way, have_wine)
    stats = {}
    titles = {"a": "(a) 1 GiB in 16 items of 64 MiB",
              "b": "(b) 20,000 items of 1 KiB",
              "c": "(c) one item behind 1 GiB of other content",
              "d": "(d) one item behind 1 GiB of near-miss headers",
              "f": "(f) one item behind 1 GiB of the magic with version 0x101 every 200 bytes",
              "g": "(g) one item behind 1 GiB with every other position a near miss",
              "h": "(h) 2,000 items of 1 byte, the Windows build under wine"}
    references = {"a": "cp -r", "c": "cat", "d": "cat", "f": "cat", "g": "cat",
                  "h": "plain CreateFileW loop"}
    tables = []
    for key in "abhcdfg":
        if key not in sets or (SEARCH_ONLY and key not in "cdfg"):
            continue
        print("measuring", titles[key], file=sys.stderr)
        stats[key] = measure(sets[key], EXTRACT_ROUNDS if key in "ab" else ROUNDS)
        if key == "b":
            # The fastest peer by its median.
            references[key] = min((l for l in stats[key] if l != "zedarorav"),
                                  key=lambda l: statistics.median(walls(stats[key][l])))
        tables += table(titles[key], stats[key], references[key])
        if key == "b":
            counted = calls_per_item(sets["b"][0][1], 20000)
            if counted is None:
                note("no strace, or not Linux: no count of (b)'s system calls per item")
            else:
                per_item, top = counted
                line = "system calls per item: %.2f (%s)" % (
                    per_item, ", ".join("%s %.2f" % kv for kv in top))
                print(line, file=sys.stderr)
                tables += ["(b) " + line + ", counted by `strace -f -c` over one run.", ""]
            pack_b = sets["b"][0][1][-1]
            per_item = lookups_per_item([LOOKUPS, pack_b], 20000)
            if per_item is not None:
                line = "lookups of a name per new item: %.2f" % per_item
                print(line, file=sys.stderr)
                tables += ["(b) " + line + ", counted at the write path's fault seam.", ""]
        if key == "h":
            argv = ["wine", LOOKUPS_EXE] + sets["h"][0][1][2:]
            per_item = lookups_per_item(argv, SMALL_COUNT)
            if per_item is not None:
                line = "lookups of a name per new item under wine: %.2f (at most 2)" % per_item
                print(line, file=sys.stderr)
                tables += ["(h) " + line + ", counted at the write path's fault seam.", ""]

    print("measuring (e) the scan series", file=sys.stderr)
    series = [(size, measure(commands)) for size, commands in sets["e"]]
    tables += ["### (e) the scan against the size of the other content", "",
               "| other content (MiB) | zedarorav median wall (s) | zedarorav peak resident (MiB)"
               " | cat median wall (s) | wall / cat, least and median |",
               "|---:|---:|---:|---:|---:|"]
    for size, s in series:
        tables.append("| %d | %.3f | %.1f | %.3f | %s |" % (
            size // MIB, statistics.median(walls(s["zedarorav"])),
            max(m for _, _, m in s["zedarorav"]) / 1024, statistics.median(walls(s["cat"])),
            Ratio(s["zedarorav"], s["cat"]).text()))
    tables += ["", "![time and peak memory against size](scan.png)", ""]
    if SEARCH_ONLY:
        print("\n".join(tables + search_targets(stats, series)))
        return

    print("measuring (i) the private memory for one item of 1 GiB", file=sys.stderr)
    private = {label: max(peak_private_kib(argv) for _ in range(3))
               for label, argv, _ in sets["i"]}
    tables += ["### (i) one item of 1 GiB: peak private memory", "",
               "The largest RssAnon of the process and its children, polled every few"
               " milliseconds over 3 runs: the memory that is the program's own, without the"
               " pages of a mapped pack, which the resident size would count.", "",
               "| command | peak private memory (MiB) |", "|---|---:|"]
    tables += ["| %s | %.1f |" % (label, kib / 1024) for label, kib in private.items()] + [""]

    print("measuring the peak memory of an item from a pipe", file=sys.stderr)
    piped_kib = max(piped_peak_kib() for _ in range(3))

    list_tables, list_targets, _ = measure_listing()
    tables += list_tables
    extract_tables, extract_targets = measure_extractor()
    tables += extract_tables

    def ratio(key, label, reference):
        return Ratio(stats[key][label], stats[key][reference])

    def peak_mib(key):
        return max(m for _, _, m in stats[key]["zedarorav"]) / 1024

    targets = [
        ("(a) within 1.25 x cp -r", ratio("a", "zedarorav", "cp -r"), 1.25),
        ("(a) faster than GNU tar", ratio("a", "zedarorav", "GNU tar"), 1.0),
        ("(a) faster than bsdtar", ratio("a", "zedarorav", "bsdtar"), 1.0),
        ("(b) no slower than the fastest peer (%s)" % references["b"],
         ratio("b", "zedarorav", references["b"]), 1.0),
    ]
    if "h" in stats:
        targets.append(("(h) at most 2.2 x the plain loop",
                        ratio("h", "zedarorav.exe", "plain CreateFileW loop"), 2.2))
    # The search's rows, (c) to (g), are judged in search_targets().
    memory = [
        ("(b)'s peak resident memory: largest item 1 KiB + 16", peak_mib("b"), 16.0),
        ("(i) private memory for 1 GiB, Linux", private["zedarorav"] / 1024, 16.0),
        ("peak resident memory from a pipe: an item that claims 4 GiB - 1 bytes, 1 GB fed",
         piped_kib / 1024, 16.0),
    ]
    if have_wine:
        wine_alone = private["wine alone (plain_write.exe 0)"] / 1024
        memory.append(("(i) private memory for 1 GiB under wine, over wine alone (%.1f MiB)"
                       % wine_alone, private["zedarorav.exe under wine"] / 1024 - wine_alone,
                       16.0))

    target_lines = ["## Targets", "",
                    "Each ratio is judged by its median over the rounds: it meets its limit or"
                    " misses it. Its spread is the median less the least; where that is wider"
                    " than the margin between the median and the limit, the verdict says so.",
                    "",
                    "| target | least, median | limit | met |", "|---|---:|---:|---|"]
    for name, r, limit in targets:
        target_lines.append("| %s | %s | %.2f x | %s |" % (name, r.text(), limit,
                                                             r.verdict(limit)))
    for name, value, limit in memory:
        target_lines.append("| %s | %.1f MiB | %.1f MiB | %s |" % (
            name, value, limit, "meets" if value <= limit else "**misses**"))
    for name, value, limit in extract_targets:
        target_lines.append("| %s | %s | %s | %s |" % (name, value.text(), limit_text(value, limit),
                                                       value.verdict(limit)))
    for name, value, limit, unit in list_targets:
        if isinstance(value, Ratio):
            target_lines.append("| %s | %s | %.2f x | %s |" % (name, value.text(), limit,
                                                                 value.verdict(limit)))
        else:
            target_lines.append("| %s | %.1f %s | %.1f %s | %s |" % (
                name, value, unit, limit, unit, "meets" if value <= limit else "**misses**"))
    target_lines += [""] + search_targets(stats, series)

    minutes, seconds = divmod(int(time.monotonic() - began), 60)
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    header = ["# Benchmark results", "",
              "Written by `%s` on %s, on %s. The run took %d min %02d s." % (
                  command_line(), when, machine(), minutes, seconds), "",
              "%d rounds (%d for (a) and (b)) in rotating order; least and median wall time"
              " over the rounds, least CPU time (user + system), and the largest peak resident"
              " size (`/usr/bin/time -f %%M`). Outputs go to `bench/work/out`, emptied and"
              " synced between runs." % (ROUNDS, EXTRACT_ROUNDS), ""]
    header += ["Left out: " + n for n in notes] + ([""] if notes else [])
    report = header + target_lines + tables

    results_dir = os.path.join(ROOT, "bench") if UPDATE else BUILD
    results = os.path.join(results_dir, "results.md")
    with open(results, "w") as f:
        f.write("\n".join(report))
    dat = os.path.join(WORK, "scan.dat")
    with open(dat, "w") as f:
        for size, s in series:
            f.write("%d %.4f %.4f %.2f\n" % (size // MIB, min(walls(s["zedarorav"])),
                                             min(walls(s["cat"])),
                                             max(m for _, _, m in s["zedarorav"]) / 1024))
    plot = """set terminal png size 1000,420
set output '%s'
set multiplot layout 1,2 title 'One item behind other content (log scales: a slope of one is linear time)'
set logscale xy 2
set xlabel 'other content (MiB)'
set key left top
set ylabel 'least wall time (s)'
plot '%s' using 1:2 with linespoints title 'zedarorav', '' using 1:3 with linespoints title 'cat'
unset logscale y
set ylabel 'peak memory (MiB)'
set yrange [0:20]
set key right center
plot '%s' using 1:4 with linespoints title 'zedarorav', 16 title 'limit: 16 MiB' dashtype 2
unset multiplot
""" % (os.path.join(results_dir, "scan.png"), dat, dat)
    subprocess.run(["gnuplot"], input=plot.encode(), check=True)

    if UPDATE:
        readme = ["Written by `%s` on %s, on %s; the run took %d min %02d s. Each ratio is"
                  " the least and the median over the rounds; the full figures are in"
                  " [results.md](results.md)." % (
                      command_line(), when, machine(), minutes, seconds), ""]
        readme += target_lines[4:-1] + [""]
        readme += ["Left out: " + n for n in notes]
        replace_between(os.path.join(ROOT, "bench", "README.md"), "<!-- bench: start -->",
                        "<!-- bench: end -->", readme)
    if have_wine and own_wine:
        quiet(["wineserver", "-k"])
    print("\n".join(report))
    print("written:", results, file=sys.stderr)


if __name__ == "__main__":
    main()
