#!/usr/bin/python3
# ORLIX beside efax on the virtual fax line (tools/faxline).
#
# Each session runs on a line of its own: faxline's spandsp terminal calls and
# sends to `orlix /HOST` or to `efax -r` (receive), or answers `orlix /SEND`
# or `efax -t` (send). faxline --timeline records when each end's signals
# started and ended, when each T.30 frame passed and when the DTE's own data
# began in each high-speed transmission; from that the bench takes the phase
# times, the page carriers and the line efficiency. Each program runs as the
# bench's own child: its CPU seconds and voluntary context switches (its
# wake-ups) come from wait4, to the microsecond, its peak RSS (VmHWM) and its
# peak proportional and private memory (Pss, Private_Dirty of smaps_rollup)
# from /proc, looked at every 50 ms while it runs. Then the idle cost of a
# waiting `orlix /HOST` (with and without /PH) beside an `efax -w -r` that
# really waits, and 16 nodes receiving at once.
#
# Writes docs/BENCH.md and docs/bench-timeline.png. Asserts nothing about
# time: it measures.
#
# Settings (environment):
#   BENCH_CASES   comma list of pages-resolution-rate, e.g. 1n14400,10f9600
#                 (default: the full matrix 1/10 pages x n/f x 14400/9600)
#   BENCH_REPS    repetitions of each case (default 3)
#   BENCH_JOBS    sessions run at once, each on its own line (default 4)
#   BENCH_IDLE    seconds of each idle measurement (default 120; 0 skips)
#   BENCH_SCALE   nodes receiving at once (default 16; 0 skips)
#   BENCH_SCALE_CASE  the case they receive (default 1n14400)
#   BENCH_BEFORE  an earlier orlix binary: it runs every case and the idle
#                 measurement beside the current one ("orlix before"), for a
#                 before/after table of the same run
#   BENCH_CNF     lines added to every orlix ORLIX.CNF of the run (for
#                 example "TA=0" to see a setting's effect), stated in the report
#   BENCH_NOTES   a paragraph for the report's Notes section (also with
#                 --report DIR: the tables again from a kept run, new notes)
#   BENCH_KEEP    1: keep the session directories

import concurrent.futures
import datetime
import json
import os
import platform
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("BUILD", os.path.join(ROOT, "build"))
ORLIX = os.path.join(BUILD, "orlix")
FAXLINE = os.path.join(BUILD, "tools", "faxline", "faxline")
FONT = os.path.join(BUILD, "ORLIX.FNT")
DOCS = os.path.join(ROOT, "docs")
BEFORE = os.environ.get("BENCH_BEFORE", "")
# The programs of a run, in the order of the tables.
PROGRAMS = ["orlix", "before", "efax"] if BEFORE else ["orlix", "efax"]
PROGRAM_NAMES = {"orlix": "orlix", "before": "orlix before", "efax": "efax"}
EXTRA_CNF = os.environ.get("BENCH_CNF", "").replace("\\n", "\n")
if EXTRA_CNF and not EXTRA_CNF.endswith("\n"):
    EXTRA_CNF += "\n"

RATES = {14400: "v27ter,v29,v17", 9600: "v27ter,v29"}
FAST = ("V17", "V29", "V27ter")
# A receiving node: answers on the second ring in Class 1, TIFF-F into the
# session's directory.
HOST_CNF = "PO=1\nRI=2\nFT=F\nIN=ATZ\nIN=AT+FCLASS=1\nRP=%s\n"


def log(text):
    sys.stderr.write("bench %s: %s\n" % (time.strftime("%H:%M:%S"), text))
    sys.stderr.flush()


# ---------------------------------------------------------------------------
# Documents: letter-like pages (lines of word-shaped ink), the same for both
# programs: one TIFF per page from efix for efax, the pages joined with tiffcp
# for the terminal and for orlix /SEND.

def write_page(path, seed, fine):
    width, height = 1728, 2286 if fine else 1143
    r = random.Random(seed)
    rows = [bytearray(width // 8) for _ in range(height)]
    scale = 2 if fine else 1
    glyph = 14 * scale
    y = 120 * scale
    while y < height * 0.62:
        x = 150
        while x < width - 250:
            for _ in range(r.randint(2, 9)):
                w = r.randint(8, 14)
                for yy in range(y, y + glyph):
                    if r.random() < 0.55:
                        for xx in range(x + r.randint(0, 3), x + w - r.randint(0, 3)):
                            rows[yy][xx >> 3] |= 0x80 >> (xx & 7)
                x += w + 3
            x += 14
        y += glyph + 12 * scale
        if r.random() < 0.1:
            y += glyph * 2
    with open(path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (width, height))
        for row in rows:
            f.write(row)


def make_document(top, pages, fine):
    d = os.path.join(top, "doc-%d%s" % (pages, "f" if fine else "n"))
    os.makedirs(d, exist_ok=True)
    res = "204x196" if fine else "204x98"
    files = []
    for p in range(pages):
        pbm = os.path.join(d, "page%02d.pbm" % (p + 1))
        tif = os.path.join(d, "page%02d.tif" % (p + 1))
        write_page(pbm, 1000 + p, fine)
        with open(tif, "wb") as out:
            subprocess.run(["efix", "-v", "", "-i", "pbm", "-o", "tiffg3", "-R", res, "-r", res, pbm],
                           stdout=out, check=True)
        files.append(tif)
    joined = os.path.join(d, "DOC.TIF")
    subprocess.run(["tiffcp"] + files + [joined], check=True)
    return {"pages": files, "joined": joined}


# ---------------------------------------------------------------------------
# One session

def wait_for(path, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if os.path.lexists(path):
            return True
        time.sleep(0.05)
    return False


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def orlix_binary(program):
    return BEFORE if program == "before" else ORLIX


def run_session(top, case, program, direction, rep, docs):
    pages, fine, rate = case
    name = "%s-%s-%d%s%d-r%d" % (direction, program, pages, "f" if fine else "n", rate, rep)
    d = os.path.join(top, name)
    os.makedirs(d)
    link = os.path.join(d, "ttyFX" + str(abs(hash(name)) % 100000))
    doc = docs[(pages, fine)]
    limit = 120 + pages * 80
    line_args = [FAXLINE, "--link", link, "--modems", RATES[rate], "--no-ecm", "--time-limit", str(limit),
                 "--timeline", os.path.join(d, "timeline.txt")]
    if direction == "receive":
        line_args += ["--send", doc["joined"], "--remote-calls", "--call-delay", "0.3", "--ring-interval", "2"]
    else:
        line_args += ["--receive", os.path.join(d, "rx.tif")]
    with open(os.path.join(d, "faxline.out"), "w") as out, open(os.path.join(d, "faxline.err"), "w") as err:
        line = subprocess.Popen(line_args, stdout=out, stderr=err, cwd=d)
    wait_for(link, 10)
    env = dict(os.environ)
    if program != "efax":
        env.update({"ORLIX_COM1": link, "ORLIX_LOCKDIR": d})
        if direction == "receive":
            env["ORLIX"] = d
            cnf = HOST_CNF % d
            args = [orlix_binary(program), "/HOST", "$" + d + "/ORLIX.CNF"]
        else:
            cnf = "PO=1\nFF=%s\nFH=To: %%to21%% Pg %%pg2%%/%%mp2%%\n" % FONT
            args = [orlix_binary(program), "/SEND:%d" % rate, doc["joined"], "5551234", "$" + d + "/ORLIX.CNF"]
        with open(os.path.join(d, "ORLIX.CNF"), "w") as f:
            f.write(cnf + EXTRA_CNF)
    else:
        if direction == "receive":
            args = ["efax", "-d", link, "-o1", "-x", os.path.join(d, "LCK"), "-l", "+1 555 0199", "-v", "ewin",
                    "-r", os.path.join(d, "in")]
        else:
            args = ["efax", "-d", link, "-o1", "-x", os.path.join(d, "LCK"), "-l", "+1 555 0100", "-v", "ewin",
                    "-t", "5551234"] + doc["pages"]
    load_start = load_one()
    started = time.monotonic()
    with open(os.path.join(d, "prog.out"), "w") as out:
        prog = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, cwd=d, env=env)
    memory = MemorySampler(prog.pid)
    status, usage = wait_with_usage(prog, limit + 30)
    run_seconds = time.monotonic() - started
    memory.stop()
    try:
        line.wait(40)
    except subprocess.TimeoutExpired:
        line.send_signal(signal.SIGTERM)
        line.wait()
    result = analyse(d, direction)
    result.update({"name": name, "dir": d, "program": program, "direction": direction, "case": case, "rep": rep,
                   "status": status, "load": load_start, "run_seconds": run_seconds})
    if usage is not None:
        result["cpu"] = usage.ru_utime + usage.ru_stime
        result["vcsw"] = usage.ru_nvcsw
        result["wakeups"] = usage.ru_nvcsw / run_seconds if run_seconds > 0 else None
    result.update(memory.peaks())
    return result


# Waits for the program and takes its user and system seconds and its
# voluntary context switches from wait4; kills it after the limit. The
# program is the bench's own child (no GNU time around it, whose own CPU
# would count): its peak memory comes from /proc instead (MemorySampler),
# since wait4's ru_maxrss of a child started by this process may carry the
# interpreter's high-water mark.
def wait_with_usage(prog, seconds):
    end = time.monotonic() + seconds
    killed = False
    while True:
        pid, status, usage = os.wait4(prog.pid, os.WNOHANG)
        if pid == prog.pid:
            prog.returncode = os.waitstatus_to_exitcode(status)
            return prog.returncode, usage
        if not killed and time.monotonic() > end:
            prog.kill()
            killed = True
        time.sleep(0.02)


# The peak memory of a running process, from /proc every 50 ms: VmHWM (the
# kernel's own peak RSS), and the highest Pss (shared pages divided among
# the processes that map them) and Private_Dirty (memory of its own no other
# process shares) seen in smaps_rollup.
class MemorySampler:
    FIELDS = {"VmHWM:": "rss_kb"}
    ROLLUP = {"Pss:": "pss_kb", "Private_Dirty:": "private_dirty_kb", "Private_Clean:": "private_clean_kb"}

    def __init__(self, pid):
        self.pid = pid
        self.peak = {}
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def take(self, path, fields):
        try:
            with open(path) as f:
                for row in f:
                    parts = row.split()
                    if parts and parts[0] in fields:
                        key = fields[parts[0]]
                        self.peak[key] = max(self.peak.get(key, 0), int(parts[1]))
        except (OSError, ValueError, IndexError):
            pass

    def run(self):
        while not self.done.is_set():
            self.take("/proc/%d/status" % self.pid, self.FIELDS)
            self.take("/proc/%d/smaps_rollup" % self.pid, self.ROLLUP)
            self.done.wait(0.05)

    def stop(self):
        self.done.set()
        self.thread.join()

    def peaks(self):
        return dict(self.peak)


def parse_timeline(path):
    tl = {"signals": [], "frames": [], "pages": [], "end": None, "phase_e": None, "data": []}
    for row in read(path).splitlines():
        f = row.split()
        if not f:
            continue
        if f[0] == "signal" and len(f) == 5:
            tl["signals"].append((f[1], f[2], float(f[3]), float(f[4])))
        elif f[0] == "frame" and len(f) == 4:
            tl["frames"].append((f[1], f[2], float(f[3])))
        elif f[0] == "page" and len(f) == 6:
            tl["pages"].append({"bytes": int(f[2]), "rate": int(f[3]), "t": float(f[5])})
        elif f[0] == "end" and len(f) == 3:
            tl["end"] = float(f[2])
        elif f[0] == "phase_e" and len(f) == 3:
            tl["phase_e"] = float(f[2])
        elif f[0] == "data" and len(f) == 4:
            tl["data"].append((float(f[2]), int(f[3])))
    return tl


# Phase times from the line: the sender's fast-modem bursts are TCF (the one
# right after a DCS of the same end) or page carriers; phase B runs from the
# first V.21 signal to the first page carrier; C is the page carriers, each
# from the moment the sending DTE's own data began in it (faxline's "data"
# line: before that its modem sends fill of its own, which a DTE that waits
# after CONNECT, as efax does for a second, would have counted as its page)
# to the carrier's end; D the time from each page's end to the next page (or,
# after the last one, to the end of the receiver's answer to it). The page
# bits of the efficiency are what the sending DTE gave its modem for the
# pages (faxline counts them), or the terminal's count when it sends.
def analyse(d, direction):
    tl = parse_timeline(os.path.join(d, "timeline.txt"))
    sender = "terminal" if direction == "receive" else "dte"
    receiver = "dte" if sender == "terminal" else "terminal"
    out = {"timeline": tl, "sender": sender}
    try:
        out["json"] = json.loads(read(os.path.join(d, "faxline.out")).strip().splitlines()[-1])
    except (ValueError, IndexError):
        out["json"] = {}
    # A burst of one 20 ms chunk is the hand-over from one modulation to the
    # next inside a chunk, not a signal of its own.
    tl["signals"] = [s for s in tl["signals"] if s[3] - s[2] > 0.021]
    pages, tcf = [], []
    for who, kind, t0, t1 in tl["signals"]:
        if who != sender or kind not in FAST:
            continue
        # TCF follows DCS before the receiver answers; a page follows CFR or MCF.
        before = [f for f in tl["frames"] if f[2] <= t0 + 0.05]
        (tcf if before and before[-1][1] == "DCS" else pages).append((t0, t1))
    out["page_carriers"], out["tcf"] = pages, tcf
    v21 = [s for s in tl["signals"] if s[1] == "V21"]
    if pages and v21:
        out["phase_b"] = pages[0][0] - v21[0][2]
        carried, sent_bits = 0.0, 0
        for t0, t1 in pages:
            data = [x for x in tl["data"] if t0 - 0.021 <= x[0] <= t1]
            carried += t1 - (data[0][0] if data else t0)
            sent_bits += 8 * data[0][1] if data else 0
        out["phase_c"] = carried
        d_time = 0.0
        for i, (t0, t1) in enumerate(pages):
            if i + 1 < len(pages):
                d_time += pages[i + 1][0] - t1
        answer = [s for s in tl["signals"] if s[0] == receiver and s[1] == "V21" and s[2] >= pages[-1][1]]
        if answer:
            out["confirmed"] = answer[0][3]
            d_time += answer[0][3] - pages[-1][1]
        out["phase_d"] = d_time
        rate = out["json"].get("bit_rate") or 0
        # The page bits: what the sending DTE gave its modem for the pages
        # (its fill and banner included, its modem's fill not), or when the
        # terminal sends, the encoded pages as it counted them.
        bits = sent_bits if sender == "dte" and sent_bits else sum(p["bytes"] * 8 for p in tl["pages"])
        if rate and bits:
            out["page_bits"] = bits
            out["phase_c_min"] = bits / rate
            out["efficiency"] = bits / (rate * out["phase_c"])
    if tl["end"] is not None:
        out["session"] = tl["end"]
    return out


def ok(r):
    orlix = r["program"] != "efax"
    want = 4 if r["direction"] == "receive" and orlix else 5 if orlix else 0
    pages = r["json"].get("pages_received" if r["direction"] == "send" else "pages_sent")
    return r["status"] == want and r["json"].get("completion") == 0 and pages == r["case"][0]


# ---------------------------------------------------------------------------
# Idle cost: /proc counters of a waiting `orlix /HOST` (no call comes) over a
# stretch of BENCH_IDLE seconds, after a few seconds to settle.

def proc_counters(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    cpu = (int(fields[11]) + int(fields[12])) / ticks
    vol = nonvol = 0
    with open("/proc/%d/status" % pid) as f:
        for row in f:
            if row.startswith("voluntary_ctxt_switches"):
                vol = int(row.split()[1])
            elif row.startswith("nonvoluntary_ctxt_switches"):
                nonvol = int(row.split()[1])
    return cpu, vol, nonvol


# The program of an idle row: "orlix /HOST", "orlix before /HOST /PH", "efax -w -r".
def idle_args(label, d, link):
    if label.startswith("efax"):
        # -w: efax waits for the modem to answer (OK or CONNECT) instead of
        # answering at once; with no call coming it waits for good.
        return ["efax", "-d", link, "-o1", "-x", os.path.join(d, "LCK"), "-v", "", "-w", "-r", os.path.join(d, "in")]
    with open(os.path.join(d, "ORLIX.CNF"), "w") as f:
        f.write(HOST_CNF % d + EXTRA_CNF)
    binary = BEFORE if label.startswith("orlix before") else ORLIX
    return [binary, "/HOST"] + (["/PH"] if "/PH" in label else []) + ["$" + d + "/ORLIX.CNF"]


def run_idle(top, label, seconds):
    d = os.path.join(top, "idle-" + label.replace("/", "").replace(" ", "-"))
    os.makedirs(d)
    link = os.path.join(d, "ttyFXidle")
    line = subprocess.Popen([FAXLINE, "--receive", os.path.join(d, "rx.tif"), "--link", link,
                             "--time-limit", str(seconds + 60)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=d)
    wait_for(link, 10)
    env = dict(os.environ, ORLIX=d, ORLIX_COM1=link, ORLIX_LOCKDIR=d)
    args = idle_args(label, d, link)
    prog = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            cwd=d, env=env)
    time.sleep(5)
    result = {"label": label, "seconds": seconds}
    try:
        c0, v0, n0 = proc_counters(prog.pid)
        memory = MemorySampler(prog.pid)
        time.sleep(seconds)
        c1, v1, n1 = proc_counters(prog.pid)
        memory.stop()
        # A program that ended meanwhile (a zombie has counters still) measured nothing.
        if prog.poll() is not None:
            raise OSError("ended")
        result.update({"cpu": c1 - c0, "wakeups": (v1 - v0) / seconds, "nonvol": (n1 - n0) / seconds})
        result.update(memory.peaks())
    except (OSError, IndexError):
        result["error"] = "the program ended early (exit status %s)" % prog.poll()
    if prog.poll() is None:
        prog.send_signal(signal.SIGTERM)
        try:
            prog.wait(10)
        except subprocess.TimeoutExpired:
            prog.kill()
            prog.wait()
    line.send_signal(signal.SIGTERM)
    line.wait()
    return result


# ---------------------------------------------------------------------------
# Report

def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def spread(values):
    values = [v for v in values if v is not None]
    return (max(values) - min(values)) if len(values) > 1 else None


def fmt(v, digits=1, unit=""):
    if v is None:
        return "–"
    return ("%." + str(digits) + "f%s") % (v, unit)


def case_name(case):
    pages, fine, rate = case
    return "%d p %s %d" % (pages, "fine" if fine else "normal", rate)


def machine():
    model = ""
    for row in read("/proc/cpuinfo").splitlines():
        if row.startswith("model name"):
            model = row.split(":", 1)[1].strip()
            break
    return "%s, %d CPUs (%s), %s %s" % (platform.node(), os.cpu_count(), model, platform.system(),
                                         platform.release())


def load():
    return " ".join(read("/proc/loadavg").split()[:3])


def load_one():
    try:
        return float(read("/proc/loadavg").split()[0])
    except (IndexError, ValueError):
        return None


def tool_version(cmd):
    try:
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=10)
        return (p.stdout + p.stderr).strip().splitlines()[0]
    except (OSError, IndexError, subprocess.TimeoutExpired):
        return "?"


def session_results(results, case, program, direction, good_only=True):
    return [r for r in results if r["case"] == case and r["program"] == program and r["direction"] == direction
            and (ok(r) or not good_only)]


def median_of(results, case, program, direction, key, per_page=False):
    vals = [r.get(key) for r in session_results(results, case, program, direction)]
    if per_page:
        vals = [v / case[0] if v is not None else None for v in vals]
    return med(vals)


def with_spread(vals, digits=1):
    m, s = med(vals), spread(vals)
    return fmt(m, digits) + ("" if s is None else " (%s)" % fmt(s, digits))


def mb(kb):
    return kb / 1024 if kb is not None else None


# The targets of the waits, judged on this run's medians: CPU per page at
# most efax's in every case and direction, the send's phase B at most
# efax's + 0.05 s, the reception confirmed no later than efax's, and a
# waiting /HOST at most one wake-up a second with and without /PH.
def target_rows(meta, results, idle):
    rows = ["## Targets, judged on this run\n",
            "Medians of this run's good sessions, orlix beside efax; \"met\" compares the medians as printed.\n",
            "| target | case | orlix | efax | met |", "|---|---|---|---|---|"]

    def verdict(a, b, slack=0.0):
        if a is None or b is None:
            return "–"
        return "yes" if a <= b + slack + 1e-12 else "**no**"

    for direction in ("receive", "send"):
        for case in meta["cases"]:
            a = median_of(results, case, "orlix", direction, "cpu", True)
            b = median_of(results, case, "efax", direction, "cpu", True)
            a, b = (round(v, 4) if v is not None else None for v in (a, b))
            rows.append("| CPU s/page ≤ efax's (%s) | %s | %s | %s | %s |" % (
                direction, case_name(case), fmt(a, 4), fmt(b, 4), verdict(a, b)))
    for case in meta["cases"]:
        a = median_of(results, case, "orlix", "send", "phase_b")
        b = median_of(results, case, "efax", "send", "phase_b")
        a, b = (round(v, 2) if v is not None else None for v in (a, b))
        rows.append("| send phase B ≤ efax's + 0.05 s | %s | %s | %s | %s |" % (
            case_name(case), fmt(a, 2), fmt(b, 2), verdict(a, b, 0.05)))
    for case in meta["cases"]:
        a = median_of(results, case, "orlix", "receive", "confirmed")
        b = median_of(results, case, "efax", "receive", "confirmed")
        a, b = (round(v, 2) if v is not None else None for v in (a, b))
        rows.append("| receive confirmed ≤ efax's | %s | %s | %s | %s |" % (
            case_name(case), fmt(a, 2), fmt(b, 2), verdict(a, b)))
    efax_idle = [r for r in idle if r["label"].startswith("efax") and "error" not in r]
    for r in idle:
        if not r["label"].startswith("orlix /HOST"):
            continue
        e = efax_idle[0]["wakeups"] if efax_idle else None
        if "error" in r:
            rows.append("| idle ≤ 1 wake-up/s | %s | %s | %s | – |" % (r["label"], r["error"], fmt(e, 2)))
        else:
            w = round(r["wakeups"], 2)
            rows.append("| idle ≤ 1 wake-up/s | %s | %s | %s | %s |" % (r["label"], fmt(w, 2), fmt(e, 2),
                                                                        verdict(w, 1.0)))
    rows.append("")
    return rows


def write_report(meta, results, idle, scale, plot_name):
    programs = meta.get("programs", ["orlix", "efax"])
    rows = []
    rows.append("# ORLIX beside efax on the virtual fax line\n")
    rows.append("Generated by `make bench` (tools/bench/bench.py) — do not edit by hand.\n")
    rows.append("- Date: %s" % meta["date"])
    rows.append("- Machine: %s" % meta["machine"])
    loads = [r.get("load") for r in results if r.get("load") is not None]
    rows.append("- Load average (1, 5, 15 min) at the start: %s; at the end: %s; 1-minute load when each session "
                "began: median %s, %s–%s. The machine is shared: CPU seconds taken under a higher load are not "
                "comparable with those of a quiet run." % (meta["load_start"], meta["load_end"], fmt(med(loads)),
                                                            fmt(min(loads, default=None)), fmt(max(loads, default=None))))
    rows.append("- efax: %s; ORLIX and faxline from the working tree at %s%s" % (
        meta["efax"], meta.get("commit", "?"),
        "; \"orlix before\": %s" % meta["before"] if meta.get("before") else ""))
    if meta.get("cnf"):
        rows.append("- Every orlix ORLIX.CNF of this run also holds: `%s`" % meta["cnf"].strip().replace("\n", "`, `"))
    rows.append("- Matrix: %s; %d repetition(s) each; up to %d sessions at once, each on its own virtual line. %s"
                % (", ".join(case_name(c) for c in meta["cases"]), meta["reps"], meta["jobs"], meta["reduced"]))
    rows.append("- Documents: letter-like pages of word-shaped ink (1728 pixels wide, A4 length, ink over the top "
                "60 %), the same page images for both programs. The terminal offers no ECM. orlix /SEND puts its "
                "page header (FH) on each page, efax its default header.")
    rows.append("")
    rows.append("Phase times come from faxline's timeline of the line (signals each end sent, in 20 ms steps). "
                "B: first V.21 signal to the first page carrier (DIS, DCS, TCF, CFR). C: the page carriers, each "
                "from the moment the sending end's own data began in it (until then a modem sends fill of its "
                "own: efax waits a second after CONNECT, and the terminal would count that fill as page) to the "
                "carrier's end, training not included. D: from each page carrier's end to the next page "
                "carrier, and after the last one to the end of the receiver's answer (MCF): \"confirmed\" is "
                "that moment, the time to compare. Session: the call's start to its end (hang-up); when the "
                "program receives, this is no speed: ORLIX hangs up during the caller's DCN, efax lets it finish. "
                "Efficiency = page bits ÷ (bit rate × C); C min = page bits ÷ bit rate, page bits being the "
                "bytes the sending program gave its modem for the pages (its own fill and header included), or "
                "when the terminal sends, the encoded pages as it counted them. Figures are medians (spread = max − min).\n")
    rows.append("Cost of each session, the program alone (it runs as the bench's own child, nothing around it): "
                "CPU = user + system seconds (wait4, to the microsecond); switches = its voluntary context "
                "switches (wait4), each one a wake-up from a wait; wake-ups/s = switches ÷ the program's run "
                "time; peak RSS = VmHWM, peak Pss (shared pages divided among the processes sharing them) and "
                "peak private dirty memory (its own, shared with nobody) from /proc every 50 ms.\n")
    for direction in ("receive", "send"):
        rows.append("## %s\n" % ("Receive: the terminal calls and sends" if direction == "receive"
                                 else "Send: the program calls, the terminal receives"))
        rows.append("| case | program | ok | session s | confirmed s | B s | C s | D s | C ÷ C min | efficiency |")
        rows.append("|---|---|---|---|---|---|---|---|---|---|")
        for case in meta["cases"]:
            for program in programs:
                rs = session_results(results, case, program, direction, good_only=False)
                if not rs:
                    continue
                good = [r for r in rs if ok(r)]
                ratio = [r["phase_c"] / r["phase_c_min"] for r in good if r.get("phase_c_min")]
                eff = [100 * r["efficiency"] for r in good if r.get("efficiency")]
                rows.append("| %s | %s | %d/%d | %s | %s | %s | %s | %s | %s | %s |" % (
                    case_name(case), PROGRAM_NAMES[program], len(good), len(rs),
                    with_spread([r.get("session") for r in good]), with_spread([r.get("confirmed") for r in good]),
                    with_spread([r.get("phase_b") for r in good], 2), with_spread([r.get("phase_c") for r in good]),
                    with_spread([r.get("phase_d") for r in good], 2), fmt(med(ratio), 3), fmt(med(eff), 1, " %")))
        rows.append("")
        rows.append("| case | program | CPU s | CPU s/page | switches | wake-ups/s | peak RSS MB | peak Pss MB "
                    "| peak private dirty MB |")
        rows.append("|---|---|---|---|---|---|---|---|---|")
        for case in meta["cases"]:
            for program in programs:
                good = session_results(results, case, program, direction)
                if not good:
                    continue
                rows.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                    case_name(case), PROGRAM_NAMES[program], with_spread([r.get("cpu") for r in good], 3),
                    fmt(med([r["cpu"] / case[0] for r in good if r.get("cpu") is not None]), 4),
                    fmt(med([r.get("vcsw") for r in good]), 0), fmt(med([r.get("wakeups") for r in good]), 1),
                    fmt(med([mb(r.get("rss_kb")) for r in good]), 1), fmt(med([mb(r.get("pss_kb")) for r in good]), 2),
                    fmt(med([mb(r.get("private_dirty_kb")) for r in good]), 2)))
        rows.append("")
        for program in [p for p in programs if p != "efax"]:
            rows.append("Ratios %s ÷ efax (medians of the same run):\n" % PROGRAM_NAMES[program])
            rows.append("| case | time to confirmed | phase B | B − efax's B, s | phase C | phase D | CPU |")
            rows.append("|---|---|---|---|---|---|---|")
            for case in meta["cases"]:
                cells = []
                for key in ("confirmed", "phase_b", "phase_b_diff", "phase_c", "phase_d", "cpu"):
                    if key == "phase_b_diff":
                        a = median_of(results, case, program, direction, "phase_b")
                        b = median_of(results, case, "efax", direction, "phase_b")
                        cells.append(fmt(a - b, 2) if a is not None and b is not None else "–")
                        continue
                    a = median_of(results, case, program, direction, key)
                    b = median_of(results, case, "efax", direction, key)
                    cells.append(fmt(a / b, 3) if a is not None and b else "–")
                rows.append("| %s | %s |" % (case_name(case), " | ".join(cells)))
            rows.append("")
        if "before" in programs:
            rows.append("Before and after, the same run (orlix before → orlix):\n")
            rows.append("| case | CPU s/page | wake-ups/s | confirmed s | B s | C s | D s | peak Pss MB |")
            rows.append("|---|---|---|---|---|---|---|---|")
            for case in meta["cases"]:
                cells = []
                for key, digits, per_page in (("cpu", 4, True), ("wakeups", 1, False), ("confirmed", 2, False),
                                              ("phase_b", 2, False), ("phase_c", 2, False), ("phase_d", 2, False),
                                              ("pss_kb", 2, False)):
                    a = median_of(results, case, "before", direction, key, per_page)
                    b = median_of(results, case, "orlix", direction, key, per_page)
                    if key == "pss_kb":
                        a, b = mb(a), mb(b)
                    cells.append("%s → %s" % (fmt(a, digits), fmt(b, digits)))
                rows.append("| %s | %s |" % (case_name(case), " | ".join(cells)))
            rows.append("")
    failed = [r for r in results if not ok(r)]
    if failed:
        rows.append("Sessions that did not end as a good fax (left out of the figures above):\n")
        for r in failed:
            rows.append("- %s: exit status %s, line %s" % (r["name"], r["status"],
                                                           json.dumps(r["json"]) if r["json"] else "no result"))
        rows.append("")
    rows.append("## Idle cost of the waiting program\n")
    if idle:
        rows.append("Waiting for a call on a virtual line that never rings, measured from /proc over %d s after "
                    "5 s to settle, while the matrix ran; efax with -w waits for the modem to answer, as it does "
                    "under a modem that answers by itself (without it efax answers at once and ends). Wake-ups = "
                    "voluntary context switches per second.\n" % idle[0]["seconds"])
        rows.append("| program | CPU s | CPU % | wake-ups/s | involuntary switches/s | peak Pss MB | peak private "
                    "dirty MB |")
        rows.append("|---|---|---|---|---|---|---|")
        for r in idle:
            if "error" in r:
                rows.append("| %s | %s | | | | | |" % (r["label"], r["error"]))
            else:
                rows.append("| %s | %.2f | %.3f %% | %.2f | %.2f | %s | %s |" % (
                    r["label"], r["cpu"], 100 * r["cpu"] / r["seconds"], r["wakeups"], r["nonvol"],
                    fmt(mb(r.get("pss_kb")), 2), fmt(mb(r.get("private_dirty_kb")), 2)))
    else:
        rows.append("Not measured in this run (BENCH_IDLE=0).")
    rows.append("")
    rows.extend(target_rows(meta, results, idle))
    rows.append("## Scale: many nodes receiving at once\n")
    if scale:
        good = [r for r in scale["results"] if ok(r)]
        cpu = [r["cpu"] / r["case"][0] for r in good if r.get("cpu") is not None]
        sess = [r.get("session") for r in good]
        conf = [r.get("confirmed") for r in good]
        rows.append("%d `orlix /HOST` nodes, each on its own virtual line, received %s at the same moment; "
                    "compared with the single sessions of the matrix (which ran %d at once)." % (
                        scale["nodes"], case_name(scale["case"]), meta["jobs"]))
        rows.append("")
        rows.append("| | sessions ok | session s median (min–max) | confirmed s median (min–max) | CPU s/page "
                    "median (max) | C ÷ C min median (max) | peak Pss MB median |")
        rows.append("|---|---|---|---|---|---|---|")
        ratio = [r["phase_c"] / r["phase_c_min"] for r in good if r.get("phase_c_min")]
        rows.append("| %d at once | %d/%d | %s (%s–%s) | %s (%s–%s) | %s (%s) | %s (%s) | %s |" % (
            scale["nodes"], len(good), len(scale["results"]), fmt(med(sess)), fmt(min(sess, default=None)),
            fmt(max(sess, default=None)), fmt(med(conf)), fmt(min(conf, default=None)),
            fmt(max(conf, default=None)), fmt(med(cpu), 3), fmt(max(cpu, default=None), 3), fmt(med(ratio), 3),
            fmt(max(ratio, default=None), 3), fmt(med([mb(r.get("pss_kb")) for r in good]), 2)))
        solo = session_results(results, scale["case"], "orlix", "receive")
        if solo:
            ssess = [r.get("session") for r in solo]
            sconf = [r.get("confirmed") for r in solo]
            scpu = [r["cpu"] / r["case"][0] for r in solo if r.get("cpu") is not None]
            sratio = [r["phase_c"] / r["phase_c_min"] for r in solo if r.get("phase_c_min")]
            rows.append("| matrix | %d/%d | %s (%s–%s) | %s (%s–%s) | %s (%s) | %s (%s) | %s |" % (
                len(solo), len(solo), fmt(med(ssess)), fmt(min(ssess)), fmt(max(ssess)), fmt(med(sconf)),
                fmt(min(sconf)), fmt(max(sconf)), fmt(med(scpu), 3), fmt(max(scpu, default=None), 3),
                fmt(med(sratio), 3), fmt(max(sratio, default=None), 3),
                fmt(med([mb(r.get("pss_kb")) for r in solo]), 2)))
            slow = [r for r in good if r.get("session") and r["session"] > max(ssess) + 1.0]
            rows.append("")
            rows.append("Sessions slower than the slowest single session by more than 1 s: %d%s." % (
                len(slow), (" (" + ", ".join("%.1f s" % r["session"] for r in slow) + ")") if slow else ""))
    else:
        rows.append("Not measured in this run (BENCH_SCALE=0).")
    rows.append("")
    if plot_name:
        rows.append("## Timeline\n")
        rows.append("![T.30 phases of one session, ORLIX above efax](%s)\n" % plot_name)
        rows.append("One session of %s each, as the line saw it: the signals of each end (V.21 frames, TCF, "
                    "page carriers), ORLIX above efax." % meta["plot_case"])
        rows.append("")
    if meta.get("notes"):
        rows.append("## Notes\n")
        rows.append(meta["notes"])
        rows.append("")
    # The noisy line's section (tools/bench/noisyline.py) stays as it was.
    old = read(os.path.join(DOCS, "BENCH.md"))
    begin, end = "<!-- noisy line: written by tools/bench/noisyline.py -->", "<!-- end of the noisy line -->"
    if begin in old and end in old:
        rows.append(old[old.index(begin):old.index(end) + len(end)])
        rows.append("")
    with open(os.path.join(DOCS, "BENCH.md"), "w") as f:
        f.write("\n".join(rows))


def plot(results, case, direction, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    picks = []
    for program in ("orlix", "efax"):
        rs = [r for r in results if r["case"] == case and r["program"] == program and r["direction"] == direction
              and ok(r)]
        if rs:
            picks.append(min(rs, key=lambda r: r["rep"]))
    if len(picks) < 2:
        return False
    colours = {"V21": "#4c72b0", "TCF": "#dd8452", "page": "#55a868", "tone": "#8172b3"}
    fig, ax = plt.subplots(figsize=(12, 4.4))
    labels, ticks = [], []
    y = 0
    for r in reversed(picks):
        tl = r["timeline"]
        sender = r["sender"]
        for who in ("dte", "terminal"):
            for w, kind, t0, t1 in tl["signals"]:
                if w != who:
                    continue
                if kind in FAST:
                    what = "page" if (t0, t1) in r["page_carriers"] else "TCF"
                elif kind == "V21":
                    what = "V21"
                else:
                    what = "tone"
                ax.broken_barh([(t0, t1 - t0)], (y, 0.8), facecolors=colours[what])
            who_name = r["program"] if who == "dte" else "terminal"
            labels.append("%s: %s sends" % (r["program"].upper() if r["program"] == "orlix" else r["program"],
                                            who_name))
            ticks.append(y + 0.4)
            y += 1
        if r.get("confirmed") is not None:
            ax.plot([r["confirmed"]] * 2, [y - 2, y], color="black", linewidth=1)
        pc = r["page_carriers"]
        v21 = [s[2] for s in tl["signals"] if s[1] == "V21"]
        if pc and v21 and r.get("confirmed") is not None:
            for label, a, b in (("phase B", v21[0], pc[0][0]), ("phase C", pc[0][0], pc[-1][1]),
                                ("phase D", pc[-1][1], r["confirmed"])):
                ax.annotate("", xy=(a, y + 0.05), xytext=(b, y + 0.05),
                            arrowprops={"arrowstyle": "<->", "linewidth": 0.8})
                ax.text((a + b) / 2, y + 0.1, label, fontsize=8, ha="center", va="bottom")
        y += 0.8
    ax.set_yticks(ticks)
    ax.set_yticklabels(labels)
    ax.set_xlabel("seconds from the call's start")
    ax.set_title("%s, %s: line signals by end (black line: last page confirmed)" % (case_name(case), direction))
    from matplotlib.patches import Patch
    ax.legend(handles=[Patch(color=c, label=k) for k, c in colours.items()], loc="upper left",
              bbox_to_anchor=(1.0, 1.0), fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return True


# ---------------------------------------------------------------------------

def parse_cases(text):
    cases = []
    for item in text.split(","):
        item = item.strip()
        for i, ch in enumerate(item):
            if ch in "nf":
                cases.append((int(item[:i]), ch == "f", int(item[i + 1:])))
                break
    return cases


def as_tuples(r):
    r["case"] = tuple(r["case"])
    r["page_carriers"] = [tuple(p) for p in r.get("page_carriers", [])]
    r["timeline"]["signals"] = [tuple(x) for x in r["timeline"]["signals"]]
    return r


# The plot of one received session (1 page normal at 14400 when measured)
# and the tables: docs/bench-timeline.png and docs/BENCH.md. True when the
# plot was drawn.
def publish(meta, results, idle, scale):
    plot_case = (1, False, 14400) if (1, False, 14400) in meta["cases"] else meta["cases"][0]
    meta.setdefault("plot_case", case_name(plot_case) + " received")
    drawn = plot(results, plot_case, "receive", os.path.join(DOCS, "bench-timeline.png"))
    write_report(meta, results, idle, scale, "bench-timeline.png" if drawn else None)
    return drawn


# `bench.py --report DIR`: the tables and the plot again from a kept run's
# results.json (BENCH_KEEP=1), without new sessions.
def report_again(top):
    with open(os.path.join(top, "results.json")) as f:
        saved = json.load(f)
    meta = saved["meta"]
    meta["cases"] = [tuple(c) for c in meta["cases"]]
    # Notes written after the run replace the run's own.
    if os.environ.get("BENCH_NOTES"):
        meta["notes"] = os.environ["BENCH_NOTES"]
    results = [as_tuples(r) for r in saved["results"]]
    scale = saved["scale"]
    if scale:
        scale["case"] = tuple(scale["case"])
        scale["results"] = [as_tuples(r) for r in scale["results"]]
    publish(meta, results, saved["idle"], scale)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--report":
        report_again(sys.argv[2])
        return
    for need in (ORLIX, FAXLINE, FONT) + ((BEFORE,) if BEFORE else ()):
        if not os.path.exists(need):
            sys.exit("bench: missing %s (build first)" % need)
    full = [(p, f, r) for p in (1, 10) for f in (False, True) for r in (14400, 9600)]
    cases = parse_cases(os.environ["BENCH_CASES"]) if os.environ.get("BENCH_CASES") else full
    reps = int(os.environ.get("BENCH_REPS", "3"))
    jobs = int(os.environ.get("BENCH_JOBS", "4"))
    idle_seconds = int(os.environ.get("BENCH_IDLE", "120"))
    nodes = int(os.environ.get("BENCH_SCALE", "16"))
    scale_case = parse_cases(os.environ.get("BENCH_SCALE_CASE", "1n14400"))[0]
    missing = [c for c in full if c not in cases]
    reduced = ("Reduced matrix: left out " + ", ".join(case_name(c) for c in missing) + ".") if missing else ""
    if reps < 3:
        reduced += " Fewer than three repetitions."
    meta = {"date": datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z"), "machine": machine(),
            "load_start": load(), "cases": cases, "reps": reps, "jobs": jobs, "reduced": reduced.strip(),
            "efax": tool_version(["dpkg-query", "-W", "-f", "${Package} ${Version}", "efax"]),
            "commit": tool_version(["git", "-C", ROOT, "describe", "--always", "--dirty"]), "programs": PROGRAMS,
            "before": BEFORE, "notes": os.environ.get("BENCH_NOTES", ""), "cnf": EXTRA_CNF}
    top = tempfile.mkdtemp(prefix="orlix-bench-")
    log("working in %s" % top)
    docs = {}
    for pages, fine, _ in set(cases + [scale_case]):
        if (pages, fine) not in docs:
            docs[(pages, fine)] = make_document(top, pages, fine)
    sessions = [(c, p, d, rep) for rep in range(1, reps + 1) for c in cases for d in ("receive", "send")
                for p in PROGRAMS]
    # The longest sessions first, so the run ends soon after the last one starts.
    sessions.sort(key=lambda s: -s[0][0] * (2 if s[0][1] else 1) * 14400 / s[0][2])
    results, idle = [], []
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        idle_futures = []
        # The idle measurements run beside the first sessions.
        if idle_seconds > 0:
            labels = ["orlix /HOST", "orlix /HOST /PH"]
            if BEFORE:
                labels += ["orlix before /HOST", "orlix before /HOST /PH"]
            for label in labels + ["efax -w -r"]:
                idle_futures.append(pool.submit(run_idle, top, label, idle_seconds))
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as session_pool:
            futures = [session_pool.submit(run_session, top, c, p, d, rep, docs) for c, p, d, rep in sessions]
            for f in concurrent.futures.as_completed(futures):
                r = f.result()
                results.append(r)
                log("%s: %s, session %s s, status %s (%d/%d)" % (r["name"], "ok" if ok(r) else "FAILED",
                                                                fmt(r.get("session")), r["status"], len(results),
                                                                len(futures)))
        idle = [f.result() for f in idle_futures]
    scale = None
    if nodes > 0:
        log("scale: %d nodes at once" % nodes)
        with concurrent.futures.ThreadPoolExecutor(max_workers=nodes) as pool:
            futures = [pool.submit(run_session, top, scale_case, "orlix", "receive", 100 + i, docs)
                       for i in range(nodes)]
            scale = {"nodes": nodes, "case": scale_case, "results": [f.result() for f in futures]}
        log("scale: %d/%d ok" % (len([r for r in scale["results"] if ok(r)]), nodes))
    meta["load_end"] = load()
    os.makedirs(DOCS, exist_ok=True)
    # The results first: a report that fails can be written again from them.
    with open(os.path.join(top, "results.json"), "w") as f:
        json.dump({"meta": meta, "results": results, "idle": idle, "scale": scale}, f, default=str)
    drawn = publish(meta, results, idle, scale)
    log("wrote %s%s" % (os.path.join(DOCS, "BENCH.md"),
                        " and " + os.path.join(DOCS, "bench-timeline.png") if drawn else ""))
    if os.environ.get("BENCH_KEEP") == "1":
        log("session directories kept in %s" % top)
    else:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
