#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""./run bench [huge]: measure sfxpack and sfxstub.exe against real peers, side by side.

It asserts nothing: it prints a table and writes bench/results/<date>.md and
the summary in bench/README.md. Wine runs and native single-threaded peers are
pinned to one CPU (taskset), wineserver with them, because Wine's cost depends
on where its server runs; sfxpack's own commands run on every core. Each
figure is the median of several runs (hyperfine). With "huge" it also builds,
verifies and extracts (natively and under Wine) a package just under the
format's 2 GiB limit, and measures the memory of each command on it.
"""
import datetime, time as time_module, json, os, re, shlex, shutil, statistics, subprocess, sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import floor_plan  # noqa: E402

BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
HUGE = "huge" in sys.argv[2:]
RUNS = int(os.environ.get("SFX_BENCH_RUNS", "3"))
CPU = os.environ.get("SFX_BENCH_CPU", "2")
WORK = os.path.join(BUILD, "bench")
CORPUS = os.path.join(WORK, "corpus")
SFXPACK = os.path.join(BUILD, "host", "sfxpack")
STUB = os.path.join(BUILD, "win32", "sfxstub.exe")
LAUNCHER = os.path.join(BUILD, "win32", "launcher.exe")
TRIVIAL = os.path.join(BUILD, "win32", "trivial_gui.exe")
QUEUE_COST = os.path.join(BUILD, "win32", "queue_cost.exe")
FLOOR = os.path.join(BUILD, "win32", "floor.exe")
INFLATE = os.path.join(BUILD, "host", "inflate_loop")
PIN = ["taskset", "-c", CPU]
PACKAGE_SIZE_MAX = 2**31 - 1
MIB = 1024.0


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def winpath(p):
    return "Z:" + os.path.abspath(p).replace("/", "\\")


def hyperfine(name, command, prepare=None, runs=None):
    """Median seconds of `command` (a shell string), `prepare` run before each.

    A command without shell syntax runs without a shell (-N), so that
    hyperfine need not subtract the shell's start-up from a few milliseconds."""
    runs = RUNS if runs is None else min(runs, RUNS)
    out = os.path.join(WORK, "hf-%s.json" % name)
    args = ["hyperfine", "--style", "none", "--runs", str(runs), "--export-json", out]
    if not prepare and not any(ch in command for ch in "&|;><*$"):
        args.append("-N")
    if prepare:
        args += ["--prepare", prepare]
    args.append(command)
    sh(args, stdout=subprocess.DEVNULL)
    data = json.load(open(out))["results"][0]
    return statistics.median(data["times"])


def paired(commands, prepare, runs):
    """Median seconds of each command (argv lists), the commands run in
    turn, once each per round, so that a change in the machine's load
    falls on all of them alike; `prepare` (a shell string) before each."""
    times = [[] for _ in commands]
    for _ in range(runs):
        for i, argv in enumerate(commands):
            subprocess.run(["bash", "-c", prepare], check=True)
            start = time_module.perf_counter()
            subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            times[i].append(time_module.perf_counter() - start)
    return [statistics.median(t) for t in times]


def quoted(argv):
    return " ".join(shlex.quote(a) for a in argv)


def stub_command(dest, pkg, shown):
    """The package run through the launcher, TEMP pointing at dest; silent
    (-s) or with its progress window shown."""
    line = winpath(pkg) if shown else "%s -s" % winpath(pkg)
    return PIN + ["wine", LAUNCHER, "--env", "TEMP=" + winpath(dest) + "\\", "--", line]


def floor_command(plan, pkg, dest, shown):
    return PIN + ["wine", FLOOR, winpath(plan), winpath(pkg), winpath(dest) + "\\", "w" if shown else "s"]


def size(p):
    return os.path.getsize(p)


def same_files(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def peak_rss_kib(argv):
    """Peak RSS (KiB) of a native command, by GNU time."""
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, check=True).stderr
    return int(out.strip().splitlines()[-1])


def wine_peak_rss_kib(command, program):
    """Peak RSS (VmHWM, KiB) of the Windows process whose command line starts
    with `program`, run by `command`. Wine starts a launched program as a
    process of its own, outside the launcher's process tree, so /usr/bin/time
    would only see the launcher: /proc is polled instead, and the last VmHWM
    read before the process ends is its peak (VmHWM never decreases)."""
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak, pid = None, None
    while proc.poll() is None:
        if pid is None:
            for entry in os.listdir("/proc"):
                if not entry.isdigit():
                    continue
                try:
                    cmdline = open("/proc/%s/cmdline" % entry, "rb").read().split(b"\0")[0]
                except OSError:
                    continue
                if cmdline.decode("latin-1").lower() == program.lower():
                    pid = entry
                    break
        if pid is not None:
            try:
                for line in open("/proc/%s/status" % pid):
                    if line.startswith("VmHWM:"):
                        peak = int(line.split()[1])
            except OSError:
                pid = None
        time_module.sleep(0.002)
    return peak


def check_log(log, what):
    # The exit code is 0 whatever happens; a silent run reports failures in its log.
    if os.path.exists(log) and os.path.getsize(log) > 0:
        raise SystemExit("%s failed under Wine: %s" % (what, open(log, "rb").read()))


def check_tree(src, dest, what):
    for d, _, files in os.walk(src):
        for f in files:
            a = os.path.join(d, f)
            b = os.path.join(dest, os.path.relpath(a, src))
            if not os.path.exists(b) or not same_files(a, b):
                raise SystemExit("%s: %s is not extracted as it was" % (what, os.path.relpath(a, src)))


class Results:
    def __init__(self):
        self.rows = []      # (corpus, what, seconds, bytes)
        self.goals = []     # (goal, measured, target, met)
        self.memory = []    # (corpus, command, KiB)

    def row(self, corpus, what, seconds, nbytes=None):
        self.rows.append((corpus, what, seconds, nbytes))

    def goal(self, name, value, target, met):
        self.goals.append((name, value, target, met))

    def ratio(self, name, a, b, most):
        if a is None or b is None or b == 0:
            self.goal(name + ": not measured", float("nan"), "<= %g" % most, False)
        else:
            self.goal(name, a / b, "<= %g" % most, a / b <= most)


def build_corpus(r, corpus, src, out, cores):
    """The builds of one corpus, sfxpack's and the peers'."""
    pkg = os.path.join(out, "pkg.exe")
    pkg1 = os.path.join(out, "pkg-j1.exe")
    zip9 = os.path.join(out, "zip9.zip")
    t = {}
    t["pack"] = hyperfine(corpus + "-build", "%s build %s -o %s --quiet" % (SFXPACK, src, pkg), runs=3)
    t["pack1"] = hyperfine(corpus + "-build1", "%s build %s -o %s --quiet --jobs 1" % (SFXPACK, src, pkg1), runs=1)
    same = same_files(pkg, pkg1)
    r.row(corpus, "build: sfxpack build (--jobs %d)" % cores, t["pack"], size(pkg))
    r.row(corpus, "build: sfxpack build --jobs 1" + ("" if same else " (BYTES DIFFER)"), t["pack1"], size(pkg1))
    r.goal("sfxpack build --jobs 1 gives the same bytes (%s)" % corpus, 1.0 if same else 0.0, "== 1", same)
    if corpus == "huge":
        r.goal("huge package, bytes", size(pkg), "<= %d" % PACKAGE_SIZE_MAX, size(pkg) <= PACKAGE_SIZE_MAX)
        return pkg, t
    t["zip"] = hyperfine(corpus + "-zip", "cd %s && rm -f %s && zip -q -9 -r %s ." % (src, zip9, zip9), runs=3)
    r.row(corpus, "build: zip -9 -r", t["zip"], size(zip9))
    # 7-Zip's deflate at -mx=9 takes minutes on "large": one run is enough for a reference.
    z7 = os.path.join(out, "7z.zip")
    t7 = hyperfine(corpus + "-7z", "cd %s && rm -f %s && 7zz a -bd -bso0 -tzip -mx=9 %s ." % (src, z7, z7),
                   runs=1 if corpus == "large" else 3)
    r.row(corpus, "build: 7zz a -tzip -mx=9", t7, size(z7))
    pycode = ("import zipfile,os,sys;z=zipfile.ZipFile(sys.argv[2],'w',zipfile.ZIP_DEFLATED,compresslevel=9)\n"
              "for d,_,fs in os.walk(sys.argv[1]):\n"
              " for f in fs:p=os.path.join(d,f);z.write(p,os.path.relpath(p,sys.argv[1]))\n"
              "z.close()")
    pyfile = os.path.join(WORK, "pyzip.py")
    open(pyfile, "w").write(pycode)
    pyz = os.path.join(out, "py.zip")
    tpy = hyperfine(corpus + "-py", "%s %s %s %s" % (sys.executable, pyfile, src, pyz), runs=3)
    r.row(corpus, "build: python zipfile level 9", tpy, size(pyz))
    if corpus == "large":
        # One file: the peers that compress it on every core, and one stream.
        gz = os.path.join(out, "pigz.gz")
        big = os.path.join(src, os.listdir(src)[0])
        tpigz = hyperfine(corpus + "-pigz", "pigz -9 -p %d -c %s > %s" % (cores, big, gz), runs=3)
        r.row(corpus, "build: pigz -9 (all cores, the one file)", tpigz, size(gz))
        smallest = os.path.join(out, "pkg-smallest.exe")
        ts = hyperfine(corpus + "-smallest", "%s build %s -o %s --quiet --smallest" % (SFXPACK, src, smallest),
                       runs=1)
        r.row(corpus, "build: sfxpack build --smallest", ts, size(smallest))
        r.ratio("sfxpack build time / zip -9 (large, default level)", t["pack"], t["zip"], 0.25)
        r.ratio("sfxpack build output / zip -9 (large, default level)", size(pkg), size(zip9), 1.005)
        r.ratio("sfxpack build --smallest output / zip -9 (large)", size(smallest), size(zip9), 0.92)
    if corpus == "mixed":
        r.ratio("sfxpack build output / zip -9 (mixed)", size(pkg), size(zip9), 0.975)
        r.ratio("sfxpack build time / zip -9 (mixed, all cores)", t["pack"], t["zip"], 0.25)
    return pkg, t


def native_corpus(r, corpus, src, out, pkg):
    """verify and extract, sfxpack's and the peers'; the memory of sfxpack's
    commands."""
    dest = os.path.join(out, "x")
    prep = "rm -rf %s && mkdir -p %s" % (dest, dest)
    pin = " ".join(PIN)
    t = {}
    t["verify"] = hyperfine(corpus + "-verify", "%s verify %s" % (SFXPACK, pkg))
    r.row(corpus, "verify: sfxpack verify (all cores)", t["verify"])
    t["extract"] = hyperfine(corpus + "-sfxpackx", "%s extract %s -C %s --force --quiet" % (SFXPACK, pkg, dest),
                             prepare=prep)
    r.row(corpus, "extract: sfxpack extract (native, all cores)", t["extract"])
    if corpus == "huge":
        check_tree(src, dest, "sfxpack extract (huge)")
    zip9 = os.path.join(out, "zip9.zip")
    if os.path.exists(zip9):
        t["unzipt"] = hyperfine(corpus + "-unzipt", "%s unzip -tq %s" % (pin, zip9))
        r.row(corpus, "verify: unzip -t (zip -9 archive)", t["unzipt"])
        t["unzip"] = hyperfine(corpus + "-unzip", "%s unzip -o -q %s -d %s" % (pin, zip9, dest), prepare=prep)
        t["bsdtar"] = hyperfine(corpus + "-bsdtar", "%s bsdtar -xf %s -C %s" % (pin, zip9, dest), prepare=prep)
        t7 = hyperfine(corpus + "-7zx", "%s 7zz x -bd -bso0 -y -o%s %s" % (pin, dest, zip9), prepare=prep)
        tinf = hyperfine(corpus + "-inflate", "%s %s %s" % (pin, INFLATE, zip9))
        r.row(corpus, "extract: unzip -o -q (zip -9 archive)", t["unzip"])
        r.row(corpus, "extract: bsdtar -xf", t["bsdtar"])
        r.row(corpus, "extract: 7zz x", t7)
        r.row(corpus, "extract: bare inflate loop, memory to memory", tinf)
    if corpus == "mixed":
        r.ratio("sfxpack verify / unzip -t (mixed)", t["verify"], t.get("unzipt"), 0.5)
    if corpus in ("mixed", "large"):
        r.ratio("sfxpack extract / bsdtar (%s)" % corpus, t["extract"], t.get("bsdtar"), 0.5)
    if corpus in ("mixed", "huge"):
        subprocess.run(["bash", "-c", prep])
        r.memory.append((corpus, "build", peak_rss_kib([SFXPACK, "build", src, "-o", pkg + ".rss.exe", "--quiet"])))
        os.remove(pkg + ".rss.exe")
        r.memory.append((corpus, "verify", peak_rss_kib([SFXPACK, "verify", pkg])))
        r.memory.append((corpus, "extract", peak_rss_kib([SFXPACK, "extract", pkg, "-C", dest, "--force",
                                                            "--quiet"])))
    return t


def wine_corpus(r, corpus, src, out, pkg):
    """The stub under Wine, silent and shown, and the floor program beside it."""
    dest = os.path.join(out, "w")
    prep = "rm -rf %s && mkdir -p %s" % (dest, dest)
    plan = os.path.join(out, "floor.plan")
    floor_plan.write_plan(SFXPACK, pkg, plan)
    log = os.path.join(out, "SETUP.LOG")
    if os.path.exists(log):
        os.remove(log)
    # The stub and the floor take turns, silent and shown, so that their
    # ratio is measured under the same load.
    runs = 1 if corpus == "huge" else max(RUNS, 5)
    modes = (False, True)
    commands = []
    for shown in modes:
        commands += [stub_command(dest, pkg, shown), floor_command(plan, pkg, dest, shown)]
    times = paired(commands, prep, runs)
    check_log(log, "the %s package" % corpus)
    if corpus == "huge":
        subprocess.run(["bash", "-c", prep], check=True)
        subprocess.run(stub_command(dest, pkg, False), check=True, stdout=subprocess.DEVNULL)
        check_log(log, "the huge package")
        check_tree(src, dest, "the stub under Wine (huge)")
    t = {}
    for k, shown in enumerate(modes):
        mode = "shown" if shown else "silent"
        t["stub", shown], t["floor", shown] = times[2 * k], times[2 * k + 1]
        r.row(corpus, "extract: sfxstub.exe under Wine (%s)" % ("window shown" if shown else "-s"), t["stub", shown])
        r.row(corpus, "extract: floor program under Wine (%s)" % mode, t["floor", shown])
        if corpus in ("mixed", "large"):
            r.ratio("stub / floor under Wine (%s, %s)" % (corpus, mode), t["stub", shown], t["floor", shown], 1.10)
    return t


TINY_RECORDS = 200_000


def tiny_memory(r):
    """Peak RSS of list, verify and extract on a package of 200,000 tiny
    records (a few bytes each, 1,000 to a folder): what a scan keeps per
    record, against the big files of the other corpora. The tree is made
    here (fixed names and contents), not by make_corpus.py."""
    src = os.path.join(WORK, "tiny", "src")
    pkg = os.path.join(WORK, "tiny", "tiny.exe")
    dest = os.path.join(WORK, "tiny", "x")
    if not os.path.exists(os.path.join(src, "d199", "f199999.txt")):
        shutil.rmtree(src, ignore_errors=True)
        for i in range(TINY_RECORDS):
            folder = os.path.join(src, "d%03d" % (i // 1000))
            if i % 1000 == 0:
                os.makedirs(folder)
            with open(os.path.join(folder, "f%06d.txt" % i), "w") as f:
                f.write("x%d\n" % i)
    sh([SFXPACK, "build", src, "-o", pkg, "--quiet"])
    r.memory.append(("tiny", "list", peak_rss_kib([SFXPACK, "list", pkg])))
    r.memory.append(("tiny", "verify", peak_rss_kib([SFXPACK, "verify", pkg])))
    subprocess.run(["bash", "-c", "rm -rf %s && mkdir -p %s" % (dest, dest)])
    r.memory.append(("tiny", "extract", peak_rss_kib([SFXPACK, "extract", pkg, "-C", dest, "--quiet"])))
    shutil.rmtree(dest, ignore_errors=True)


def main():
    os.makedirs(WORK, exist_ok=True)
    corpora = ["small", "mixed", "large"] + (["huge"] if HUGE else [])
    sh([sys.executable, os.path.join(ROOT, "bench", "make_corpus.py"), CORPUS] + corpora, stdout=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
    sh(PIN + ["wineserver", "-p"])
    r = Results()
    cores = os.cpu_count()
    stub_size = size(STUB)
    wine_memory = {}
    unzip_times = {}

    for corpus in corpora:
        src = os.path.join(CORPUS, corpus)
        out = os.path.join(WORK, corpus)
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        pkg, _ = build_corpus(r, corpus, src, out, cores)
        tn = native_corpus(r, corpus, src, out, pkg)
        tw = wine_corpus(r, corpus, src, out, pkg)
        if "unzip" in tn:
            unzip_times[corpus] = tn["unzip"]
        if corpus == "large":
            r.ratio("stub under Wine / unzip (large)", tw["stub", False], unzip_times.get("large"), 1.0)
        if corpus == "mixed":
            r.ratio("stub under Wine / unzip (mixed)", tw["stub", False], unzip_times.get("mixed"), 2.5)
        if corpus in ("small", "mixed"):
            dest = os.path.join(out, "w")
            subprocess.run(["bash", "-c", "rm -rf %s && mkdir -p %s" % (dest, dest)])
            wine_memory[corpus] = wine_peak_rss_kib(stub_command(dest, pkg, False), winpath(pkg))
    wine_memory["trivial"] = wine_peak_rss_kib(PIN + ["wine", LAUNCHER, "--", winpath(TRIVIAL)], winpath(TRIVIAL))

    # One message-queue call under Wine, pinned like the runs above.
    cost_file = os.path.join(WORK, "queue-cost.txt")
    sh(PIN + ["wine", LAUNCHER, "--", "%s %s" % (winpath(QUEUE_COST), winpath(cost_file))],
       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    costs = dict(kv.split("=") for kv in open(cost_file).read().split())
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)

    for c in ("small", "mixed"):
        if wine_memory.get(c) and wine_memory.get("trivial"):
            d = (wine_memory[c] - wine_memory["trivial"]) / MIB
            r.goal("stub peak RSS - trivial GUI program (%s), MiB" % c, d, "<= 1.0", d <= 1.0)
    tiny_memory(r)
    mem = {(c, cmd): kib for c, cmd, kib in r.memory}
    for cmd in ("list", "verify", "extract"):
        peak = mem["tiny", cmd] / MIB
        r.goal("sfxpack %s peak RSS (tiny: %d records), MiB" % (cmd, TINY_RECORDS), peak, "<= 256", peak <= 256)
    for cmd in ("build", "verify", "extract"):
        if ("huge", cmd) in mem:
            peak = mem["huge", cmd] / MIB
            grow = (mem["huge", cmd] - mem["mixed", cmd]) / MIB
            if cmd == "build":
                r.goal("sfxpack build peak RSS (huge), MiB", peak, "<= 256", peak <= 256)
            r.goal("sfxpack %s peak RSS huge - mixed, MiB" % cmd, grow, "<= 64", grow <= 64)
    r.goal("stub size, bytes", stub_size, "<= 65536", stub_size <= 65536)

    cpu = "unknown"
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    load = open("/proc/loadavg").read().split()[0]
    lines = ["# sfxpack benchmark, %s%s" % (datetime.date.today().isoformat(), " (with huge)" if HUGE else ""), "",
             "Machine: %s, %d cores; Wine runs and native single-threaded peers pinned to CPU %s; sfxpack's "
             "commands on every core; %d runs each (medians); load average %s when the run ended."
             % (cpu, cores, CPU, RUNS, load), "",
             "| corpus | what | median s | bytes |", "|---|---|---:|---:|"]
    for corpus, what, t, b in r.rows:
        lines.append("| %s | %s | %.3f | %s |" % (corpus, what, t, "" if b is None else "{:,}".format(b)))
    lines += ["", "Peak memory of sfxpack's commands (GNU time, KiB): " +
              ", ".join("%s %s %d" % (c, cmd, kib) for c, cmd, kib in r.memory), "",
              "Peak memory (VmHWM of the Windows process itself, started by the launcher, KiB): " +
              ", ".join("%s %s" % (k, v) for k, v in wine_memory.items()), "",
              "One call under Wine, same pinning (bench/programs/queue_cost.c): PeekMessageA on an empty "
              "queue %s us, UpdateWindow %s us." % (costs["peek_us"], costs["update_us"]), "",
              "| goal | measured | target | met |", "|---|---:|---|---|"]
    for goal, value, target, met in r.goals:
        shown = ("%.3f" % value) if isinstance(value, float) else "{:,}".format(value)
        lines.append("| %s | %s | %s | %s |" % (goal, shown, target, "yes" if met else "no"))
    text = "\n".join(lines) + "\n"
    print(text)
    os.makedirs(os.path.join(ROOT, "bench", "results"), exist_ok=True)
    open(os.path.join(ROOT, "bench", "results", datetime.date.today().isoformat() + ".md"), "w").write(text)
    readme = os.path.join(ROOT, "bench", "README.md")
    head = open(readme).read().split("# sfxpack benchmark", 1)[0]
    open(readme, "w").write(head + text[text.index("# sfxpack benchmark"):])


if __name__ == "__main__":
    main()
