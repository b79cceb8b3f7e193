#!/usr/bin/env python3
"""Peak memory of `korvel-base tables` and `korvel-base dump` on a large spec.

Writes a generic-JSON spec of about --megabytes MB (dish-like tables: texts,
numbers, dates, booleans and memos), runs `korvel-base tables SPEC OUT.mdb`,
then `korvel-base dump OUT.mdb`, and prints the peak resident memory of each.

How the figures are taken:
- korvel-base: its maximum resident set (ru_maxrss from wait4, as
  /usr/bin/time -v prints it), exact.
- its reader helper (korvel-jetreader, dump only): VmHWM from
  /proc/PID/status, read every 20 ms while it runs; the helper is idle once
  its last answer is out, so the last reading is its peak.
- together: the two peaks added, an upper bound of the peak of their sum
  (they need not peak at the same moment). The resident set counts the
  pages of the base the helper maps and reads (RssFile) as well as its own
  memory (RssAnon): both are printed, from the same readings.

usage: bench/base/base_memory.py [--bin build/bin] [--megabytes 200] [--dir DIR] [--keep]
"""

import argparse
import os
import random
import resource
import subprocess
import sys
import tempfile
import time


def write_spec(path, megabytes):
    rng = random.Random(20)
    words = ["борщ", "щи", "каша", "соус", "салат", "суп", "пирог", "котлета", "рыба",
             "морковь", "капуста", "свёкла", "масло", "соль", "сахар", "мука", "яйцо"]
    target = megabytes * 1_000_000
    with open(path, "w", encoding="utf-8") as f:
        f.write('{"tables": [\n')
        written = 0
        table = 0
        while written < target:
            if table:
                f.write(",\n")
            head = ('{"name": "Dishes%d", "columns": [{"name": "Name", "type": "text"}, '
                    '{"name": "Code", "type": "long"}, {"name": "Portions", "type": "integer"}, '
                    '{"name": "Weight", "type": "double"}, {"name": "Ready", "type": "boolean"}, '
                    '{"name": "Made", "type": "datetime"}, {"name": "Recipe", "type": "memo"}],\n'
                    ' "rows": [\n' % table)
            f.write(head)
            written += len(head)
            rows = []
            share = target // 3 + 1  # three tables or so
            size = 0
            n = 0
            while size < share and written + size < target:
                name = " ".join(rng.choice(words) for _ in range(3))
                memo = " ".join(rng.choice(words) for _ in range(rng.randint(5, 60)))
                row = '["%s", %d, %d, %r, %s, "20%02d-%02d-%02dT%02d:%02d:00", "%s"]' % (
                    name, n, rng.randint(-32768, 32767), rng.random() * 1000,
                    "true" if n % 3 else "false", rng.randint(0, 24), rng.randint(1, 12),
                    rng.randint(1, 28), rng.randint(0, 23), rng.randint(0, 59), memo)
                rows.append(row)
                size += len(row.encode("utf-8")) + 3
                n += 1
                if len(rows) == 10000:
                    f.write(",\n".join(rows))
                    f.write(",\n")
                    rows = []
            f.write(",\n".join(rows) if rows else '["", 0, 0, 0, false, null, null]')
            f.write("]}")
            written += size
            table += 1
        f.write("]}\n")


def status_kb(pid):
    """VmHWM, VmRSS, RssAnon, RssFile of pid in kB (or None once it is gone)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
    except OSError:
        return None
    def kb(key):
        return int(fields.get(key, "0 kB").split()[0])
    return {k: kb(k) for k in ("VmHWM", "VmRSS", "RssAnon", "RssFile")}


def children(pid):
    found = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(p) for p in f.read().split()]
    except OSError:
        pass
    return found


def run(argv, stdout):
    """Runs argv; returns (status, seconds, own peak kB, helper peaks by key)."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=stdout)
    helper = {"VmHWM": 0, "RssAnon": 0, "RssFile": 0}
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid == proc.pid:
            break
        for child in children(proc.pid):
            s = status_kb(child)
            if s:
                for k in helper:
                    helper[k] = max(helper[k], s[k])
        time.sleep(0.02)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, time.monotonic() - start, usage.ru_maxrss, helper


def mb(kb):
    return "%.1f MB" % (kb / 1024)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(os.path.dirname(__file__), "../../build/bin"))
    parser.add_argument("--megabytes", type=int, default=200)
    parser.add_argument("--dir", default=None)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    exe = os.path.join(args.bin, "korvel-base")
    work = args.dir or tempfile.mkdtemp(prefix="korvel-base-memory.")
    os.makedirs(work, exist_ok=True)
    spec = os.path.join(work, "spec.json")
    out = os.path.join(work, "out.mdb")
    dump = os.path.join(work, "dump.json")
    if not os.path.exists(spec) or os.path.getsize(spec) < args.megabytes * 900_000:
        print("writing %s ..." % spec, flush=True)
        write_spec(spec, args.megabytes)
    print("spec: %s, %.1f MB" % (spec, os.path.getsize(spec) / 1e6))

    status, seconds, own, _ = run([exe, "tables", spec, out], subprocess.DEVNULL)
    if status != 0:
        sys.exit("korvel-base tables failed (%d)" % status)
    print("tables: %.1f s, peak RSS korvel-base %s (no helper); OUT.mdb %.1f MB"
          % (seconds, mb(own), os.path.getsize(out) / 1e6))

    with open(dump, "wb") as f:
        status, seconds, own, helper = run([exe, "dump", out], f)
    if status != 0:
        sys.exit("korvel-base dump failed (%d)" % status)
    print("dump:   %.1f s, peak RSS korvel-base %s + helper %s (anon %s, file %s) = %s; "
          "JSON %.1f MB" % (seconds, mb(own), mb(helper["VmHWM"]), mb(helper["RssAnon"]),
                            mb(helper["RssFile"]), mb(own + helper["VmHWM"]),
                            os.path.getsize(dump) / 1e6))
    if not args.keep:
        for p in (out, dump):
            os.remove(p)


if __name__ == "__main__":
    main()
