#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Measures zedarorav beside the tools a user would reach for instead.

Builds the release binary, generates the data sets with the project's own pack
writer (and a tar of the same files for the peers), runs every command in turn
for a number of rounds in rotating order, and writes bench/results.md and
bench/scan.png. Only the standard library is used.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-bench")
WORK = os.path.join(ROOT, "bench", "work")
OUT = os.path.join(WORK, "out")
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "9"))
# Writing 1 GiB is the noisiest measurement on a shared machine: more rounds.
EXTRACT_ROUNDS = int(os.environ.get("BENCH_EXTRACT_ROUNDS", "15"))
MIB = 1 << 20
GIB = 1 << 30
ZED = os.path.join(BUILD, "zedarorav")
MAKE_PACK = os.path.join(BUILD, "make_pack")


# The tools the benchmark runs, and the Debian packages they come in.
TOOLS = {"cmake": "cmake", "ninja": "ninja-build", "g++": "g++", "tar": "tar",
         "bsdtar": "libarchive-tools", "7zz": "7zip", "gnuplot": "gnuplot-nox"}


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


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "zedarorav", "make_pack"], check=True,
                   stdout=subprocess.DEVNULL)


def write_repeated(path, block, size):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(block[:left])
            left -= len(block)


def make_pack(out, files, prefix=None):
    args = [MAKE_PACK, out] + (["--prefix", prefix] if prefix else []) + files
    subprocess.run(args, check=True)


def generate():
    """Returns the data sets, each a list of (label, argv, cwd-is-out)."""
    os.makedirs(WORK, exist_ok=True)
    random_block = os.urandom(64 * MIB)
    sets = {}

    # (a) 16 items of 64 MiB, and (b) 20,000 items of 1 KiB.
    for key, count, size in (("a", 16, 64 * MIB), ("b", 20000, 1024)):
        src = os.path.join(WORK, key + "_files")
        if not os.path.isdir(src) or len(os.listdir(src)) != count:
            shutil.rmtree(src, ignore_errors=True)
            os.makedirs(src)
            for i in range(count):
                with open(os.path.join(src, "item%05d.bin" % i), "wb") as f:
                    # Distinct contents: a counter ahead of random bytes.
                    f.write(i.to_bytes(8, "little"))
                    start = (i * 4099) % MIB
                    f.write(random_block[start:start + size - 8])
        files = sorted(os.path.join(src, n) for n in os.listdir(src))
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


def run_once(argv, in_out):
    """Wall seconds, CPU seconds and peak KiB of one run."""
    with tempfile.NamedTemporaryFile("r") as t:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", t.name] + argv,
                              cwd=OUT if in_out else None, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        wall = time.perf_counter() - start
        fields = t.read().split()[-3:]
    if done.returncode not in (0, 1) or (argv[0] == ZED and done.returncode != 0):
        sys.exit("failed: %s (status %d)" % (" ".join(argv), done.returncode))
    return wall, float(fields[0]) + float(fields[1]), int(fields[2])


def measure(commands, rounds=ROUNDS):
    """For each label: least wall time, least CPU time and the largest peak memory."""
    results = {label: [] for label, _, _ in commands}
    for r in range(rounds):
        order = commands[r % len(commands):] + commands[:r % len(commands)]
        for label, argv, in_out in order:
            clean_out()
            results[label].append(run_once(argv, in_out))
    clean_out()
    return {label: (min(w for w, _, _ in runs), min(c for _, c, _ in runs),
                    max(m for _, _, m in runs)) for label, runs in results.items()}


def table(title, stats, reference):
    ref = stats[reference][0]
    lines = ["### " + title, "",
             "| command | least wall (s) | CPU (s) | peak memory (MiB) | wall / %s |" % reference,
             "|---|---:|---:|---:|---:|"]
    for label, (wall, cpu, peak) in stats.items():
        lines.append("| %s | %.3f | %.3f | %.1f | %.2f |" % (label, wall, cpu, peak / 1024,
                                                             wall / ref))
    return lines + [""]


def main():
    install_missing()
    build()
    print("generating data sets in", WORK, file=sys.stderr)
    sets = generate()
    report = ["# Benchmark results", "",
              "Least wall time of %d rounds (%d for (a) and (b)) in rotating order, on %s;"
              " CPU time is user + system; peak memory is the largest maximum resident set size"
              " (`/usr/bin/time -f %%M`). Outputs go to `bench/work/out`, emptied and synced"
              " between runs." % (ROUNDS, EXTRACT_ROUNDS, os.uname().nodename), ""]
    stats = {}
    titles = {"a": "(a) 1 GiB in 16 items of 64 MiB",
              "b": "(b) 20,000 items of 1 KiB",
              "c": "(c) one item behind 1 GiB of other content",
              "d": "(d) one item behind 1 GiB of near-miss headers",
              "f": "(f) one item behind 1 GiB of the magic with version 0x101 every 200 bytes",
              "g": "(g) one item behind 1 GiB with every other position a near miss"}
    for key in "abcdfg":
        print("measuring", titles[key], file=sys.stderr)
        stats[key] = measure(sets[key], EXTRACT_ROUNDS if key in "ab" else ROUNDS)
        peers = [l for l in stats[key] if l != "zedarorav"]
        reference = min(peers, key=lambda l: stats[key][l][0]) if key in "ab" else "cat"
        report += table(titles[key], stats[key], reference)

    print("measuring (e) the scan series", file=sys.stderr)
    series = []
    for size, commands in sets["e"]:
        series.append((size, measure(commands)))
    report += ["### (e) the scan against the size of the other content", "",
               "| other content (MiB) | zedarorav wall (s) | zedarorav peak (MiB) | cat wall (s) |"
               " wall / cat |", "|---:|---:|---:|---:|---:|"]
    for size, s in series:
        report.append("| %d | %.3f | %.1f | %.3f | %.2f |" % (
            size // MIB, s["zedarorav"][0], s["zedarorav"][2] / 1024, s["cat"][0],
            s["zedarorav"][0] / s["cat"][0]))
    report += ["", "![time and peak memory against size](scan.png)", ""]

    def wall(key, label):
        return stats[key][label][0]

    def peak_mib(key):
        return stats[key]["zedarorav"][2] / 1024

    fastest_a = min(wall("a", l) for l in stats["a"] if l != "zedarorav")
    fastest_b = min(wall("b", l) for l in stats["b"] if l != "zedarorav")
    scan_peak = max([peak_mib(k) for k in "cdfg"] + [s["zedarorav"][2] / 1024 for _, s in series])
    targets = [
        ("(a) at most 1.2 x the fastest peer", wall("a", "zedarorav") / fastest_a, 1.2),
        ("(a) faster than GNU tar", wall("a", "zedarorav") / wall("a", "GNU tar"), 1.0),
        ("(a) faster than bsdtar", wall("a", "zedarorav") / wall("a", "bsdtar"), 1.0),
        ("(b) no slower than the fastest peer", wall("b", "zedarorav") / fastest_b, 1.0),
        ("(c) at most 1.3 x cat", wall("c", "zedarorav") / wall("c", "cat"), 1.3),
        ("(d) at most 2 x cat", wall("d", "zedarorav") / wall("d", "cat"), 2.0),
        ("(f) at most 2 x cat", wall("f", "zedarorav") / wall("f", "cat"), 2.0),
        ("(g) at most 2 x cat", wall("g", "zedarorav") / wall("g", "cat"), 2.0),
    ]
    report += ["## Targets", "", "| target | measured | limit | met |", "|---|---:|---:|---|"]
    for name, value, limit in targets:
        report.append("| %s | %.2f x | %.2f x | %s |" % (name, value, limit,
                                                          "yes" if value <= limit else "**no**"))
    for name, value, limit in [
            ("Locate pack's peak memory, every size", scan_peak, 16.0),
            ("extraction's peak memory, (a): largest item 64 MiB + 16", peak_mib("a"), 80.0),
            ("extraction's peak memory, (b): largest item 1 KiB + 16", peak_mib("b"), 16.0)]:
        report.append("| %s | %.1f MiB | %.1f MiB | %s |" % (name, value, limit,
                                                             "yes" if value <= limit else "**no**"))
    report.append("")

    with open(os.path.join(ROOT, "bench", "results.md"), "w") as f:
        f.write("\n".join(report))
    dat = os.path.join(WORK, "scan.dat")
    with open(dat, "w") as f:
        for size, s in series:
            f.write("%d %.4f %.4f %.2f\n" % (size // MIB, s["zedarorav"][0], s["cat"][0],
                                             s["zedarorav"][2] / 1024))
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
""" % (os.path.join(ROOT, "bench", "scan.png"), dat, dat)
    subprocess.run(["gnuplot"], input=plot.encode(), check=True)
    print("\n".join(report))


if __name__ == "__main__":
    main()
