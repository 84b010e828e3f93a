#!/usr/bin/env python3
"""Times Quorvane's backup and restore against the common dump tools on one data set.

Started by bench/run.sh, which builds the programs, starts the server and loads the data set.
Every figure is the median of several runs; the tools take turns within each round so that a
slow moment of the machine does not fall on one tool only.
"""
import argparse
import datetime
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

TABLES = ["attachments", "customers", "orders", "wide"]
DB = "benchdb"
PASSWORD = "pa;ss"

# Goals, as ratios of the comparison tool's median, or absolute limits.
BACKUP_GOAL = 0.8   # of mariadb-dump
RESTORE_GOAL = 1.0  # of mariadb < extended-insert dump
PARALLEL_GOAL = 0.8  # of myloader -t 2, for our restore with its default connections
RSS_GOAL_MB = 64
STALL_GOAL_MS = 50
ZSTD_BACKUP_GOAL = 1.1          # of our plain backup
COMPRESSED_RESTORE_GOAL = 1.05  # of our plain restore


def parse_args():
    p = argparse.ArgumentParser()
    for name in ("mode", "scale", "work", "client-cnf", "port", "server-pid", "cli", "probe",
                 "source", "results"):
        p.add_argument("--" + name, required=True)
    p.add_argument("--skewed", action="store_true")
    p.add_argument("--repeat", type=int, default=int(os.environ.get("BENCH_REPEAT", "3")))
    return p.parse_args()


A = parse_args()
CLIENT = ["mariadb", "--defaults-file=" + A.client_cnf]
CONN = ["--host", "127.0.0.1", "--port", A.port, "--user", "quorvane", "--database", DB]
MYDUMPER_CONN = ["-h", "127.0.0.1", "-P", A.port, "-u", "quorvane", "-p", PASSWORD]
ENV = dict(os.environ, QUORVANE_PASSWORD=PASSWORD, QT_QPA_PLATFORM="offscreen",
           TEMP=A.work)  # keeps the backup log out of the user's temporary folder
failures = []


def sql(text, db=None):
    cmd = CLIENT + ["--batch", "--skip-column-names", "-e", text] + ([db] if db else [])
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def server_cpu():
    """User plus system seconds the server process has used so far."""
    with open(f"/proc/{A.server_pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def timed(cmd, stdin=None, stdout=None):
    """Runs cmd under /usr/bin/time; answers wall, client CPU, peak RSS (MB), server CPU."""
    tfile = os.path.join(A.work, "time.out")
    before = server_cpu()
    fin = open(stdin, "rb") if stdin else subprocess.DEVNULL
    fout = open(stdout, "wb") if stdout else subprocess.PIPE
    t0 = time.monotonic()
    proc = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", "-o", tfile] + cmd,
                          stdin=fin, stdout=fout, stderr=subprocess.PIPE, env=ENV)
    wall = time.monotonic() - t0
    for f in (fin, fout):
        if hasattr(f, "close"):
            f.close()
    srv = server_cpu() - before
    with open(tfile) as f:
        last = f.read().strip().splitlines()[-1].split()
    _, user, system, rss_kb = last[-4:]
    out = proc.stdout.decode(errors="replace") if proc.stdout else ""
    result = {"wall": wall, "cpu": float(user) + float(system), "rss": int(rss_kb) / 1024,
              "server": srv, "rc": proc.returncode, "stdout": out,
              "stderr": proc.stderr.decode(errors="replace")}
    if proc.returncode != 0:
        print(f"   exit status {proc.returncode}: {result['stderr'].strip()[-500:]}")
    return result


def size_mb(path):
    if os.path.isdir(path):
        return sum(os.path.getsize(os.path.join(path, f)) for f in os.listdir(path)) / 1e6
    return os.path.getsize(path) / 1e6


def checksums():
    names = ", ".join(f"{DB}.{t}" for t in TABLES)
    rows = sql(f"CHECKSUM TABLE {names} EXTENDED").splitlines()
    return dict(r.split("\t") for r in rows)


def drop_database():
    sql(f"DROP DATABASE IF EXISTS {DB}")
    time.sleep(2)  # lets the server finish removing the files before the clock starts


# --- The tools -----------------------------------------------------------------------------

def fresh_dir(name):
    d = os.path.join(A.work, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    return d


def backup_ours(compress="none"):
    def run():
        folder = fresh_dir("ours" if compress == "none" else "ours-" + compress)
        r = timed([A.cli, "backup"] + CONN + ["--folder", folder, "--compress", compress])
        lines = r["stdout"].strip().splitlines()
        r["output"] = lines[-1] if r["rc"] == 0 and lines else None
        return r
    return run


def backup_mariadb_dump():
    path = os.path.join(A.work, "mariadb-dump.sql")
    r = timed(["mariadb-dump", "--defaults-file=" + A.client_cnf, "--single-transaction", DB],
              stdout=path)
    r["output"] = path if r["rc"] == 0 else None
    return r


def backup_mydumper(threads):
    def run():
        folder = fresh_dir(f"mydumper-{threads}")
        r = timed(["mydumper"] + MYDUMPER_CONN + ["-B", DB, "-o", folder, "-t", str(threads),
                                                   "--trx-consistency-only", "-v", "1"])
        r["output"] = folder if r["rc"] == 0 else None
        return r
    return run


def read_limit():
    selects = "; ".join(f"SELECT * FROM `{t}`" for t in TABLES)
    r = timed(CLIENT + ["--quick", "--batch", "--raw", "--skip-column-names", "-e", selects, DB],
              stdout=os.devnull)
    r["output"] = None
    return r


def restore_ours(key="ours", threads=None):
    def run(files):
        drop_database()
        extra = ["--threads", str(threads)] if threads else []
        return timed([A.cli, "restore"] + CONN + ["--file", files[key], "--no-progress"]
                     + extra)
    return run


def default_threads():
    out = subprocess.run([A.cli, "restore", "--help"], capture_output=True, text=True).stdout
    marker = '"Restore Threads", else '
    at = out.find(marker)
    return out[at + len(marker):].split(")")[0] if at >= 0 else "?"


def restore_mariadb(files):
    drop_database()
    sql(f"CREATE DATABASE {DB}")
    return timed(CLIENT + [DB], stdin=files["mariadb-dump"])


def restore_myloader(files):
    drop_database()
    return timed(["myloader"] + MYDUMPER_CONN + ["-d", files["mydumper-2"], "-t", "2", "-o",
                                                  "-v", "1"])


BACKUPS = [("read limit (mariadb --quick)", "read", read_limit),
           ("quorvane-cli backup", "ours", backup_ours()),
           ("quorvane-cli backup --compress zstd", "ours-zstd", backup_ours("zstd")),
           ("quorvane-cli backup --compress gzip", "ours-gzip", backup_ours("gzip")),
           ("mariadb-dump --single-transaction", "mariadb-dump", backup_mariadb_dump),
           ("mydumper -t 1", "mydumper-1", backup_mydumper(1)),
           ("mydumper -t 2", "mydumper-2", backup_mydumper(2))]
RESTORES = [("quorvane-cli restore --threads 1", "ours-1", restore_ours("ours", 1)),
            ("quorvane-cli restore --threads 2", "ours-2", restore_ours("ours", 2)),
            (f"quorvane-cli restore (default: {default_threads()})", "ours", restore_ours()),
            ("quorvane-cli restore (.sql.zst)", "ours-zstd", restore_ours("ours-zstd")),
            ("quorvane-cli restore (.sql.gz)", "ours-gzip", restore_ours("ours-gzip")),
            ("mariadb < mariadb-dump file", "mariadb-dump", restore_mariadb),
            ("myloader -t 2", "mydumper-2", restore_myloader)]


def rounds(jobs, repeat, run, label):
    """Runs every job repeat times, rotating the order per round; answers runs per key."""
    runs = {key: [] for _, key, _ in jobs}
    for rnd in range(repeat):
        order = jobs[rnd % len(jobs):] + jobs[:rnd % len(jobs)]
        for name, key, fn in order:
            r = run(name, key, fn)
            runs[key].append(r)
            state = "ok" if r["rc"] == 0 and r.get("check", "ok") == "ok" else "FAILED"
            print(f"   {label} round {rnd + 1}: {name:36s} {r['wall']:8.2f} s  "
                  f"cpu {r['cpu']:6.2f} s  server {r['server']:6.2f} s  "
                  f"rss {r['rss']:7.1f} MB  {state}", flush=True)
    return runs


def verify(name, source):
    got = checksums()
    bad = [t for t in TABLES if got.get(f"{DB}.{t}") != source[f"{DB}.{t}"]]
    if bad:
        msg = f"FAIL: after {name} the checksums of {', '.join(bad)} differ from the source"
        print("!" * 78 + "\n!!! " + msg + "\n" + "!" * 78, flush=True)
        failures.append(msg)
        return "FAIL " + ",".join(bad)
    return "ok"


def stall_probe(repeat):
    results = []
    for i in range(repeat):
        folder = fresh_dir("probe")
        proc = subprocess.run([A.probe] + CONN + ["--folder", folder], env=ENV,
                              capture_output=True, text=True)
        if proc.returncode != 0:
            failures.append("stall probe failed: " + proc.stderr.strip())
            print("   stall probe FAILED: " + proc.stderr.strip())
            continue
        values = dict(kv.split("=") for kv in proc.stdout.splitlines()[0].split())
        values = {k: float(v) for k, v in values.items()}
        print(f"   stall probe run {i + 1}: longest {values['max_ms']:.1f} ms at "
              f"{values['max_at_ms'] / 1000:.2f} s of {values['backup_ms'] / 1000:.2f} s, "
              f"p99 {values['p99_ms']:.1f} ms, median {values['p50_ms']:.1f} ms, "
              f"last gap {values['last_gap_ms']:.1f} ms", flush=True)
        results.append(values)
    shutil.rmtree(os.path.join(A.work, "probe"), ignore_errors=True)
    return results


# --- Report ----------------------------------------------------------------------------------

def med(runs, field):
    vals = [r[field] for r in runs if r["rc"] == 0]
    return statistics.median(vals) if vals else float("nan")


def machine():
    cpu = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem_gb = int(f.readline().split()[1]) / 1024 / 1024
    server = sql("SELECT VERSION()").strip()
    tools = subprocess.run(["mydumper", "--version"], capture_output=True, text=True).stdout
    commit = subprocess.run(["git", "-C", A.source, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    dirty = subprocess.run(["git", "-C", A.source, "status", "--porcelain", "--", "engine", "cli",
                            "windows"], capture_output=True, text=True).stdout.strip()
    if dirty:
        commit += " with uncommitted changes in engine/, cli/ or windows/"
    return (f"{os.cpu_count()} CPUs ({cpu}), {mem_gb:.1f} GB RAM, {platform.system()} "
            f"{platform.release()}; MariaDB {server}; {tools.strip()}; Quorvane {commit}")


def table(rows, header):
    out = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    out += ["| " + " | ".join(str(c) for c in r) + " |" for r in rows]
    return out


def job_rows(job, jobs, runs, ref_mb):
    rows = []
    for name, key, _ in jobs:
        rs = runs[key]
        ok = [r for r in rs if r["rc"] == 0]
        walls = [r["wall"] for r in ok]
        checks = {r.get("check", "ok") for r in rs} | ({"FAIL exit"} if len(ok) < len(rs) else set())
        wall = med(rs, "wall")
        rows.append([job, name, fmt(wall), f"{min(walls):.2f}–{max(walls):.2f}" if walls else "–",
                     fmt(med(rs, "cpu")), fmt(med(rs, "server")), fmt(med(rs, "rss"), ".1f"),
                     fmt(ref_mb / wall, ".1f"),
                     f"{rs[-1]['size']:.1f}" if rs[-1].get("size") else "–",
                     "/".join(sorted(checks))])
    return rows


def ratio(a, b):
    return a / b if b and a == a and b == b else float("nan")


def fmt(x, pattern=".2f", unit=""):
    return "–" if x != x else f"{x:{pattern}}{unit}"


def goal(value, limit):
    if value != value:
        return "not measured"
    return "met" if value <= limit else "**NOT MET**"


def main():
    os.chdir(A.work)
    started = datetime.datetime.now()
    load0 = os.getloadavg()
    source = checksums()
    counts = {t: int(sql(f"SELECT COUNT(*) FROM `{t}`", DB)) for t in TABLES}
    print(f"== {sum(counts.values())} rows: " + ", ".join(f"{t} {n}" for t, n in counts.items()))

    repeat = 1 if A.mode == "memory" else A.repeat
    # --memory: our plain files only; --compress: ours, plain and compressed.
    def wanted(key):
        return (A.mode == "full" or key in ("ours", "ours-1") or
                (A.mode == "compress" and key.startswith("ours")))
    backups = [b for b in BACKUPS if wanted(b[1])]
    restores = [r for r in RESTORES if wanted(r[1])]

    print("== Warming the server's caches")
    read_limit()
    files = {}

    def run_backup(name, key, fn):
        r = fn()
        if r["output"]:
            files[key] = r["output"]
            r["size"] = size_mb(r["output"])
        return r

    print(f"== Backups, {repeat} round(s)")
    b_runs = rounds(backups, repeat, run_backup, "backup")
    if "ours" not in files:
        print("quorvane-cli backup failed; nothing to compare", file=sys.stderr)
        return 1
    ref_mb = size_mb(files["ours"])

    probes = []
    if A.mode == "full":
        print(f"== Event-loop stall during a backup, {repeat} run(s)")
        probes = stall_probe(repeat)

    def run_restore(name, key, fn):
        r = fn(files)
        r["check"] = verify(name, source) if r["rc"] == 0 else "FAIL exit"
        if r["rc"] != 0:
            failures.append(f"{name} exited with status {r['rc']}: {r['stderr'].strip()[-300:]}")
        return r

    print(f"== Restores into an emptied server, {repeat} round(s)")
    r_runs = rounds(restores, repeat, run_restore, "restore")

    # --- Figures
    header = ["Job", "Tool", "Wall s (median)", "Wall min–max", "Client CPU s", "Server CPU s",
              "Peak RSS MB", "MB/s", "Output MB", "Checksums"]
    lines = [f"# Benchmark results {started:%Y-%m-%d %H:%M}", "",
             f"Machine: {machine()}.", "",
             f"Scale {A.scale}" + (", skewed data set (one table holds most rows)"
                                   if A.skewed else "") + f": {sum(counts.values())} rows (" +
             ", ".join(f"{t} {n}" for t, n in counts.items()) + f"); Quorvane's dump "
             f"{ref_mb:.1f} MB. Medians of {repeat} run(s); load average at the start "
             f"{load0[0]:.2f}, at the end {os.getloadavg()[0]:.2f}.", "",
             "MB/s is the size of Quorvane's dump divided by the wall time, the same yardstick "
             "for every tool. Client CPU and peak RSS are the tool's own process (/usr/bin/time); "
             "server CPU is what mariadbd used meanwhile. Every restore starts from a dropped "
             "database and is checked afterwards with CHECKSUM TABLE … EXTENDED against the "
             "source.", ""]
    lines += table(job_rows("backup", backups, b_runs, ref_mb)
                   + job_rows("restore", restores, r_runs, ref_mb), header)

    ours_b, ours_r = med(b_runs["ours"], "wall"), med(r_runs["ours"], "wall")
    rss_b = med(b_runs["ours"], "rss")
    rss_r = max(med(r_runs[key], "rss") for _, key, _ in restores if key.startswith("ours"))
    goals = []
    if A.mode == "full":
        lines += ["", "Ratios (ours / theirs, median wall time):", ""]
        ratios = [[f"backup / {name}", fmt(ratio(ours_b, med(b_runs[key], "wall")))]
                  for name, key, _ in backups if key != "ours"]
        ratios += [[f"restore / {name}", fmt(ratio(ours_r, med(r_runs[key], "wall")))]
                   for name, key, _ in restores if key != "ours"]
        lines += table(ratios, ["Comparison", "Ratio"])
        rb = ratio(ours_b, med(b_runs["mariadb-dump"], "wall"))
        rr = ratio(ours_r, med(r_runs["mariadb-dump"], "wall"))
        rp = ratio(ours_r, med(r_runs["mydumper-2"], "wall"))
        goals += [["backup ≤ 0.8 × mariadb-dump", fmt(rb, ".2f", " ×"), goal(rb, BACKUP_GOAL)],
                  ["restore ≤ 1.0 × mariadb < dump", fmt(rr, ".2f", " ×"),
                   goal(rr, RESTORE_GOAL)],
                  ["restore ≤ 0.8 × myloader -t 2", fmt(rp, ".2f", " ×"),
                   goal(rp, PARALLEL_GOAL)]]
    if "ours-zstd" in b_runs:
        rz = ratio(med(b_runs["ours-zstd"], "wall"), ours_b)
        goals += [["zstd backup ≤ 1.1 × plain backup", fmt(rz, ".2f", " ×"),
                   goal(rz, ZSTD_BACKUP_GOAL)]]
        for key, kind in (("ours-zstd", "zstd"), ("ours-gzip", "gzip")):
            if key in r_runs:
                rc = ratio(med(r_runs[key], "wall"), ours_r)
                goals += [[f"{kind} restore ≤ 1.05 × plain restore", fmt(rc, ".2f", " ×"),
                           goal(rc, COMPRESSED_RESTORE_GOAL)]]
        sizes = [f"{k}: {b_runs[k][-1]['size']:.1f} MB" for k in ("ours", "ours-zstd", "ours-gzip")
                 if k in b_runs and b_runs[k][-1].get("size")]
        lines += ["", "Backup file sizes: " + ", ".join(sizes) + "."]
    goals += [[f"backup peak RSS < {RSS_GOAL_MB} MB", fmt(rss_b, ".1f", " MB"),
               goal(rss_b, RSS_GOAL_MB)],
              [f"restore peak RSS < {RSS_GOAL_MB} MB", fmt(rss_r, ".1f", " MB"),
               goal(rss_r, RSS_GOAL_MB)]]
    if probes:
        worst = max(p["max_ms"] for p in probes)
        p99 = statistics.median(p["p99_ms"] for p in probes)
        goals += [[f"longest event-loop stall during a backup < {STALL_GOAL_MS} ms",
                   f"{worst:.1f} ms (worst of {len(probes)}; median p99 {p99:.1f} ms)",
                   goal(worst, STALL_GOAL_MS)]]
        if all("connect_max_ms" in p for p in probes):
            silent = max(p["connect_max_ms"] for p in probes)
            goals += [[f"longest event-loop stall during a connect that is never answered "
                       f"< {STALL_GOAL_MS} ms",
                       f"{silent:.1f} ms (worst of {len(probes)}; cancelled after 2 s, returned "
                       f"{max(p['cancel_ms'] for p in probes):.1f} ms later)",
                       goal(silent, STALL_GOAL_MS)]]
        lines += ["", "Event-loop stall while SaveAll runs on the windows' host, on its worker thread "
                  "(1 ms timer):",
                  ""]
        lines += table([[i + 1, f"{p['backup_ms'] / 1000:.2f}", f"{p['max_ms']:.1f}",
                         f"{p['max_at_ms'] / 1000:.2f}", f"{p['p99_ms']:.1f}",
                         f"{p['p50_ms']:.1f}", f"{p['last_gap_ms']:.1f}"]
                        for i, p in enumerate(probes)],
                       ["Run", "Backup s", "Longest stall ms", "…starting at s", "p99 ms",
                        "Median ms", "Last gap ms (file sync)"])
    lines += ["", "Goals:", ""] + table(goals, ["Goal", "Measured", ""])
    if failures:
        lines += ["", "**FAILURES:**", ""] + [f"- {f}" for f in dict.fromkeys(failures)]
    text = "\n".join(lines) + "\n"
    print("\n" + text)
    with open(A.results, "w") as f:
        f.write(text)
    print(f"Written to {A.results}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
