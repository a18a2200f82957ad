#!/usr/bin/env python3
"""./run bench: measure sfxpack and sfxstub.exe against real peers, side by side.

It asserts nothing: it prints a table and writes bench/results/<date>.md and
the summary in bench/README.md. Wine runs and native peers are pinned to one
CPU (taskset), wineserver with them, because Wine's cost depends on where its
server runs. Each figure is the median of several runs (hyperfine).
"""
import datetime, time as time_module, json, os, shlex, shutil, statistics, subprocess, sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
RUNS = int(os.environ.get("SFX_BENCH_RUNS", "3"))
CPU = os.environ.get("SFX_BENCH_CPU", "2")
WORK = os.path.join(BUILD, "bench")
CORPUS = os.path.join(WORK, "corpus")
SFXPACK = os.path.join(BUILD, "host", "sfxpack")
STUB = os.path.join(BUILD, "win32", "sfxstub.exe")
LAUNCHER = os.path.join(BUILD, "win32", "launcher.exe")
TRIVIAL = os.path.join(BUILD, "win32", "trivial_gui.exe")
QUEUE_COST = os.path.join(BUILD, "win32", "queue_cost.exe")
INFLATE = os.path.join(BUILD, "host", "inflate_loop")
PIN = ["taskset", "-c", CPU]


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


def stub_command(dest, pkg):
    """The package run silently through the launcher, TEMP pointing at dest."""
    return PIN + ["wine", LAUNCHER, "--env", "TEMP=" + winpath(dest) + "\\", "--", "%s -s" % winpath(pkg)]


def size(p):
    return os.path.getsize(p)


def has_extract():
    return os.path.exists(SFXPACK) and subprocess.run(
        [SFXPACK, "extract", "--help"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def peak_rss_kib(command, program):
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


def main():
    os.makedirs(WORK, exist_ok=True)
    sh([sys.executable, os.path.join(ROOT, "bench", "make_corpus.py"), CORPUS, "small", "mixed", "large"],
       stdout=subprocess.DEVNULL)
    env = os.environ
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
    sh(PIN + ["wineserver", "-p"])
    rows = []       # (corpus, what, seconds, bytes)
    ratios = []     # (goal, measured, target, met)
    cores = os.cpu_count()
    extract_available = has_extract()
    stub_size = size(STUB)
    memory = {}

    for corpus in ["small", "mixed", "large"]:
        src = os.path.join(CORPUS, corpus)
        out = os.path.join(WORK, corpus)
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        pkg = os.path.join(out, "pkg.exe")
        pkg1 = os.path.join(out, "pkg-j1.exe")
        zip9 = os.path.join(out, "zip9.zip")
        z7 = os.path.join(out, "7z.zip")
        pyz = os.path.join(out, "py.zip")
        # Building.
        t_pack = hyperfine(corpus + "-build", "%s build %s -o %s --quiet" % (SFXPACK, src, pkg), runs=3)
        t_pack1 = hyperfine(corpus + "-build1", "%s build %s -o %s --quiet --jobs 1" % (SFXPACK, src, pkg1), runs=3)
        same = open(pkg, "rb").read() == open(pkg1, "rb").read()
        t_zip = hyperfine(corpus + "-zip", "cd %s && rm -f %s && zip -q -9 -r %s ." % (src, zip9, zip9), runs=3)
        # 7-Zip's deflate at -mx=9 takes minutes on "large": one run is enough for a reference.
        t_7z = hyperfine(corpus + "-7z", "cd %s && rm -f %s && 7zz a -bd -bso0 -tzip -mx=9 %s ." % (src, z7, z7),
                         runs=1 if corpus == "large" else 3)
        pycode = ("import zipfile,os,sys;z=zipfile.ZipFile(sys.argv[2],'w',zipfile.ZIP_DEFLATED,compresslevel=9)\n"
                  "for d,_,fs in os.walk(sys.argv[1]):\n"
                  " for f in fs:p=os.path.join(d,f);z.write(p,os.path.relpath(p,sys.argv[1]))\n"
                  "z.close()")
        pyfile = os.path.join(WORK, "pyzip.py")
        open(pyfile, "w").write(pycode)
        t_py = hyperfine(corpus + "-py", "%s %s %s %s" % (sys.executable, pyfile, src, pyz), runs=3)
        rows += [(corpus, "build: sfxpack build (--jobs %d)" % cores, t_pack, size(pkg)),
                 (corpus, "build: sfxpack build --jobs 1" + ("" if same else " (BYTES DIFFER)"), t_pack1, size(pkg1)),
                 (corpus, "build: zip -9 -r", t_zip, size(zip9)),
                 (corpus, "build: 7zz a -tzip -mx=9", t_7z, size(z7)),
                 (corpus, "build: python zipfile level 9", t_py, size(pyz))]
        if corpus == "mixed":
            ratios.append(("sfxpack build output / zip -9 (mixed)", size(pkg) / size(zip9), "<= 0.975", size(pkg) / size(zip9) <= 0.975))
            ratios.append(("sfxpack build time / zip -9 (mixed, all cores)", t_pack / t_zip, "<= 0.25", t_pack / t_zip <= 0.25))
            ratios.append(("sfxpack build --jobs 1 gives the same bytes", 1.0 if same else 0.0, "== 1", same))

        # Extraction, each run into an empty folder.
        dest = os.path.join(out, "x")
        prep = "rm -rf %s && mkdir -p %s" % (dest, dest)
        launcher = " ".join(shlex.quote(a) for a in stub_command(dest, pkg))
        log = os.path.join(out, "SETUP.LOG")
        if os.path.exists(log):
            os.remove(log)
        t_stub = hyperfine(corpus + "-stub", launcher, prepare=prep)
        # The exit code is 0 whatever happens; a silent run reports failures in its log.
        if os.path.exists(log) and os.path.getsize(log) > 0:
            raise SystemExit("the %s package failed under Wine: %s" % (corpus, open(log, "rb").read()))
        t_unzip = hyperfine(corpus + "-unzip", "%s unzip -o -q %s -d %s" % (" ".join(PIN), zip9, dest), prepare=prep)
        t_bsd = hyperfine(corpus + "-bsdtar", "%s bsdtar -xf %s -C %s" % (" ".join(PIN), zip9, dest), prepare=prep)
        t_7x = hyperfine(corpus + "-7zx", "%s 7zz x -bd -bso0 -y -o%s %s" % (" ".join(PIN), dest, zip9), prepare=prep)
        t_inf = hyperfine(corpus + "-inflate", "%s %s %s" % (" ".join(PIN), INFLATE, zip9))
        rows += [(corpus, "extract: sfxstub.exe under Wine (-s)", t_stub, None),
                 (corpus, "extract: unzip -o -q (zip -9 archive)", t_unzip, None),
                 (corpus, "extract: bsdtar -xf", t_bsd, None),
                 (corpus, "extract: 7zz x", t_7x, None),
                 (corpus, "extract: bare inflate loop, memory to memory", t_inf, None)]
        t_sx = None
        if extract_available:
            t_sx = hyperfine(corpus + "-sfxpackx", "%s extract %s -C %s --force" % (SFXPACK, pkg, dest), prepare=prep)
            rows.append((corpus, "extract: sfxpack extract (native, all cores)", t_sx, None))
        if corpus == "large":
            ratios.append(("stub under Wine / unzip (large)", t_stub / t_unzip, "<= 1.0", t_stub / t_unzip <= 1.0))
        if corpus == "mixed":
            ratios.append(("stub under Wine / unzip (mixed)", t_stub / t_unzip, "<= 2.5", t_stub / t_unzip <= 2.5))
        if corpus in ("mixed", "large"):
            if t_sx is not None:
                ratios.append(("sfxpack extract / bsdtar (%s)" % corpus, t_sx / t_bsd, "<= 0.5", t_sx / t_bsd <= 0.5))
            else:
                ratios.append(("sfxpack extract / bsdtar (%s): not measured, no `sfxpack extract`" % corpus,
                               float("nan"), "<= 0.5", False))
        if corpus in ("small", "mixed"):
            subprocess.run(["bash", "-c", prep])
            memory[corpus] = peak_rss_kib(stub_command(dest, pkg), winpath(pkg))
    memory["trivial"] = peak_rss_kib(PIN + ["wine", LAUNCHER, "--", winpath(TRIVIAL)], winpath(TRIVIAL))
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)

    for c in ("small", "mixed"):
        if memory.get(c) and memory.get("trivial"):
            d = (memory[c] - memory["trivial"]) / 1024.0
            ratios.append(("stub peak RSS - trivial GUI program (%s), MiB" % c, d, "<= 1.0", d <= 1.0))
    ratios.append(("stub size, bytes", stub_size, "<= 65536 (stretch 57344)", stub_size <= 65536))

    # One message-queue call under Wine, pinned like the runs above.
    cost_file = os.path.join(WORK, "queue-cost.txt")
    sh(PIN + ["wine", LAUNCHER, "--", "%s %s" % (winpath(QUEUE_COST), winpath(cost_file))],
       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    costs = dict(kv.split("=") for kv in open(cost_file).read().split())

    cpu = "unknown"
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    lines = ["# sfxpack benchmark, %s" % datetime.date.today().isoformat(), "",
             "Machine: %s, %d cores; Wine runs and native extraction pinned to CPU %s; %d runs each (medians)."
             % (cpu, cores, CPU, RUNS), "",
             "| corpus | what | median s | bytes |", "|---|---|---:|---:|"]
    for corpus, what, t, b in rows:
        lines.append("| %s | %s | %.3f | %s |" % (corpus, what, t, "" if b is None else "{:,}".format(b)))
    lines += ["", "Peak memory (VmHWM of the Windows process itself, started by the launcher, KiB): " +
              ", ".join("%s %s" % (k, v) for k, v in memory.items()), "",
              "One call under Wine, same pinning (bench/programs/queue_cost.c): PeekMessageA on an empty "
              "queue %s us, UpdateWindow %s us." % (costs["peek_us"], costs["update_us"]), "",
              "| goal | measured | target | met |", "|---|---:|---|---|"]
    for goal, value, target, met in ratios:
        lines.append("| %s | %s | %s | %s |" % (goal, ("%.3f" % value) if isinstance(value, float) else value,
                                                 target, "yes" if met else "no"))
    text = "\n".join(lines) + "\n"
    print(text)
    os.makedirs(os.path.join(ROOT, "bench", "results"), exist_ok=True)
    open(os.path.join(ROOT, "bench", "results", datetime.date.today().isoformat() + ".md"), "w").write(text)
    readme = os.path.join(ROOT, "bench", "README.md")
    head = ("# Benchmarks\n\n`./run bench` generates the corpora (`bench/make_corpus.py`, fixed seed, checked\n"
            "against `bench/manifests/`), builds packages and peer archives, and measures extraction,\n"
            "building, memory and the stub's size side by side. Results of every run land in\n"
            "`bench/results/`; the latest is below.\n\n")
    open(readme, "w").write(head + text)


if __name__ == "__main__":
    main()
