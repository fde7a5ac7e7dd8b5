#!/usr/bin/env python3
"""File-operation benchmark: each case runs our command (through vlr-call,
the same dispatcher and handlers as the app) and its peer program on the same
input, alternating in one run. Prints each median and the ratio.

    run.py BUILD_DIR [RUNS]

Cases and targets (ours / peer):
  copy of 20,000 small files          vs cp -a         <= 1.3
  copy of one 1 GiB file              vs cp -a         <= 1.3
  cross-device move of the small tree vs mv            <= 1.3   (/dev/shm -> disk)
  zip of a 200 MB mixed tree          vs zip -qr -6    <= 1.1
  extraction of that archive          vs unzip -q      <= 1.2
"""
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
vlr_call = os.path.join(build, "vlr-call")


def ours(command, args, env):
    p = subprocess.run([vlr_call, command, json.dumps(args)], env=env, capture_output=True, text=True)
    answer = json.loads(p.stdout) if p.returncode == 0 else None
    ok = answer is not None and (answer.get("ok") is True)
    if not ok:
        sys.exit(f"{command} failed: {p.stdout} {p.stderr[-400:]}")


def peer(argv, cwd=None):
    subprocess.run(argv, check=True, cwd=cwd, stdout=subprocess.DEVNULL)


def small_tree(root, count=20000, per_dir=100):
    rnd = random.Random(1)
    for i in range(count):
        d = os.path.join(root, f"d{i // per_dir:03d}")
        if i % per_dir == 0:
            os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, f"f{i:05d}.txt"), "wb") as f:
            f.write(rnd.randbytes(rnd.randint(200, 4000)))


def mixed_tree(root, total=200 << 20):
    rnd = random.Random(2)
    words = [rnd.randbytes(6).hex() for _ in range(2000)]
    written, i = 0, 0
    while written < total:
        d = os.path.join(root, f"part{i // 50:02d}")
        os.makedirs(d, exist_ok=True)
        size = rnd.choice([4 << 10, 64 << 10, 512 << 10, 2 << 20])
        if i % 3 == 0:  # incompressible
            data = rnd.randbytes(size)
        else:  # text-like
            data = " ".join(rnd.choice(words) for _ in range(size // 13)).encode()[:size]
        with open(os.path.join(d, f"file{i:05d}.{'bin' if i % 3 == 0 else 'txt'}"), "wb") as f:
            f.write(data)
        written += len(data)
        i += 1


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def case(name, target, prepare, run_ours, run_peer, cleanup):
    t_ours, t_peer = [], []
    for r in range(runs):
        for which, fn, sink in (("ours", run_ours, t_ours), ("peer", run_peer, t_peer)):
            prepare(which, r)
            subprocess.run(["sync"])
            sink.append(timed(lambda: fn(which, r)))
            cleanup(which, r)
    mo, mp = statistics.median(t_ours), statistics.median(t_peer)
    ratio = mo / mp
    verdict = "ok" if ratio <= target else "OVER TARGET"
    print(f"{name:34s} ours {mo:8.3f}s  peer {mp:8.3f}s  ratio {ratio:5.2f} (target {target})  {verdict}",
          flush=True)
    return ratio <= target


def main():
    work = tempfile.mkdtemp(prefix="vlr-bench-fileops-", dir="/var/tmp")
    shm = tempfile.mkdtemp(prefix="vlr-bench-fileops-", dir="/dev/shm")
    home = os.path.join(work, "home")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    env.pop("DISPLAY", None)
    all_ok = True
    try:
        small = os.path.join(work, "small")
        small_tree(small)
        big = os.path.join(work, "big.bin")
        with open(big, "wb") as f:
            chunk = random.Random(3).randbytes(1 << 20)
            for _ in range(1024):
                f.write(chunk)
        mixed = os.path.join(work, "mixed")
        mixed_tree(mixed)

        def out_dir(which, r):
            return os.path.join(work, f"out-{which}-{r}")

        def fresh_out(which, r):
            os.makedirs(out_dir(which, r))

        def drop_out(which, r):
            shutil.rmtree(out_dir(which, r), ignore_errors=True)

        def copy_case(src):
            def run(which, r):
                if which == "ours":
                    ours("file_ops_copy", {"sources": [src], "destDir": out_dir(which, r), "taskId": "bench"}, env)
                else:
                    peer(["cp", "-a", src, out_dir(which, r)])
            return run

        all_ok &= case("copy 20,000 small files", 1.3, fresh_out, copy_case(small), copy_case(small), drop_out)
        all_ok &= case("copy one 1 GiB file", 1.3, fresh_out, copy_case(big), copy_case(big), drop_out)

        moved_src = os.path.join(shm, "small")

        def prepare_move(which, r):
            fresh_out(which, r)
            shutil.copytree(small, moved_src, symlinks=True)

        def run_move(which, r):
            if which == "ours":
                ours("file_ops_move", {"sources": [moved_src], "destDir": out_dir(which, r), "taskId": "bench"}, env)
            else:
                peer(["mv", moved_src, out_dir(which, r)])

        def cleanup_move(which, r):
            drop_out(which, r)
            shutil.rmtree(moved_src, ignore_errors=True)

        all_ok &= case("cross-device move of the small tree", 1.3, prepare_move, run_move, run_move, cleanup_move)

        def zip_path(which, r):
            return os.path.join(work, f"out-{which}-{r}.zip")

        def run_zip(which, r):
            if which == "ours":
                ours("archive_compress_zip", {"paths": [mixed], "destZip": zip_path(which, r)}, env)
            else:
                peer(["zip", "-qr", "-6", zip_path(which, r), "mixed"], cwd=work)

        def drop_zip(which, r):
            os.unlink(zip_path(which, r))

        all_ok &= case("zip of a 200 MB mixed tree", 1.1, lambda w, r: None, run_zip, run_zip, drop_zip)

        archive = os.path.join(work, "mixed.zip")
        peer(["zip", "-qr", "-6", archive, "mixed"], cwd=work)

        def run_unzip(which, r):
            if which == "ours":
                ours("archive_extract_zip", {"zipPath": archive, "destDir": out_dir(which, r)}, env)
            else:
                peer(["unzip", "-q", archive, "-d", out_dir(which, r)])

        all_ok &= case("extraction of that archive", 1.2, fresh_out, run_unzip, run_unzip, drop_out)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(shm, ignore_errors=True)
    sys.exit(0 if all_ok else 1)


if __name__ == "__main__":
    main()
