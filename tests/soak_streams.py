#!/usr/bin/env python3
"""A soak of many cameras in one host, with faults injected on a schedule.

    tests/soak_streams.py BUILD_DIR [--minutes M] [--cameras N] [--faults KIND,...]
    tests/soak_streams.py BUILD_DIR --short

CAMERAS camsim processes, each on a loopback address of its own (HTTP on
port 8080, RTSP on 554), stream H.264 at 320x240 and 10 frames a second,
set through the host's own settings (`nvrhost set`, which stores them in the
host's database and brings the camera into line). One `nvrhost stream`
process drives every camera (`--list`, `--json`, `--seconds`) while the
script injects faults into about half the cameras, in rounds a minute apart:
a freeze of the running session and a cut of it (through camsim's control
path), the camsim process stopped with SIGSTOP and continued 15 s later, one
killed and started again on its address 3 s later, and CGI answers held back
past the host's time-out for 15 s (the running session cut, so that the host
must ask the CGI again). The other cameras get no fault. --short runs four
cameras, each fault once, in well under a minute.

The soak fails unless:
- every fault is reported by nvrhost (its event line) within the stall bound
  (BRISA_STALL_TIMEOUT_MS, default 5000 ms) plus 1 s of the fault;
- every stream is streaming again within the retry cap (5 s) plus 1 s of its
  camera serving again (the SIGCONT, the restart, the fault cleared; for a
  freeze or a cut, which leave the camera serving, of the host's report);
- no camera without faults fails, nor loses a frame: the frames nvrhost
  counted for it against the frames camsim counted for its session, but for
  the few in flight at the start and the end;
- the resident memory, open files and threads of nvrhost and of each camsim
  grow by less than 5 % from after the first minute to the end (measured
  while no fault is under way; a run shorter than three minutes prints them
  without judging them).

Its logs (nvrhost's stamped event lines and summary, every process's
samples in resources.log, each camsim's standard error) are kept when it
fails, and with --keep-logs.

Prints the stalls reported, the time to the error after each fault, the time
to the first frame after each camera came back (median and maximum), memory,
files and threads at the start and the end, the frames lost on the cameras
without faults, and the load of the machine. Exit status 0 when it passed,
1 when it failed, 2 when it could not run.
"""

import argparse
import json
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

USER = "admin"
PASSWORD = "brisa1234"
HTTP_PORT = 8080
STREAM_ID = "0/H264/0"
RTSP_PATH = "/stream1"
SETTINGS = [
    "VideoCodecResolution=320x240:camera=0,stream=0/H264/0",
    "VideoCodecFrameRate=10:camera=0,stream=0/H264/0",
    "VideoCodecBitRate=256:camera=0,stream=0/H264/0",
]
RETRY_CAP_S = 5.0
# How long a stream takes to start once the host asks again: the second the
# bound on recovery adds to the retry cap.
STREAM_START_S = 1.0
STOP_FOR_S = 15.0       # SIGSTOP to SIGCONT
RESTART_AFTER_S = 3.0   # SIGKILL to the new process
CGI_DELAY_FOR_S = 15.0  # CGI answers held back for this long (10 s in the short form)
CGI_HOLD_MS = 20000     # each held answer: past the host's 4 s time-out
ROUND_S = 60.0
GROWTH_LIMIT = 0.05
# Frames a session may differ by from what the host counted: a frame
# prerolled before the PLAY that the camera does not count, and those in
# flight when the host stopped.
FRAMES_IN_FLIGHT = 5
START_TIMEOUT_S = 60.0
SAMPLE_EVERY_S = 2.0
# Every process of the soak runs with one malloc arena and puts blocks of
# 64 KiB and more (a raw 320x240 frame is 112 KiB) in mappings of their own,
# so that its resident memory follows its heap. With glibc's defaults the
# freed memory of each stream's threads stays mapped in arenas of their own
# (a camsim whose heap never passed 10 MB reached 140 MB resident after 60
# short sessions), and the raw frames of a burst (a camera's pipeline
# catching up after a SIGCONT) leave the one heap in pieces that cannot be
# given back (1 to 2 MB a camera after a stop, with the memory in use no
# higher than a camera's without faults); a leak still grows the heap.
# GLIBC_TUNABLES set by the caller is kept.
CHILD_ENV = dict(os.environ)
CHILD_ENV.setdefault("GLIBC_TUNABLES", "glibc.malloc.arena_max=1:glibc.malloc.mmap_threshold=65536")
# The address blocks nextLoopbackAddress() uses (tools/camsim/loopbackAddress.cpp):
# a block of 64 per process id, so that the soak's cameras stay clear of tests
# running beside it.
HIGH_COUNT, MIDDLE_COUNT, LOW_COUNT, BLOCK = 254, 256, 254, 64
BLOCK_COUNT = HIGH_COUNT * MIDDLE_COUNT * LOW_COUNT // BLOCK

FAULT_KINDS = ["freeze", "cut", "sigstop", "kill", "cgi-delay"]


def loopback_address(pid, index):
    offset = (pid % BLOCK_COUNT) * BLOCK + index % BLOCK
    low = 1 + offset % LOW_COUNT
    rest = offset // LOW_COUNT
    return "127.%d.%d.%d" % (1 + rest // MIDDLE_COUNT, rest % MIDDLE_COUNT, low)


def now():
    return time.monotonic()


class Camera:
    """One camsim process on its own address; restarted on the same one."""

    def __init__(self, binary, index, address, work):
        self.binary = binary
        self.index = index
        self.address = address
        self.work = work
        self.process = None
        self.pids = []  # every process it ran, with its start time
        self.opener = None

    @property
    def host_address(self):
        return "%s:%d" % (self.address, HTTP_PORT)

    def start(self):
        """Starts camsim and waits for its URL; returns the time it serves."""
        errors = open(os.path.join(self.work, "camsim-%d.err" % self.index), "ab")
        self.process = subprocess.Popen(
            [self.binary, "--host", self.address, "--port", str(HTTP_PORT), "--streams", "rtsp",
             "--serial", "SOAK%04d" % self.index],
            stdout=subprocess.PIPE, stderr=errors, bufsize=0, env=CHILD_ENV)
        errors.close()
        line = read_line(self.process.stdout, 15.0)
        if not line.startswith("http://"):
            raise RuntimeError("camsim on %s did not start: %r" % (self.address, line))
        read_line(self.process.stdout, 5.0)  # the RTSP URL
        # What camsim prints later (its media counts at the stop) is read
        # as it comes, so that a full pipe never holds it up.
        threading.Thread(target=drain, args=(self.process.stdout,), daemon=True).start()
        self.pids.append((self.process.pid, now()))
        passwords = urllib.request.HTTPPasswordMgrWithDefaultRealm()
        passwords.add_password(None, "http://%s/" % self.host_address, USER, PASSWORD)
        self.opener = urllib.request.build_opener(urllib.request.HTTPDigestAuthHandler(passwords))
        return now()

    def control(self, request):
        """GET /camsim/REQUEST; its JSON answer."""
        url = "http://%s/camsim/%s" % (self.host_address, request)
        with self.opener.open(url, timeout=10) as answer:
            return json.load(answer)

    def signal(self, number):
        self.process.send_signal(number)

    def kill(self):
        self.process.kill()
        self.process.wait(timeout=10)

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            return
        self.process.send_signal(signal.SIGCONT)
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def read_line(stream, timeout):
    """One line of a child's unbuffered output, or "" when none came in
    time (the stream reads a byte at a time, so nothing waits in a buffer
    that select() does not see)."""
    ready, _, _ = select.select([stream], [], [], timeout)
    if not ready:
        return ""
    return stream.readline().decode(errors="replace").strip()


def drain(stream):
    for _ in stream:
        pass


class EventLog:
    """nvrhost's event lines on standard error, stamped as they arrive."""

    def __init__(self, stream, path):
        self.lines = []
        self.changed = threading.Condition()
        self.file = open(path, "w")
        self.thread = threading.Thread(target=self.read, args=(stream,), daemon=True)
        self.thread.start()

    def read(self, stream):
        for raw in stream:
            line = raw.decode(errors="replace").rstrip("\n")
            stamp = now()
            self.file.write("%.3f %s\n" % (stamp, line))
            self.file.flush()
            with self.changed:
                self.lines.append((stamp, line))
                self.changed.notify_all()

    def events(self, address):
        """(time, text) of the events of the stream of camera `address`."""
        prefix = re.compile(r"^%s(:\d+)? %s: (.*)$" % (re.escape(address), re.escape(STREAM_ID)))
        with self.changed:
            found = []
            for stamp, line in self.lines:
                match = prefix.match(line)
                if match:
                    found.append((stamp, match.group(2)))
            return found

    def wait_all_streaming(self, cameras, deadline):
        with self.changed:
            while now() < deadline:
                waiting = [c for c in cameras if not self.is_streaming(c.address)]
                if not waiting:
                    return []
                self.changed.wait(timeout=max(0.1, deadline - now()))
            return [c for c in cameras if not self.is_streaming(c.address)]

    def is_streaming(self, address):
        events = self.events(address)
        return bool(events) and events[-1][1] == "streaming"


class Sampler:
    """Resident memory, open files and threads of the processes, every 2 s."""

    def __init__(self, path):
        self.file = open(path, "w")
        self.samples = {}  # pid -> [(time,) + read_proc(pid)]
        self.watched = {}  # pid -> name
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def watch(self, pid, name):
        with self.lock:
            self.watched[pid] = name
            self.samples.setdefault(pid, [])

    def run(self):
        while not self.stopping.wait(SAMPLE_EVERY_S):
            with self.lock:
                pids = list(self.watched)
            for pid in pids:
                sample = read_proc(pid)
                if sample:
                    stamp = now()
                    with self.lock:
                        self.samples[pid].append((stamp,) + sample)
                        self.file.write("%.3f %d %s %d %d %d %d %d\n" %
                                        ((stamp, pid, self.watched[pid].replace(" ", "-")) + sample))
            self.file.flush()


def read_proc(pid):
    """(VmRSS in kB, open files, threads, RssAnon and RssFile in kB) of
    `pid`, or None once it is gone or while it is stopped."""
    try:
        fields = {}
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
        if fields.get("State", "").startswith(("T", "Z", "X")):
            return None
        files = len(os.listdir("/proc/%d/fd" % pid))
        kilobytes = [int(fields[key].split()[0]) for key in ("VmRSS", "RssAnon", "RssFile")]
        return kilobytes[0], files, int(fields["Threads"]), kilobytes[1], kilobytes[2]
    except (OSError, KeyError, ValueError):
        return None


class Fault:
    def __init__(self, camera, kind, at, lasts):
        self.camera = camera
        self.kind = kind
        self.at = at          # when it is injected (monotonic)
        self.lasts = lasts    # how long CGI answers are held back
        self.back = None      # when the camera serves again
        self.reported = None  # (time, text) of the host's report
        self.streaming = None  # when the host streams again
        self.problem = None   # why it could not be injected
        self.done = threading.Event()

    def active_at(self, t):
        end = self.streaming if self.streaming is not None else float("inf")
        return self.at <= t <= end + 3.0


def schedule(cameras, short, first, last, kinds=FAULT_KINDS):
    """(offset, camera, kind) of every fault."""
    if short:
        a, b, c = cameras[0], cameras[1], cameras[2]
        return [(0.0, a, "freeze"), (0.0, b, "sigstop"), (0.0, c, "kill"),
                (10.0, a, "cut"), (10.0, c, "cgi-delay")]
    faulty = cameras[:max(1, len(cameras) // 2)]
    plan = []
    round_index = 0
    while first + round_index * ROUND_S <= last:
        for i, camera in enumerate(faulty):
            kind = kinds[(i + round_index) % len(kinds)]
            plan.append((round_index * ROUND_S, camera, kind))
        round_index += 1
    return plan


def inject(fault, sampler):
    """Runs one fault to its end (the camera serving again); on its own thread."""
    camera = fault.camera
    try:
        if fault.kind == "freeze":
            frozen = camera.control("freeze?" + RTSP_PATH)["frozen"]
            fault.back = fault.at
            if frozen < 1:
                fault.problem = "no session to freeze"
        elif fault.kind == "cut":
            cut = camera.control("cut?" + RTSP_PATH)["cut"]
            fault.back = fault.at
            if cut < 1:
                fault.problem = "no session to cut"
        elif fault.kind == "sigstop":
            camera.signal(signal.SIGSTOP)
            time.sleep(STOP_FOR_S)
            camera.signal(signal.SIGCONT)
            fault.back = now()
        elif fault.kind == "kill":
            camera.kill()
            time.sleep(RESTART_AFTER_S)
            fault.back = camera.start()
            sampler.watch(camera.process.pid, "camsim %s" % camera.address)
        elif fault.kind == "cgi-delay":
            for path in ("/cgi-bin/get", "/cgi-bin/set"):
                camera.control("fault?%s=delay:%d" % (path, CGI_HOLD_MS))
            if camera.control("cut?" + RTSP_PATH)["cut"] < 1:
                fault.problem = "no session to cut"
            time.sleep(fault.lasts)
            for path in ("/cgi-bin/get", "/cgi-bin/set"):
                camera.control("clear?" + path)
            fault.back = now()
    except (OSError, RuntimeError, urllib.error.URLError, KeyError, ValueError) as error:
        fault.problem = "%s: %s" % (fault.kind, error)
    finally:
        fault.done.set()


def judge_faults(faults, log):
    """Matches each fault with the host's report and recovery."""
    for fault in faults:
        events = [e for e in log.events(fault.camera.address) if e[0] >= fault.at]
        failure = next((e for e in events if e[1] != "streaming"), None)
        if failure is None:
            continue
        fault.reported = failure
        back = next((e for e in events if e[1] == "streaming" and e[0] > failure[0]), None)
        if back is not None:
            fault.streaming = back[0]


def recovery_time(fault):
    """From the camera serving again (or the host's report, when that came
    later: a freeze or a cut leaves the camera serving) to streaming."""
    start = max(fault.back, fault.reported[0])
    return fault.streaming - start


def quiet_samples(samples, faults, camera=None):
    """The samples taken while no fault (of `camera`, or of any camera) was
    under way."""
    relevant = [f for f in faults if camera is None or f.camera is camera]
    return [s for s in samples if not any(f.active_at(s[0]) for f in relevant)]


def growth(samples, origin):
    """(start, end, judged): medians of the first quiet samples after the
    first minute of a process that began at `origin` and of its last ones;
    judged when it ran three minutes. None when there are too few."""
    after = [s for s in samples if s[0] >= origin + 60.0]
    judged = len(after) >= 6 and samples[-1][0] - origin >= 180.0
    start = after[:5] if judged else samples[:5]
    end = samples[-5:]
    if not start or not end:
        return None
    first = tuple(statistics.median(s[i] for s in start) for i in (1, 2, 3))
    last = tuple(statistics.median(s[i] for s in end) for i in (1, 2, 3))
    return first, last, judged


def describe(values):
    if not values:
        return "none"
    return "median %.2f s, max %.2f s (%d)" % (statistics.median(values), max(values), len(values))


def load_text():
    with open("/proc/loadavg") as loadavg:
        one, five, fifteen = loadavg.read().split()[:3]
    return "load average %s %s %s on %d cores" % (one, five, fifteen, os.cpu_count())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("--minutes", type=float, default=10.0)
    parser.add_argument("--cameras", type=int, default=16)
    parser.add_argument("--short", action="store_true", help="four cameras, each fault once")
    parser.add_argument("--keep-logs", action="store_true", help="keep the logs when it passes too")
    parser.add_argument("--faults", default=",".join(FAULT_KINDS),
                        help="the kinds of fault of the long form, taken in turn (default: all)")
    args = parser.parse_args()
    kinds = args.faults.split(",")
    if not set(kinds) <= set(FAULT_KINDS):
        print("soak: --faults takes %s" % ",".join(FAULT_KINDS), file=sys.stderr)
        return 2
    if args.short:
        args.cameras, duration, warmup, tail = 4, 36.0, 6.0, 0.0
    else:
        duration, warmup, tail = args.minutes * 60.0, 30.0, 60.0
        if args.cameras < 2 or duration < warmup + tail + ROUND_S / 2:
            print("soak: give at least 2 cameras and 3 minutes", file=sys.stderr)
            return 2
    camsim = os.path.join(args.build, "bin", "camsim")
    nvrhost = os.path.join(args.build, "bin", "nvrhost")
    for binary in (camsim, nvrhost):
        if not os.access(binary, os.X_OK):
            print("soak: %s is missing" % binary, file=sys.stderr)
            return 2
    stall_bound_s = 5.0
    if os.environ.get("BRISA_STALL_TIMEOUT_MS", "").isdigit():
        stall_bound_s = int(os.environ["BRISA_STALL_TIMEOUT_MS"]) / 1000.0

    work = tempfile.mkdtemp(prefix="soak-streams-")
    cameras = [Camera(camsim, i, loopback_address(os.getpid(), i), work) for i in range(args.cameras)]
    sampler = Sampler(os.path.join(work, "resources.log"))
    host = None
    failures = []
    print("soak: %d cameras for %.0f s, %s; logs in %s" % (len(cameras), duration, load_text(), work))
    sys.stdout.flush()
    try:
        for camera in cameras:
            camera.start()
            sampler.watch(camera.process.pid, "camsim %s" % camera.address)
        database = os.path.join(work, "host.db")
        for camera in cameras:
            subprocess.run([nvrhost, "--db", database, "set", camera.host_address] + SETTINGS,
                           check=True, stdout=subprocess.DEVNULL, timeout=60)
        streams = os.path.join(work, "streams.list")
        with open(streams, "w") as listing:
            for camera in cameras:
                listing.write("%s %s\n" % (camera.host_address, STREAM_ID))
        summary = open(os.path.join(work, "nvrhost.json"), "w+")
        started = now()
        host = subprocess.Popen([nvrhost, "--db", database, "stream", "--list", streams, "--json",
                                 "--seconds", "%.0f" % duration, "--retry-cap", "%.0f" % RETRY_CAP_S],
                                stdout=summary, stderr=subprocess.PIPE, env=CHILD_ENV)
        sampler.watch(host.pid, "nvrhost")
        log = EventLog(host.stderr, os.path.join(work, "nvrhost-events.log"))
        sampler.thread.start()
        late = log.wait_all_streaming(cameras, started + START_TIMEOUT_S)
        if late:
            failures.append("never streaming: %s" % ", ".join(c.host_address for c in late))
        first = max(started + warmup, now())
        plan = schedule(cameras, args.short, first, started + duration - tail - ROUND_S / 2, kinds)
        faults = []
        threads = []
        for offset, camera, kind in plan:
            at = first + offset
            time.sleep(max(0.0, at - now()))
            # A camera whose last fault is still under way gets this one later.
            for earlier in [f for f in faults if f.camera is camera]:
                earlier.done.wait()
            fault = Fault(camera, kind, now(), 10.0 if args.short else CGI_DELAY_FOR_S)
            faults.append(fault)
            thread = threading.Thread(target=inject, args=(fault, sampler), daemon=True)
            thread.start()
            threads.append(thread)
        for thread in threads:
            thread.join()
        try:
            host.wait(timeout=max(0.0, started + duration - now()) + 60.0)
        except subprocess.TimeoutExpired:
            failures.append("nvrhost did not end after --seconds")
            host.kill()
            host.wait()
        sampler.stopping.set()
        log.thread.join(timeout=10)
        summary.seek(0)
        try:
            result = json.load(summary)
        except ValueError:
            result = {"streams": []}
            failures.append("nvrhost printed no summary")
        print_report(cameras, faults, log, sampler, result, started, stall_bound_s, failures)
    except (OSError, RuntimeError, subprocess.SubprocessError) as error:
        failures.append(str(error))
    finally:
        if host is not None and host.poll() is None:
            host.kill()
            host.wait()
        for camera in cameras:
            camera.stop()
    print("soak: %s, %s" % ("FAILED" if failures else "passed", load_text()))
    for failure in failures:
        print("  " + failure)
    if failures or args.keep_logs:
        print("soak: logs kept in %s" % work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


def print_report(cameras, faults, log, sampler, result, started, stall_bound_s, failures):
    judge_faults(faults, log)
    report_bound = stall_bound_s + 1.0
    recovery_bound = RETRY_CAP_S + STREAM_START_S
    to_error = {}
    to_frames = []
    for fault in faults:
        name = "%s on %s at %.1f s" % (fault.kind, fault.camera.address, fault.at - started)
        if fault.problem:
            failures.append("%s: %s" % (name, fault.problem))
            continue
        if fault.reported is None:
            failures.append("%s: never reported" % name)
            continue
        delay = fault.reported[0] - fault.at
        to_error.setdefault(fault.kind, []).append(delay)
        if delay > report_bound:
            failures.append("%s: reported after %.2f s (bound %.1f s): %s" % (name, delay, report_bound,
                                                                               fault.reported[1]))
        if fault.streaming is None:
            failures.append("%s: never streaming again" % name)
            continue
        recovered = recovery_time(fault)
        to_frames.append(recovered)
        if recovered > recovery_bound:
            failures.append("%s: streaming %.2f s after the camera came back (bound %.1f s)" %
                            (name, recovered, recovery_bound))

    faulty = {f.camera for f in faults}
    clean = [c for c in cameras if c not in faulty]
    print("faults injected: %d on %d cameras; %d cameras without faults" % (len(faults), len(faulty), len(clean)))
    reports = sum(1 for c in cameras for e in log.events(c.address) if e[1] != "streaming")
    stalls = sum(1 for c in cameras for e in log.events(c.address) if e[1].startswith("no data from the camera"))
    print("failures reported by nvrhost: %d, of them stalls: %d" % (reports, stalls))
    for kind in FAULT_KINDS:
        if kind in to_error:
            print("  time to the error after %-9s %s" % (kind + ":", describe(to_error[kind])))
    print("  time to the first frame after the camera came back: %s" % describe(to_frames))

    streams = {s.get("address", "").split(":")[0]: s for s in result.get("streams", [])}
    lost_total = 0
    for camera in clean:
        failed = [e for e in log.events(camera.address) if e[1] != "streaming"]
        if failed:
            failures.append("%s without faults failed: %s" % (camera.address, failed[0][1]))
        stream = streams.get(camera.address)
        try:
            sessions = [s for s in camera.control("counters")["sessions"] if s["path"] == RTSP_PATH]
        except (OSError, urllib.error.URLError, KeyError, ValueError) as error:
            failures.append("%s: no counters: %s" % (camera.address, error))
            continue
        if stream is None or len(sessions) != 1:
            failures.append("%s without faults: %d sessions, %s in the summary" %
                            (camera.address, len(sessions), "not" if stream is None else "present"))
            continue
        sent, received = sessions[0]["frames"], stream["frames"]
        lost = sent - received
        lost_total += max(0, lost)
        print("  %s: %d frames sent to its session, %d received" % (camera.address, sent, received))
        if abs(lost) > FRAMES_IN_FLIGHT:
            failures.append("%s without faults: %d frames sent, %d received" % (camera.address, sent, received))
    print("frames lost on cameras without faults: %d (up to %d in flight allowed per stream)" %
          (lost_total, FRAMES_IN_FLIGHT))

    print("resources (resident memory, open files, threads), after the first minute -> end:")
    with sampler.lock:
        samples = dict(sampler.samples)
        names = dict(sampler.watched)
    for pid, name in sorted(names.items(), key=lambda item: item[1]):
        camera = next((c for c in cameras if name == "camsim %s" % c.address), None)
        quiet = quiet_samples(samples[pid], faults, camera)
        origin = next((t for p, t in camera.pids if p == pid), started) if camera else started
        measured = growth(quiet, origin)
        if measured is None:
            print("  %-26s pid %-7d too few quiet samples" % (name, pid))
            continue
        (rss0, files0, threads0), (rss1, files1, threads1), judged = measured
        print("  %-26s pid %-7d %7.1f -> %7.1f MB  %4d -> %4d files  %3d -> %3d threads%s" %
              (name, pid, rss0 / 1024, rss1 / 1024, files0, files1, threads0, threads1,
               "" if judged else "  (not judged: too short)"))
        if not judged:
            continue
        for what, before, after in (("memory", rss0, rss1), ("open files", files0, files1),
                                    ("threads", threads0, threads1)):
            if after > before * (1 + GROWTH_LIMIT):
                failures.append("%s (pid %d): %s grew from %d to %d" % (name, pid, what, before, after))


if __name__ == "__main__":
    sys.exit(main())
