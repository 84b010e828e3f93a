#!/usr/bin/env python3
"""Round trips at points of the server's own test files (see dump-suite.sh).

  harness.py inject SRC DST POINTCMD   copies a .test file, adding "--exec POINTCMD N" before
                                       each top-level DROP and each call of the stock dump tool
  harness.py point STATE TEST N        one point: back the database `test` of server A up, play
                                       it into server B, compare; the same with the stock pair
  harness.py summary RESULTS           totals; exit 1 when our round trip changed something
                                       without saying so
"""
import json
import os
import re
import subprocess
import sys
import tempfile

SYSTEM = ("mysql", "information_schema", "performance_schema", "sys", "mtr")


# mysqltest commands that apply to the statement after them: a point goes before them.
MODIFIERS = re.compile(r"^(--)?\s*(error|replace_result|replace_column|replace_regex|"
                       r"sorted_result|partially_sorted_result|send|disable_|enable_|"
                       r"query_vertical|lowercase_result)\b", re.I)


def inject(src, dst, point_cmd):
    delimiter = ";"
    at_start = True  # the next line begins a statement
    block = 0  # where the comments and modifiers before the next statement begin in out
    n = 0
    out = []
    with open(src, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    for line in lines:
        stripped = line.strip()
        low = stripped.lower()
        m = re.match(r"^(--)?\s*delimiter\s+(\S+?)\s*;?\s*$", stripped, re.I)
        if m:
            new = m.group(2)
            if not m.group(1) and new.endswith(delimiter) and len(new) > len(delimiter):
                new = new[: -len(delimiter)]
            delimiter = new
            out.append(line)
            at_start = True
            block = len(out)
            continue
        modifier = at_start and MODIFIERS.match(stripped) is not None
        is_command = stripped.startswith("--") or stripped.startswith("#") or not stripped
        if modifier or (is_command and not stripped.startswith("--exec")):
            out.append(line)
            continue
        if at_start and (re.match(r"^drop\s+(table|view|database|schema|sequence|procedure|"
                                  r"function|trigger|event|temporary)", low)
                         or "$mysql_dump" in low):
            n += 1
            out.insert(block, "--exec %s %d" % (point_cmd, n))
        out.append(line)
        if not is_command:
            code = re.sub(r"#.*$", "", stripped) if delimiter == ";" else stripped
            at_start = code.endswith(delimiter) or low.startswith(("let ", "if", "while",
                                                                  "}", "{", "source ",
                                                                  "eval ", "echo "))
        if at_start:
            block = len(out)
    with open(dst, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("\n".join(out))
    return n


def client(state, server, sql, database=None):
    args = ["mariadb", "--no-defaults", "-uroot", "--socket=" + state[server]["socket"],
            "-N", "-B", "-r", "--force"]
    if database:
        args.append(database)
    # Whatever the test set globally, both servers are read the same way.
    sql = "SET SESSION sql_mode = '', sql_quote_show_create = 1;\n" + sql
    r = subprocess.run(args, input=sql.encode("utf-8", "surrogateescape"),
                       capture_output=True, timeout=120)
    return r.stdout.decode("utf-8", "replace"), r.returncode


def snapshot(state, server, db):
    """Everything of the database that a round trip must keep, as one comparable dict."""
    lit = db.replace("\\", "\\\\").replace("'", "''")
    out, _ = client(state, server, "SELECT COUNT(*) FROM information_schema.SCHEMATA "
                    "WHERE SCHEMA_NAME = '%s'" % lit)
    if out.strip() != "1":
        return None
    listing, _ = client(state, server,
                        "SELECT TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES WHERE "
                        "TABLE_SCHEMA = '%s' ORDER BY 1;"
                        "SELECT CONCAT('R ', ROUTINE_TYPE, ' ', ROUTINE_NAME) FROM "
                        "information_schema.ROUTINES WHERE ROUTINE_SCHEMA = '%s' ORDER BY 1;"
                        "SELECT CONCAT('T TRIGGER ', TRIGGER_NAME) FROM information_schema.TRIGGERS "
                        "WHERE TRIGGER_SCHEMA = '%s' ORDER BY 1;"
                        "SELECT CONCAT('E EVENT ', EVENT_NAME) FROM information_schema.EVENTS "
                        "WHERE EVENT_SCHEMA = '%s' ORDER BY 1;"
                        "SELECT CONCAT('D ', DEFAULT_COLLATION_NAME, ' ', SCHEMA_COMMENT) FROM "
                        "information_schema.SCHEMATA WHERE SCHEMA_NAME = '%s'" % ((lit,) * 5))
    script = []
    keys = []
    for row in listing.split("\n"):
        if not row:
            continue
        if row.startswith(("R ", "T ", "E ")) and "\t" not in row:
            _, kind, name = row.split(" ", 2)
            keys.append(("show", kind, name))
            script.append("SELECT '##%d'; SHOW CREATE %s `%s`;" %
                          (len(keys) - 1, kind, name.replace("`", "``")))
            continue
        if row.startswith("D ") and "\t" not in row:
            keys.append(("database", row, ""))
            script.append("SELECT '##%d'; SELECT '%s';" % (len(keys) - 1, row.replace("'", "''")))
            continue
        name, _, kind = row.partition("\t")
        q = "`%s`" % name.replace("`", "``")
        keys.append(("create", kind, name))
        show = "VIEW" if kind == "VIEW" else "TABLE"
        script.append("SELECT '##%d'; SHOW CREATE %s %s;" % (len(keys) - 1, show, q))
        if kind != "VIEW":
            keys.append(("checksum", kind, name))
            script.append("SELECT '##%d'; CHECKSUM TABLE %s EXTENDED;" % (len(keys) - 1, q))
        if kind == "SYSTEM VERSIONED":
            keys.append(("history", kind, name))
            script.append("SELECT '##%d'; SELECT COUNT(*) FROM %s FOR SYSTEM_TIME ALL;" %
                          (len(keys) - 1, q))
    text, _ = client(state, server, "\n".join(script), db)
    result = {}
    current = None
    for line in text.split("\n"):
        m = re.match(r"^##(\d+)$", line)
        if m:
            current = keys[int(m.group(1))]
            result[repr(current)] = ""
            continue
        if current is not None:
            if current[0] == "create":
                # The next counter value is no content of a table.
                line = re.sub(r" AUTO_INCREMENT=\d+", "", line)
            if current[0] == "checksum":
                line = line.split("\t")[-1]
            if current[0] == "show":
                # When a trigger was created is no part of it.
                line = re.sub(r"\t\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)?$", "", line)
            result[repr(current)] += line + "\n"
    return result


def reset_b(state, db):
    client(state, "b", "DROP DATABASE IF EXISTS `%s`" % db.replace("`", "``"))


def ours(state, work, db):
    env = dict(os.environ, QUORVANE_PASSWORD=state["password"],
               QUORVANE_SETTINGS_DIR=os.path.join(work, "settings"))
    cli = state["cli"]
    folder = os.path.join(work, "backup")
    os.makedirs(folder, exist_ok=True)
    b = subprocess.run([cli, "backup", "--host", "127.0.0.1", "--port", state["a"]["port"],
                        "--user", state["user"], "--database", db, "--folder", folder],
                       capture_output=True, env=env, timeout=600)
    err = b.stderr.decode("utf-8", "replace")
    if b.returncode != 0:
        kind = "n/a" if "Lock wait timeout" in err else "backup-refused"
        return kind, err.strip().replace("\n", " ")[:300]
    warned = [l for l in err.split("\n") if "warning:" in l]
    path = b.stdout.decode().strip().split("\n")[-1]
    reset_b(state, db)
    r = subprocess.run([cli, "restore", "--host", "127.0.0.1", "--port", state["b"]["port"],
                        "--user", state["user"], "--database", db, "--file", path],
                       capture_output=True, env=env, timeout=600)
    os.unlink(path)
    if r.returncode != 0:
        return "restore-refused", r.stderr.decode("utf-8", "replace").strip().replace("\n", " ")[:300]
    return ("warned" if warned else "ok"), " ".join(warned)[:300]


def stock(state, work, db):
    a, b = state["a"], state["b"]
    dump = subprocess.run(["mariadb-dump", "--no-defaults", "-uroot", "--socket=" + a["socket"],
                           "--single-transaction", "--routines", "--events", "--triggers",
                           "--hex-blob", "--databases", db], capture_output=True, timeout=600)
    if dump.returncode != 0:
        err = dump.stderr.decode("utf-8", "replace")
        return ("n/a" if "Lock wait timeout" in err else "backup-refused"), err.strip()[:300]
    reset_b(state, db)
    r = subprocess.run(["mariadb", "--no-defaults", "-uroot", "--socket=" + b["socket"]],
                       input=dump.stdout, capture_output=True, timeout=600)
    if r.returncode != 0:
        return "restore-refused", r.stderr.decode("utf-8", "replace").strip()[:300]
    return "ok", ""


def diff(before, after):
    if after is None:
        return "database missing after the restore"
    keys = sorted(set(before) | set(after))
    changed = [k for k in keys if before.get(k) != after.get(k)]
    return ", ".join(changed)[:300]


def point(state_path, test, n):
    with open(state_path) as f:
        state = json.load(f)
    work = tempfile.mkdtemp(dir=state["work"])
    listing, _ = client(state, "a", "SELECT SCHEMA_NAME FROM information_schema.SCHEMATA")
    for db in sorted(d for d in listing.split("\n") if d and d not in SYSTEM):
        before = snapshot(state, "a", db)
        line = [test, "%s:%s" % (n, db)]
        if before is None:
            continue
        for run in (ours, stock):
            try:
                kind, detail = run(state, work, db)
            except subprocess.TimeoutExpired:
                kind, detail = "n/a", "timed out"
            if kind in ("ok", "warned"):
                d = diff(before, snapshot(state, "b", db))
                if d:
                    kind, detail = ("differs-warned" if kind == "warned" else "differs"), d
                elif kind == "ok":
                    kind = "identical"
                else:
                    kind = "identical-warned"
            line += [kind, detail.replace("\t", " ")]
        reset_b(state, db)
        with open(state["results"], "a") as f:
            f.write("\t".join(str(x) for x in line) + "\n")
    subprocess.run(["rm", "-rf", work])
    return 0


def summary(results):
    rows = [l.rstrip("\n").split("\t") for l in open(results) if l.strip()]
    rows = [r for r in rows if len(r) >= 6 and r[2] != "n/a" and r[4] != "n/a"]
    same = lambda k: k.startswith("identical")
    ours_same = sum(1 for r in rows if same(r[2]))
    stock_same = sum(1 for r in rows if same(r[4]))
    print("points: %d; ours identical: %d; stock pair identical: %d" %
          (len(rows), ours_same, stock_same))
    silent = [r for r in rows if r[2] == "differs"]
    loud = [r for r in rows if not same(r[2]) and r[2] != "differs"]
    only_ours = [r for r in rows if not same(r[2]) and same(r[4])]
    for title, group in (("changed without a word", silent), ("refused or warned", loud),
                         ("where only the stock pair came back identical", only_ours)):
        print("\n%s: %d" % (title, len(group)))
        for r in group:
            print("  %s #%s: %s %s" % (r[0], r[1], r[2], r[3]))
    return 1 if silent else 0


def main(argv):
    if argv[1] == "inject":
        print(inject(argv[2], argv[3], argv[4]))
        return 0
    if argv[1] == "point":
        try:
            return point(argv[2], argv[3], argv[4])
        except Exception as e:  # a point never stops the test it runs in
            print("harness point failed: %s" % e, file=sys.stderr)
            return 0
    if argv[1] == "summary":
        return summary(argv[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
