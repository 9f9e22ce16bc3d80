"""scripts/run as a user meets it, with the programs of one build (VANTOR_RUN_BUILD) and without a display:

    run_script_test.py CASE --build BUILD_DIR --work DIR [--skip-reason TEXT]

  options        a help request and a bad option answer in Vantor's own words, and no archive is started
  summary        a run of 600 files that are not DICOM prints its summary (a log portion of several hundred KB)
  other-archive  against an archive that scripts/run did not start (a configured root folder; then a start URI
                 with --auto --quiet given), the run imports and the archive is left running
  two-runs       a second run on the same archive folder is refused, naming the first; the first goes on; nothing
                 is left running
  interrupt      Ctrl-C mid-send: Vantor's run is stopped, the summary printed, the container kept, the archive
                 stopped and nothing left running

Each run gets a temporary folder of its own (TMPDIR: PostgreSQL's cluster and the X servers' state), so that what a
run leaves running can be found by its command line. Exit 0 on success, 1 on a fault, 77 when skipped.
"""

import argparse
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.dont_write_bytecode = True  # the shared helpers are imported from the source tree, which stays clean
sys.path.insert(0, os.path.join(REPO, "scripts", "lib"))

import archive_contents  # noqa: E402
import sample_set  # noqa: E402
import vantor_route  # noqa: E402

SKIP = 77
RUN_SECONDS = 300
SUMMARY = re.compile(r"^vantor: (\d+) of (\d+) files imported, (\d+) failed(?:$|;)", re.M)


class Fault(Exception):
    pass


class Case:
    def __init__(self, args):
        self.build = os.path.abspath(args.build)
        self.work = os.path.abspath(args.work)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        # Short: PostgreSQL's socket lives under it.
        self.tmp = tempfile.mkdtemp(prefix="vrun-")
        os.chmod(self.tmp, 0o755)  # as root, PostgreSQL runs as its own user and makes its cluster in there
        self.archive = os.path.join(self.work, "archive")
        self.root = os.path.join(self.work, "root")
        self.env = dict(os.environ, VANTOR_RUN_BUILD=self.build, VANTOR_ARCHIVE_DIR=self.archive,
                        TEST_KOVA_ROOT_DIR=self.root, VANTOR_SCREENSHOT=os.path.join(self.work, "shot.png"),
                        TMPDIR=self.tmp, VANTOR_ARCHIVE_STANDIN_FAULTS="", VANTOR_ARCHIVE_WEBAPI_FAULTS="")
        for inherited in ("DISPLAY", "WAYLAND_DISPLAY", "VANTOR_XVFB_PID", "VANTOR_ARCHIVE_RUN"):
            self.env.pop(inherited, None)
        self.runs = 0

    def close(self):
        if os.path.exists(os.path.join(self.archive, "state.env")):
            subprocess.run([os.path.join(REPO, "scripts", "archive"), "stop"], env=self.env, capture_output=True,
                           timeout=120)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, *arguments, env=None):
        """scripts/run in a process group of its own, as a terminal's foreground job is; its output goes to a file
        (what it starts in sessions of their own could hold a pipe open after it ended)."""
        self.runs += 1
        output = os.path.join(self.work, f"run{self.runs}.out")
        with open(output, "w") as out:
            process = subprocess.Popen([os.path.join(REPO, "scripts", "run"), *arguments], env=env or self.env,
                                       stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        process.output = output
        return process

    @staticmethod
    def output(process):
        with open(process.output, errors="replace") as out:
            return out.read()

    def finish(self, process, label):
        try:
            process.wait(timeout=RUN_SECONDS)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(timeout=30)
            raise Fault(f"{label} did not end within {RUN_SECONDS} s:\n{self.output(process)}")
        out = self.output(process)
        print(f"--- {label} (exit code {process.returncode})\n{out}")
        return process.returncode, out

    def run(self, *arguments, env=None, label="scripts/run"):
        return self.finish(self.start(*arguments, env=env), label)

    def archive_command(self, *arguments, env=None):
        return subprocess.run([os.path.join(REPO, "scripts", "archive"), *arguments], env=env or self.env,
                              capture_output=True, text=True, timeout=120)

    def received(self):
        return archive_contents.received_objects(os.path.join(self.archive, "received"))

    def left_running(self):
        """Processes of this case's runs still alive: the archive's parts (named by the case's folders on their
        command lines) and the X servers its runs started (by their pid files)."""
        alive = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                    command = cmdline.read().replace(b"\0", b" ").decode(errors="replace")
            except OSError:
                continue
            if self.tmp in command or self.work in command:
                alive.append(f"{entry}: {command.strip()}")
        for pid_file in glob.glob(os.path.join(self.tmp, "vantor-xvfb-*", "*.pid")):
            pid = open(pid_file).read().strip()
            if pid.isdigit() and os.path.exists(f"/proc/{pid}"):
                alive.append(f"{pid}: the X server of {pid_file}")
        return alive

    def expect_nothing_running(self):
        # The stand-in's parts get a moment to go after their stop.
        for _ in range(50):
            alive = self.left_running()
            if not alive:
                return
            time.sleep(0.1)
        raise Fault("left running:\n  " + "\n  ".join(alive))


def summary_counts(out):
    found = SUMMARY.findall(out)
    if not found:
        raise Fault("no summary printed")
    return tuple(int(n) for n in found[-1])


def finished_status(out):
    """The exit code of an unattended run that ended by itself: Vantor's own, 3 when it listed a failed path."""
    return 3 if summary_counts(out)[2] else 0


def case_options(case):
    status, out = case.run("--help")
    if status != 0 or "-h [ --help ]" not in out or "this help message" not in out:
        raise Fault(f"--help: exit code {status}, Vantor's option list not printed")
    status, out = case.run("--bogus")
    if status == 0 or "unrecognised option '--bogus'" not in out:
        raise Fault(f"--bogus: exit code {status}, Vantor's words on the option not printed")
    if os.path.exists(os.path.join(case.archive, "state.env")) or os.path.exists(os.path.join(case.archive,
                                                                                            "received")):
        raise Fault("the stand-in archive was started for a help request or a bad option")
    if "archive:" in out:
        raise Fault("the stand-in archive was started for a bad option")


def case_summary(case):
    folder = os.path.join(case.work, "not-dicom")
    os.makedirs(folder)
    for n in range(600):
        with open(os.path.join(folder, f"{n:04d}-" + "not-a-dicom-object-" * 9 + ".dcm"), "w") as text:
            text.write("plain text, not DICOM\n")
    status, out = case.run(folder)
    log = os.path.join(case.root, "log", "vantor.log")
    size = os.path.getsize(log) if os.path.exists(log) else 0
    if size < 300_000:
        raise Fault(f"the run's log holds only {size} bytes: the case shows nothing")
    if summary_counts(out) != (0, 600, 600):
        raise Fault(f"summary {summary_counts(out)} instead of 0 of 600 imported, 600 failed")
    failed = [line for line in out.splitlines() if line.startswith("  failed: ")]
    if len(failed) != 600:
        raise Fault(f"{len(failed)} failed paths printed instead of 600")
    if status != 3:
        raise Fault(f"exit code {status} where a run with failed paths ends with 3")
    case.expect_nothing_running()


def case_other_archive(case):
    done = case.archive_command("start")
    if done.returncode != 0:
        raise Fault(f"scripts/archive start failed: {done.stdout}{done.stderr}")
    case.archive_command("configure", case.root)
    os.remove(os.path.join(case.root, "cfg", "stand-in-archive"))  # as a real archive's settings are
    env = dict(case.env)
    for line in case.archive_command("env").stdout.splitlines():
        key, _, value = line[len("export "):].partition("=")
        env[key] = value.strip("'")
    samples = os.path.join(case.work, "samples")
    count = sample_set.make_sample_set(samples)
    state = vantor_route.read_state(os.path.join(case.archive, "state.env"))
    uri = vantor_route.vantor_arguments(state, "container", [samples])[0]
    # The configured root alone (the database route), then a start URI with the unattended options given.
    for arguments, route in (([samples], "database"), (["--auto", "--quiet", uri], "container")):
        before = len([item for item in case.received() if item.route == route])
        status, out = case.run(*arguments, env=env, label=f"scripts/run {route}")
        imported, selected, _ = summary_counts(out)
        arrived = len([item for item in case.received() if item.route == route]) - before
        if status != finished_status(out) or selected != count or imported == 0 or arrived != imported:
            raise Fault(f"{route}: exit code {status}, {imported} of {selected} imported, {arrived} arrived")
        if "archive: stopped" in out:
            raise Fault(f"{route}: scripts/run stopped an archive it did not start")
    done = case.archive_command("status")
    if "archive: not running" in done.stdout:
        raise Fault("the archive that scripts/run did not start was stopped")


def case_two_runs(case):
    env = dict(case.env, VANTOR_ARCHIVE_STANDIN_FAULTS="--store-delay-ms 150")
    first = case.start("--route", "database", env=env)
    deadline = time.monotonic() + RUN_SECONDS
    while "run: Vantor is running" not in case.output(first):
        if first.poll() is not None or time.monotonic() > deadline:
            raise Fault("the first run never started Vantor:\n" + case.output(first))
        time.sleep(0.1)
    status, out = case.run("--route", "database", label="the second scripts/run")
    if status == 0 or f"pid {first.pid}" not in out or "--route database" not in out:
        raise Fault(f"the second run was not refused with the first run's pid and command (exit code {status})")
    if "archive:" in out:
        raise Fault("the second run touched the archive")
    stop = case.archive_command("stop")
    if stop.returncode == 0 or f"pid {first.pid}" not in stop.stderr:
        raise Fault(f"scripts/archive stop during the run was not refused: {stop.stdout}{stop.stderr}")
    status, rest = case.finish(first, "the first scripts/run")
    imported, selected, _ = summary_counts(rest)
    if status != finished_status(rest) or imported == 0:
        raise Fault(f"the first run: exit code {status}, {imported} of {selected} imported")
    case.expect_nothing_running()


def case_interrupt(case):
    env = dict(case.env, VANTOR_ARCHIVE_STANDIN_FAULTS="--stall-mid-container 65536")
    run = case.start(env=env)
    log = os.path.join(case.root, "log", "vantor.log")
    deadline = time.monotonic() + RUN_SECONDS
    while time.monotonic() < deadline and run.poll() is None:
        if os.path.exists(log) and "INFO: sending Kova" in open(log, errors="replace").read():
            break
        time.sleep(0.1)
    else:
        raise Fault("the run never began to send its container:\n" + case.finish(run, "scripts/run")[1])
    time.sleep(0.5)
    os.killpg(run.pid, signal.SIGINT)  # what Ctrl-C in its terminal does
    status, out = case.finish(run, "the interrupted scripts/run")
    if status != 130 or "run: interrupted" not in out:
        raise Fault(f"exit code {status}; the interrupt was not reported")
    if "archive: stopped" not in out:
        raise Fault("the stand-in archive was not stopped")
    case.expect_nothing_running()
    imported, selected, failed = summary_counts(out)
    kept = glob.glob(os.path.join(case.root, "cache", "vantor", "*.kova.unsent"))
    if imported != 0 or failed != selected or not kept:
        raise Fault(f"{imported} of {selected} imported, {failed} failed, {len(kept)} containers kept: the "
                    "interrupted send must list every file and keep its container")


CASES = {"options": case_options, "summary": case_summary, "other-archive": case_other_archive,
         "two-runs": case_two_runs, "interrupt": case_interrupt}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--skip-reason", default="")
    args = parser.parse_args()
    if args.skip_reason:
        print(f"skipped: {args.skip_reason}")
        return SKIP
    case = Case(args)
    try:
        CASES[args.case](case)
    except Fault as fault:
        print(f"FAULT: {fault}")
        return 1
    finally:
        case.close()
    print(f"scripts/run: {args.case} as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
