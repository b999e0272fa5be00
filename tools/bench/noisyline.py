#!/usr/bin/python3
# The virtual fax line with noise (faxline --noise): what the training checks
# and the pages after them look like at each level, for each modulation, and
# what efax, the spandsp terminal and orlix do on such a line today.
#
# 1. Training checks and pages as a Class 1 DTE receives them: the terminal
#    calls and sends one letter-like page (no ECM); tools/trainprobe answers
#    FTT to every training check until the one of the modulation it was told
#    to accept, then takes the page at that modulation. One session per
#    level, seed and modulation; the same seed lays the same noise over the
#    same training checks, so the checks at the faster modulations of a
#    session repeat those of the session before, and are counted once.
# 2. The peers on the same line and page: the terminal sends to efax -r and
#    to orlix /HOST, efax -t and orlix /SEND send to the terminal (efax -t to
#    a terminal offering V.29 and V.27 ter only: it names V.17 at 9,600 bit/s
#    with the rate bits of V.27 ter at 2,400 in its DCS).
#
# Writes the section "The noisy line" of docs/BENCH.md (bench.py keeps it when
# it writes the rest). Asserts nothing: it measures.
#
# Settings (environment):
#   NOISE_LEVELS      comma list of dBm0 levels and "clean"
#                     (default clean,-36,-34,-32,-30,-28,-26)
#   NOISE_SEEDS       seeds of the DTE sessions (default 1,2)
#   NOISE_PEER_SEEDS  seeds of the peer sessions (default 1)
#   NOISE_JOBS        sessions at once, each on its own line (default 6)
#   NOISE_KEEP        1: keep the session directories
#   NOISE_REPORT      a results.json of an earlier run: write its tables again

import concurrent.futures
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the documents, the paths, the helpers)

BUILD = bench.BUILD
FAXLINE = bench.FAXLINE
ORLIX = bench.ORLIX
PROBE = os.path.join(BUILD, "tools", "trainprobe", "trainprobe")
DOCS = bench.DOCS
BEGIN = "<!-- noisy line: written by tools/bench/noisyline.py -->"
END = "<!-- end of the noisy line -->"

# The modulations, fastest first, as a sender falls back through them.
MODULATIONS = [("v17-14400", "V.17 14400"), ("v17-12000", "V.17 12000"), ("v17-9600", "V.17 9600"),
               ("v29-9600", "V.29 9600"), ("v17-7200", "V.17 7200"), ("v29-7200", "V.29 7200"),
               ("v27ter-4800", "V.27 ter 4800"), ("v27ter-2400", "V.27 ter 2400")]
NAME_OF = {("V17", 14400): "V.17 14400", ("V17", 12000): "V.17 12000", ("V17", 9600): "V.17 9600",
           ("V29", 9600): "V.29 9600", ("V17", 7200): "V.17 7200", ("V29", 7200): "V.29 7200",
           ("V27ter", 4800): "V.27 ter 4800", ("V27ter", 2400): "V.27 ter 2400"}
ORDER = [m[1] for m in MODULATIONS]
log = bench.log
read = bench.read


def noise_args(level, seed):
    return [] if level == "clean" else ["--noise", level, "--noise-seed", str(seed)]


def json_lines(text):
    out = []
    for row in text.splitlines():
        try:
            out.append(json.loads(row))
        except ValueError:
            pass
    return out


def result_line(d):
    rows = json_lines(read(os.path.join(d, "faxline.out")))
    return rows[-1] if rows else {}


def frames(d, who, name):
    return sum(1 for row in read(os.path.join(d, "timeline.txt")).splitlines()
               if row.split()[:3] == ["frame", who, name])


# The receiver's answers to the pages, as the line carried them.
def answers(d, who):
    counts = [(name, frames(d, who, name)) for name in ("MCF", "RTP", "RTN")]
    return ", ".join("%d %s" % (n, name) for name, n in counts if n) or "none"


def compare(doc, received):
    out = subprocess.run([PROBE, "--compare", doc, received], capture_output=True, text=True)
    return json_lines(out.stdout)


def start_line(d, args):
    link = os.path.join(d, "modem")
    out = open(os.path.join(d, "faxline.out"), "w")
    err = open(os.path.join(d, "faxline.err"), "w")
    line = subprocess.Popen([FAXLINE, "--link", link, "--no-ecm", "--timeline", os.path.join(d, "timeline.txt")]
                            + args, stdout=out, stderr=err, cwd=d)
    bench.wait_for(link, 10)
    return line, link


def finish(line, prog, seconds):
    try:
        prog.wait(seconds)
    except subprocess.TimeoutExpired:
        prog.kill()
        prog.wait()
    try:
        line.wait(40)
    except subprocess.TimeoutExpired:
        line.terminate()
        line.wait()


# ---------------------------------------------------------------------------
# The DTE's view: one probe session

def probe_session(top, doc, level, seed, accept):
    d = os.path.join(top, "probe%s-s%d-%s" % (level, seed, accept))
    os.makedirs(d)
    line, link = start_line(d, ["--send", doc, "--remote-calls", "--call-delay", "0.3", "--ring-interval", "2",
                                "--time-limit", "400"] + noise_args(level, seed))
    with open(os.path.join(d, "probe.out"), "w") as out, open(os.path.join(d, "probe.err"), "w") as err:
        prog = subprocess.Popen([PROBE, "--port", link, "--accept", accept, "--document", doc, "--time-limit",
                                 "400"], stdout=out, stderr=err, cwd=d)
        finish(line, prog, 420)
    events = json_lines(read(os.path.join(d, "probe.out")))
    return {"level": level, "seed": seed, "accept": accept, "events": events, "line": result_line(d)}


# ---------------------------------------------------------------------------
# The peers

def efax_receives(top, doc, level, seed):
    d = os.path.join(top, "efax-rx%s-s%d" % (level, seed))
    os.makedirs(d)
    line, link = start_line(d, ["--send", doc["joined"], "--remote-calls", "--call-delay", "0.3",
                                "--ring-interval", "2", "--time-limit", "400"] + noise_args(level, seed))
    with open(os.path.join(d, "efax.out"), "w") as out:
        prog = subprocess.Popen(["efax", "-d", link, "-o1", "-x", os.path.join(d, "LCK"), "-l", "+1 555 0199",
                                 "-v", "ewin", "-r", os.path.join(d, "in")], stdout=out, stderr=subprocess.STDOUT,
                                cwd=d)
        finish(line, prog, 420)
    text = read(os.path.join(d, "efax.out"))
    checks = re.findall(r"channel check \((OK|not OK): run of (\d+) in (\d+)\)", text)
    accepted = [c for c in checks if c[0] == "OK"]
    errors = re.findall(r"received (\d+) lines, (\d+) errors", text)
    pages = sorted(f for f in os.listdir(d) if re.match(r"in\.\d{3}$", f))
    cmp = [compare(doc["pages"][i], os.path.join(d, p))[0] for i, p in enumerate(pages) if i < len(doc["pages"])]
    return {"program": "efax", "direction": "receives", "level": level, "seed": seed, "line": result_line(d),
            "pages": len(pages), "refused": len(checks) - len(accepted),
            "check": ("run of %s in %s" % accepted[-1][1:]) if accepted else "",
            "own_count": ", ".join("%s errors" % e[1] for e in errors), "compare": cmp,
            "answers": answers(d, "dte"), "status": prog.returncode}


def orlix_receives(top, doc, level, seed):
    d = os.path.join(top, "orlix-rx%s-s%d" % (level, seed))
    os.makedirs(os.path.join(d, "fax"))
    line, link = start_line(d, ["--send", doc["joined"], "--remote-calls", "--call-delay", "0.5",
                                "--ring-interval", "2", "--time-limit", "400"] + noise_args(level, seed))
    with open(os.path.join(d, "ORLIX.CNF"), "w") as f:
        f.write(bench.HOST_CNF % os.path.join(d, "fax"))
    env = dict(os.environ, ORLIX_COM1=link, ORLIX_LOCKDIR=d, ORLIX=d)
    with open(os.path.join(d, "orlix.out"), "w") as out:
        prog = subprocess.Popen([ORLIX, "/HOST", "$" + os.path.join(d, "ORLIX.CNF")], stdin=subprocess.DEVNULL,
                                stdout=out, stderr=subprocess.STDOUT, cwd=d, env=env)
        finish(line, prog, 420)
    logtext = read(os.path.join(d, "ORLIX.LOG"))
    checks = re.findall(r"TCF Quality=(\d+)/(\d+) bad/total", logtext)
    files = sorted(f for f in os.listdir(os.path.join(d, "fax")) if f.endswith(".FAX"))
    cmp = compare(doc["joined"], os.path.join(d, "fax", files[0])) if files else []
    return {"program": "orlix", "direction": "receives", "level": level, "seed": seed, "line": result_line(d),
            "pages": len(cmp), "refused": frames(d, "dte", "FTT"),
            "check": ("TCF %s/%s bad" % checks[-1]) if checks else "", "own_count": "", "compare": cmp,
            "answers": answers(d, "dte"), "status": prog.returncode}


def sends(top, doc, level, seed, program):
    d = os.path.join(top, "%s-tx%s-s%d" % (program, level, seed))
    os.makedirs(d)
    modems = ["--modems", "v27ter,v29"] if program == "efax" else []
    line, link = start_line(d, ["--receive", os.path.join(d, "rx.tif"), "--time-limit", "400"] + modems
                            + noise_args(level, seed))
    if program == "efax":
        args = ["efax", "-d", link, "-o1", "-x", os.path.join(d, "LCK"), "-l", "+1 555 0100", "-h", "", "-v",
                "ewin", "-t", "5551234"] + doc["pages"]
        env = None
    else:
        with open(os.path.join(d, "ORLIX.CNF"), "w") as f:
            f.write("PO=1\n")
        args = [ORLIX, "/SEND", doc["joined"], "5551234", "/NB", "$" + os.path.join(d, "ORLIX.CNF")]
        env = dict(os.environ, ORLIX_COM1=link, ORLIX_LOCKDIR=d, ORLIX=d)
    with open(os.path.join(d, "prog.out"), "w") as out:
        prog = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, cwd=d,
                                env=env)
        finish(line, prog, 420)
    j = result_line(d)
    rx = os.path.join(d, "rx.tif")
    cmp = compare(doc["joined"], rx) if os.path.exists(rx) and j.get("pages_received") else []
    return {"program": program, "direction": "sends", "level": level, "seed": seed, "line": j,
            "pages": j.get("pages_received", 0), "refused": frames(d, "terminal", "FTT"), "check": "",
            "own_count": ", ".join("%d bad rows" % b for b in j.get("page_bad_rows", [])), "compare": cmp,
            "answers": answers(d, "terminal"), "status": prog.returncode}


# ---------------------------------------------------------------------------
# The tables

def med(values):
    return bench.med(values) if values else None


def rng(values, digits=1, unit=""):
    if not values:
        return "–"
    lo, hi, m = min(values), max(values), med(values)
    f = lambda v: "%.*f%s" % (digits, v, unit)
    if lo == hi:
        return f(m)
    return f(m) + " (" + f(lo) + "–" + f(hi) + ")"


def level_name(level):
    return "clean" if level == "clean" else level + " dBm0"


def sort_levels(levels):
    return sorted(levels, key=lambda l: -999 if l == "clean" else float(l))


def tcf_and_pages(probes):
    # One training check per level, seed and modulation (later sessions of a
    # seed repeat the earlier ones' checks); the page of the session that
    # accepted the modulation.
    tcfs, pages = {}, {}
    for p in probes:
        for e in p["events"]:
            name = NAME_OF.get((e.get("modulation"), e.get("rate")))
            if not name:
                continue
            key = (p["level"], p["seed"], name)
            if e["event"] == "tcf":
                tcfs.setdefault(key, e)
            elif e["event"] == "page" and name == dict(MODULATIONS)[p["accept"]]:
                pages[key] = e
    return tcfs, pages


def page_bytes(pages):
    sizes = [e["bytes"] for k, e in pages.items() if k[0] == "clean" and e.get("bytes")]
    return "%d" % sizes[0] if sizes else "some"


def page_sent_rows(pages):
    for e in pages.values():
        if e.get("sent_rows"):
            return e["sent_rows"]
    return 0


def write_tables(meta, probes, peers):
    tcfs, pages = tcf_and_pages(probes)
    levels = sort_levels({k[0] for k in tcfs} | {k[0] for k in pages})
    sent_rows = page_sent_rows(pages)
    rows = [BEGIN, "## The noisy line", ""]
    rows.append("Generated by `make bench-noise` (tools/bench/noisyline.py) — do not edit by hand. %s; load "
                "average at the start %s, at the end %s." % (meta["date"], meta["load_start"], meta["load_end"]))
    rows.append("")
    rows.append("faxline adds white noise of the level shown to what each end hears while the other sends "
                "(`--noise`, seeds %s; the modems send at about -14 dBm0, so -28 dBm0 is a signal-to-noise "
                "ratio of 14 dB). The terminal calls and sends one letter-like page (normal resolution, %d rows, "
                "%s bytes of page data) without ECM. Repeated sessions with one seed are the same session: the "
                "spread comes from the seeds." % (meta["seeds"], sent_rows, page_bytes(pages)))
    rows.append("")
    rows.append("### Training checks and the page after them, as a Class 1 DTE receives them")
    rows.append("")
    rows.append("`tools/trainprobe` answers FTT to each training check until the one of the modulation in the "
                "row, confirms that one and takes the page. A training check is 1.5 s of zero bytes; \"bad\" "
                "are the bytes that are not zero, as the DTE reads them after the modem's CONNECT (DLE "
                "unstuffed). Even on the clean line the modem hands over 20 to 50 ms of bytes after the "
                "carrier's end, most of them not zero: \"bad in 1.5 s\" counts only the check's first 1.5 s of "
                "bytes at the rate (the check as sent). The "
                "page: the sent rows that did not arrive intact and in order (\"damaged\"), the rows spandsp's "
                "T.4 decoder (the terminal's) repaired, the rows libtiff's decoder complains about, and pages "
                "whose carrier the modem never trained on (+FCERROR, or no CONNECT before the post-page "
                "command: \"missed\"). Median (min–max) over the "
                "seeds.")
    rows.append("")
    rows.append("| level | modulation | TCF bad | bad in 1.5 s | longest zero run ms | first bad ms | "
                "page damaged rows | repaired (spandsp) | libtiff | missed |")
    rows.append("|---|---|---|---|---|---|---|---|---|---|")
    samples = []
    for level in levels:
        for name in ORDER:
            ts = [v for k, v in tcfs.items() if k[0] == level and k[2] == name]
            ps = [v for k, v in pages.items() if k[0] == level and k[2] == name]
            if not ts and not ps:
                continue
            share = [100.0 * t["bad"] / t["bytes"] for t in ts if t["bytes"]]
            before = [100.0 * in_check(t) for t in ts]
            run = [t["longest_zero_run_ms"] for t in ts]
            first = [t["first_bad_ms"] for t in ts]
            got = [p for p in ps if p.get("bytes")]
            damaged = [p["damaged_rows"] for p in got if "damaged_rows" in p]
            repaired = [p["bad_rows"] for p in got]
            libtiff = [p["libtiff_bad_rows"] for p in got]
            missed = len(ps) - len(got)
            rows.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                level_name(level), name, rng(share, 1, " %"), rng(before, 1, " %"), rng(run, 0), rng(first, 0),
                rng(damaged, 0), rng(repaired, 0), rng(libtiff, 0), "%d of %d" % (missed, len(ps)) if ps else "–"))
            for k, t in tcfs.items():
                if k[0] == level and k[2] == name and k in pages:
                    samples.append((t, pages[k], level))
    rows.append("")
    rows += rule_table(samples, sent_rows)
    rows += peer_table(peers, sent_rows)
    rows.append(END)
    return rows


def in_check(t):
    # The share of bad bytes among the check's first 1.5 s (the check as
    # sent, without the bytes the modem hands over after the carrier's end).
    return t["bad_in_nominal"] / max(1, t["nominal_bytes"])


# Candidate training-check rules against the pages that followed: a page is
# good with at most 1 % of its rows damaged.
def rule_table(samples, sent_rows):
    rows = ["### What a rule would have accepted", ""]
    if not samples:
        return rows + ["No sessions.", ""]
    limit = max(1, sent_rows // 100)
    rows.append("Each training check above that was followed by its page, judged by a rule of the form \"the "
                "longest run of zero bytes lasts at least R ms and at most B %% of the bytes of the first 1.5 s "
                "are bad\". A page is good with at most %d damaged rows (1 %%); a missed page is bad. "
                "\"Accepted bad\" pages are what the rule would confirm with CFR and then receive damaged; "
                "\"refused good\" are trainings it would answer FTT although the page would have come well." %
                limit)
    rows.append("")
    rows.append("| longest zero run ≥ | bad in 1.5 s ≤ | accepted | accepted bad | refused | refused good |")
    rows.append("|---|---|---|---|---|---|")
    for run in (250, 500, 750, 1000, 1250, 1400):
        for bad in (0.5, 2.0, 10.0, 25.0):
            acc = accbad = ref = refgood = 0
            for t, p, _ in samples:
                good = bool(p.get("bytes")) and p.get("damaged_rows", sent_rows) <= limit
                ok = t["longest_zero_run_ms"] >= run and 100.0 * in_check(t) <= bad
                if ok:
                    acc += 1
                    accbad += 0 if good else 1
                else:
                    ref += 1
                    refgood += 1 if good else 0
            rows.append("| %d ms | %g %% | %d | %d | %d | %d |" % (run, bad, acc, accbad, ref, refgood))
    bad_after_clean = [(t, p) for t, p, _ in samples if t["longest_zero_run_ms"] >= 1400 and
                       (not p.get("bytes") or p.get("damaged_rows", 0) > limit)]
    rows.append("")
    rows.append("Pages damaged beyond 1 %% after a training check with a zero run of 1.4 s or more (no rule on "
                "the training check can refuse these; the page's own copy quality must): %d of %d." %
                (len(bad_after_clean), len([1 for t, p, _ in samples if t["longest_zero_run_ms"] >= 1400])))
    for family, name in (("V17", "V.17"), ("V29", "V.29"), ("V27ter", "V.27 ter")):
        fam = [(p, level) for t, p, level in samples if p.get("modulation") == family]
        missed = ["%s at %d" % (level_name(level), p["rate"]) for p, level in fam if not p.get("bytes")]
        rows.append("%s page carriers the DTE's modem never trained on: %d of %d%s." % (
            name, len(missed), len(fam), (" (" + ", ".join(sorted(missed)) + ")") if missed else ""))
    rows.append("")
    return rows


def peer_table(peers, sent_rows):
    rows = ["### efax, the terminal and orlix on the noisy line today", ""]
    if not peers:
        return rows + ["Not measured in this run.", ""]
    rows.append("The same page. \"receives\": the terminal sends to the program; \"sends\": the program sends "
                "to the terminal (efax to a terminal offering V.29 and V.27 ter, see above). Refused: "
                "training checks answered FTT. The accepted check as the receiving program reports it (efax: "
                "its longest zero run in bytes; orlix: its bad/total bytes). Damaged: sent rows that are not "
                "in the stored page intact and in order, of %d; the receiver's own count (efax: rows it "
                "reports as errors; the terminal: rows its decoder repaired). Answer: the receiver's answers "
                "to the page (MCF, RTP, RTN). End: the program's exit status (orlix: its errorlevel, 4 a fax "
                "received, 5 a fax sent) and the terminal's T.30 completion when it was not OK." % sent_rows)
    rows.append("")
    rows.append("| level | program | direction | pages | speed | refused | accepted check | damaged rows | "
                "receiver's count | answer | end | session s |")
    rows.append("|---|---|---|---|---|---|---|---|---|---|---|---|")
    order = sort_levels({p["level"] for p in peers})
    for level in order:
        for p in sorted((p for p in peers if p["level"] == level), key=lambda p: (p["program"], p["direction"],
                                                                               p["seed"])):
            j = p["line"]
            damaged = ", ".join(str(c["damaged_rows"]) for c in p["compare"]) or "–"
            answer = p["answers"] if isinstance(p["answers"], str) else "%d MCF" % p["answers"]
            ends = "exit %s" % p.get("status", "?")
            if j.get("completion") not in (0, None):
                ends += ", terminal: " + j.get("completion_text", "")
            speed = "%s %s" % (j.get("bit_rate", "–"), "/".join(j.get("page_modems", [])))
            seconds = j.get("seconds_to_phase_e")
            rows.append("| %s | %s | %s | %d | %s | %d | %s | %s | %s | %s | %s | %s |" % (
                level_name(level) + ("" if p["seed"] == 1 else " (seed %d)" % p["seed"]), p["program"],
                p["direction"], p["pages"] or 0, speed, p["refused"], p["check"] or "–", damaged,
                p["own_count"] or "–", answer, ends, "%.1f" % seconds if seconds is not None else "–"))
    rows.append("")
    return rows


def publish(rows):
    path = os.path.join(DOCS, "BENCH.md")
    text = read(path)
    section = "\n".join(rows) + "\n"
    if BEGIN in text and END in text:
        text = text[:text.index(BEGIN)] + section + text[text.index(END) + len(END):].lstrip("\n")
    else:
        text = text.rstrip("\n") + "\n\n" + section
    with open(path, "w") as f:
        f.write(text)


def main():
    again = os.environ.get("NOISE_REPORT")
    if again:
        with open(again) as f:
            saved = json.load(f)
        publish(write_tables(saved["meta"], saved["probes"], saved["peers"]))
        log("wrote the noisy line of %s into %s" % (again, os.path.join(DOCS, "BENCH.md")))
        return
    levels = os.environ.get("NOISE_LEVELS", "clean,-36,-34,-32,-30,-28,-26").split(",")
    seeds = [int(s) for s in os.environ.get("NOISE_SEEDS", "1,2").split(",")]
    peer_seeds = [int(s) for s in os.environ.get("NOISE_PEER_SEEDS", "1").split(",") if s]
    jobs = int(os.environ.get("NOISE_JOBS", "6"))
    for tool in (FAXLINE, PROBE, ORLIX):
        if not os.path.exists(tool):
            sys.exit("noisyline: %s is not built (make build)" % tool)
    top = tempfile.mkdtemp(prefix="orlix-noise-")
    meta = {"date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
            "load_start": " ".join("%.2f" % v for v in os.getloadavg()),
            "seeds": ", ".join(str(s) for s in seeds)}
    doc = bench.make_document(top, 1, False)
    work = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        # The slowest first, so that the pool stays full to the end.
        for accept, _ in reversed(MODULATIONS):
            for level in levels:
                for seed in seeds:
                    work.append(("probe", pool.submit(probe_session, top, doc["joined"], level, seed, accept)))
        for level in levels:
            for seed in peer_seeds:
                work.append(("peer", pool.submit(efax_receives, top, doc, level, seed)))
                work.append(("peer", pool.submit(orlix_receives, top, doc, level, seed)))
                work.append(("peer", pool.submit(sends, top, doc, level, seed, "efax")))
                work.append(("peer", pool.submit(sends, top, doc, level, seed, "orlix")))
        probes, peers = [], []
        for n, (kind, f) in enumerate(work):
            r = f.result()
            (probes if kind == "probe" else peers).append(r)
            log("%d/%d %s %s seed %d %s" % (n + 1, len(work), kind, r["level"], r["seed"],
                                           r.get("accept") or r["program"] + " " + r["direction"]))
    meta["load_end"] = " ".join("%.2f" % v for v in os.getloadavg())
    with open(os.path.join(top, "results.json"), "w") as f:
        json.dump({"meta": meta, "probes": probes, "peers": peers}, f)
    publish(write_tables(meta, probes, peers))
    log("wrote the noisy line into %s; results in %s" % (os.path.join(DOCS, "BENCH.md"),
                                                          os.path.join(top, "results.json")))
    if os.environ.get("NOISE_KEEP") != "1":
        keep = os.path.join(top, "results.json")
        for entry in os.listdir(top):
            path = os.path.join(top, entry)
            if path != keep:
                shutil.rmtree(path, ignore_errors=True) if os.path.isdir(path) else os.remove(path)


if __name__ == "__main__":
    main()
