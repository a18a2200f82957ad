#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Deterministic benchmark corpora (fixed seed), checked by a manifest of hashes.

  large  one ~100 MB text-like file
  mixed  ~200 MB in ~2,000 files: prose, log-like text, binary-like data,
         random and already-compressed bytes, many small files of 1-50 KiB
  small  a handful of files under 1 MB in all (start-up dominated)
  huge   opt-in (./run bench huge): two 1.05 GB files of random bytes, a
         50 MB text file and a few small ones, so that the package comes out
         just under 2 GiB, the format's limit; written in pieces, never held
         whole, and never committed (its manifest is)

Usage: make_corpus.py OUTDIR [large|mixed|small ...]
Every file's SHA-256 goes into OUTDIR/<corpus>.manifest, which must equal the
committed bench/manifests/<corpus>.manifest; a corpus already written (all
its files present) is not written again. The "binaries" are synthesised
(instruction-like byte patterns), not copied from the system, so that the
corpus is the same on every machine.
"""
import hashlib, os, random, sys, zlib

WORDS = ("el la de que y a en un ser se no haber por con su para como estar tener le lo todo "
         "pero mas hacer o poder decir este ir otro ese si me ya ver porque dar cuando muy sin "
         "vez mucho saber que sobre mi alguno mismo yo tambien hasta ano dos querer entre asi "
         "primero desde grande eso ni nos llegar pasar tiempo ella uno bien poco deber entonces "
         "poner cosa tanto hombre parecer nuestro tan donde ahora parte despues vida quedar "
         "siempre creer hablar llevar dejar nada cada seguir menos nuevo encontrar algo solo "
         "install setup package file directory windows system program version update driver "
         "configuration registry service component library resource").split()
LEVELS = ["INFO", "WARN", "DEBUG", "ERROR", "TRACE"]
MODULES = ["setup", "extract", "registry", "network", "cache", "ui", "service", "updater"]


def prose(rng, size):
    out, n = [], 0
    while n < size:
        words = [rng.choice(WORDS) for _ in range(rng.randint(6, 18))]
        line = " ".join(words).capitalize() + ".\n"
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


def log(rng, size):
    out, n, t = [], 0, 1_700_000_000
    while n < size:
        t += rng.randint(0, 3)
        line = "%d.%03d [%s] %s: %s id=%d\n" % (
            t, rng.randint(0, 999), rng.choice(LEVELS), rng.choice(MODULES),
            " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 9))), rng.randint(0, 99999))
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


def binary(rng, size):
    # Instruction-like: a small alphabet of opcodes, little-endian offsets
    # that repeat, zero padding and string tables, as executables have.
    ops = [bytes(rng.randrange(256) for _ in range(rng.randint(1, 6))) for _ in range(300)]
    out = bytearray()
    while len(out) < size:
        k = rng.random()
        if k < 0.75:
            out += rng.choice(ops)
            if rng.random() < 0.3:
                out += rng.randrange(0, 1 << 16).to_bytes(4, "little")
        elif k < 0.85:
            out += b"\0" * rng.randint(1, 64)
        else:
            out += rng.choice(WORDS).encode() + b"\0"
    return bytes(out[:size])


def random_bytes(rng, size):
    return rng.randbytes(size)


def compressed(rng, size):
    raw = prose(rng, size * 3)
    return zlib.compress(raw, 9)[:size]


KINDS = [prose, log, binary, random_bytes, compressed]

# huge's random files are written in pieces of this, so that generating them
# needs no more memory than one piece.
PIECE = 64 * 1000 * 1000


def pieces(make, total):
    """A generator of `total` bytes made by make(n) in pieces."""
    def gen():
        left = total
        while left > 0:
            n = min(PIECE, left)
            yield make(n)
            left -= n
    return gen


def corpus_files(name):
    rng = random.Random("sfxpack-bench-" + name)
    if name == "large":
        yield "large/manual.txt", lambda: prose(rng, 100 * 1000 * 1000)
    elif name == "small":
        yield "small/LEEME.TXT", lambda: prose(rng, 40_000)
        yield "small/setup.ini", lambda: log(rng, 8_000)
        yield "small/SETUP.EXE", lambda: binary(rng, 300_000)
        yield "small/data/tabla.bin", lambda: random_bytes(rng, 100_000)
        yield "small/data/ayuda.gz", lambda: compressed(rng, 60_000)
    elif name == "mixed":
        big_sizes = [rng.randint(200_000, 900_000) for _ in range(300)]
        for i, s in enumerate(big_sizes):
            kind = KINDS[i % len(KINDS)]
            yield "mixed/big/%03d/%s_%04d.dat" % (i % 20, kind.__name__, i), (lambda k=kind, s=s: k(rng, s))
        for i in range(1700):
            s = rng.randint(1024, 50 * 1024)
            kind = KINDS[(i * 7) % 3]  # small files are mostly text and binaries
            yield "mixed/small/%02d/f%04d.%s" % (i % 40, i, ("txt", "log", "dll")[(i * 7) % 3]), (lambda k=kind, s=s: k(rng, s))
    elif name == "huge":
        yield "huge/LEEME.TXT", lambda: prose(rng, 20_000)
        yield "huge/SETUP.EXE", lambda: binary(rng, 400_000)
        yield "huge/docs/manual.txt", lambda: prose(rng, 50 * 1000 * 1000)
        for disc in ("disc1.bin", "disc2.bin"):
            yield "huge/media/" + disc, pieces(rng.randbytes, 1_050_000_000)
    else:
        raise SystemExit("unknown corpus " + name)


def make(outdir, name):
    manifest_path = os.path.join(outdir, name + ".manifest")
    if os.path.exists(manifest_path):
        ok = True
        for line in open(manifest_path):
            digest, rel = line.rstrip("\n").split("  ", 1)
            p = os.path.join(outdir, rel)
            if not os.path.exists(p):
                ok = False
                break
        if ok:
            return manifest_path
    lines = []
    for rel, gen in corpus_files(name):
        data = gen()
        p = os.path.join(outdir, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        digest = hashlib.sha256()
        with open(p, "wb") as f:
            for part in ([data] if isinstance(data, bytes) else data):
                f.write(part)
                digest.update(part)
        os.utime(p, (1_700_000_000, 1_700_000_000))
        lines.append("%s  %s" % (digest.hexdigest(), rel))
    text = "\n".join(lines) + "\n"
    with open(manifest_path, "w") as f:
        f.write(text)
    expected = os.path.join(os.path.dirname(os.path.abspath(__file__)), "manifests", name + ".manifest")
    if os.path.exists(expected) and open(expected).read() != text:
        raise SystemExit("corpus %s differs from %s: the generator is not deterministic here" % (name, expected))
    return manifest_path


if __name__ == "__main__":
    out = sys.argv[1]
    for name in sys.argv[2:] or ["small", "mixed", "large"]:
        print(make(out, name))
