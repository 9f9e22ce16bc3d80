"""One end-to-end run: a fresh stand-in archive (scripts/archive), the real vantor process started unattended on
one route over a folder of mixed real objects, then every object looked up in the archive and compared with its
source by pydicom, and the run's own account (the closing text and the failed list its window shows, its log)
checked against what arrived.

    e2e_run.py --route database|container|webapi --vantor PROGRAM --build BUILD_DIR --work DIR
               [--fault NAME] [--skip-reason TEXT]

A fault (see FAULTS) scripts one failure of the archive, its network or the machine into the run. Vantor runs with
"--auto" in a window of its own, on a private Xvfb; the window is read through the dialog
layer's model file and closed with a real click on Exit (or on Stop, mid-run, for the "stop" fault).

Exit 0 when every object arrived intact or was listed as failed and the run told the truth, 1 on any fault (each
one printed), 77 when skipped.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time
import warnings

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.dont_write_bytecode = True  # the shared helpers are imported from the source tree, which stays clean
sys.path.insert(0, os.path.join(REPO, "scripts", "lib"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import numpy  # noqa: E402
import pydicom  # noqa: E402

import archive_contents  # noqa: E402
import e2e_judge  # noqa: E402
import sample_set  # noqa: E402
import vantor_route  # noqa: E402

warnings.filterwarnings("ignore", module="pydicom")

SKIP = 77
RUN_SECONDS = 300  # the whole import
SETTLE_SECONDS = 2  # after the run's last Stop, for the window to show its closing state
CLOSE_SECONDS = 30  # for the window to close after the click on Exit
NO_ACCESS = "does not have access to the Facility mapped to VANTOR AE Title"
RUN_STATUS = re.compile(r"^(Importing|Preparing|Uploading)")
IDS = {"exit": 2, "failed list": 1001, "status": 1004, "stop": 1016}


class Fault:
    """A scripted failure: the route it runs on, the stand-in's options for it, what it does while the run goes,
    and how many selected paths it must leave undelivered."""

    def __init__(self, route, expected, standin="", webapi=None, after_objects=0, action=None, prepare=None):
        self.route = route
        self.expected = expected
        self.standin = standin  # options of kova_archive_standin
        self.webapi = webapi or {}  # the web-API server's "fail" and "delay" settings
        self.after_objects = after_objects  # the action runs once the log names this many objects
        self.action = action
        self.prepare = prepare  # runs after the archive's settings are written, before Vantor starts


def stop_database(run):
    run.database_stopped = True
    subprocess.run([os.path.join(REPO, "scripts", "services", "postgres"), "stop"], env=run.env, check=True,
                   timeout=120, capture_output=True)


def click_stop(run):
    run.stopped = True
    if not run.click(IDS["stop"]):
        run.fault("Stop could not be clicked: the window showed no enabled Stop button")


def foreign_trust_anchor(run):
    """The transfer receiver's certificate no longer chains to Vantor's anchor: a CA of its own takes its place."""
    anchor = os.path.join(run.root, "cfg", "kova-trust-anchor.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", os.path.join(run.work, "foreign-ca-key.pem"), "-out", anchor, "-days", "2",
                    "-subj", "/CN=Foreign CA"], check=True, capture_output=True, timeout=60)


def small_cache(run):
    """The cache folder on a file system of 256 KiB, a third of the sample set."""
    cache = os.path.join(run.root, "cache")
    os.makedirs(cache, exist_ok=True)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,mode=0700", "tmpfs", cache],
                             capture_output=True, text=True, timeout=30)
    if mounted.returncode != 0:
        raise SkipRun(f"a small tmpfs cannot be mounted here ({mounted.stderr.strip() or 'mount failed'})")
    run.mounted.append(cache)


def fifo_among_samples(run):
    """A FIFO beside the objects: opening it to read would wait for a writer that never comes."""
    os.mkfifo(os.path.join(run.samples, "pipe.dcm"), 0o600)


# A fault that acts mid-run slows the archive down, so that the run is still going when the action lands.
SLOW_UPLOADS = {"delay": {"/api/cstore": 0.3}}
SLOW_STORES = "--store-delay-ms 300"

FAULTS = {
    "receiver-killed": Fault("container", "all", standin="--die-mid-container 65536"),
    "database-stopped": Fault("database", "some", standin=SLOW_STORES, after_objects=3, action=stop_database),
    "image-store-refused": Fault("database", "one", standin="--refuse-store 3"),
    "upload-rejected": Fault("webapi", "one", webapi={"fail": [{"path": "/api/cstore", "kind": "500", "times": 1}]}),
    "untrusted-certificate": Fault("container", "all", prepare=foreign_trust_anchor),
    # On the web-API route, where the window shows Stop (it hides it on the no-access screen of the other routes).
    "stop": Fault("webapi", None, webapi=SLOW_UPLOADS, after_objects=3, action=click_stop),
    "cache-full": Fault("container", "some", prepare=small_cache),
    # Passed over by the folder walk: the run ends by itself and delivers every object as without it.
    "fifo": Fault("container", None, prepare=fifo_among_samples),
}


class SkipRun(Exception):
    pass


class Run:
    def __init__(self, args):
        self.args = args
        self.fault_case = FAULTS.get(args.fault)
        self.route = self.fault_case.route if self.fault_case else args.route
        self.work = os.path.abspath(args.work)
        self.archive_dir = os.path.join(self.work, "archive")
        self.root = os.path.join(self.work, "root")
        self.samples = os.path.join(self.work, "samples")
        self.model_file = os.path.join(self.work, "ui-model.json")
        self.env = dict(os.environ, VANTOR_ARCHIVE_DIR=self.archive_dir, VANTOR_ARCHIVE_BUILD=args.build,
                        TEST_KOVA_ROOT_DIR=self.root, VANTOR_ARCHIVE_STANDIN_FAULTS="", VANTOR_ARCHIVE_WEBAPI_FAULTS="")
        # The test command's own X server is not this run's to stop: only the one start() makes is.
        for inherited in ("DISPLAY", "VANTOR_XVFB_PID"):
            self.env.pop(inherited, None)
        if self.fault_case:
            self.env["VANTOR_ARCHIVE_STANDIN_FAULTS"] = self.fault_case.standin
            self.env["VANTOR_ARCHIVE_WEBAPI_FAULTS"] = json.dumps(self.fault_case.webapi)
        self.faults = []
        self.mounted = []
        self.stopped = False
        self.database_stopped = False
        self.closing_text = None
        self.failed_listed = set()

    def fault(self, text):
        self.faults.append(text)
        print(f"FAULT: {text}")

    def archive(self, *arguments):
        done = subprocess.run([os.path.join(REPO, "scripts", "archive"), *arguments], env=self.env,
                              capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            print(f"scripts/archive {' '.join(arguments)} failed:\n{done.stdout}{done.stderr}")
            done.check_returncode()
        return done.stdout

    def start_archive(self):
        """The stand-in archive, started once more when the first start fails (on a loaded machine a part may be
        slow to come up); the second failure ends the run."""
        try:
            return self.archive("start")
        except subprocess.CalledProcessError:
            time.sleep(2)
            return self.archive("start")

    def start(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.count = sample_set.make_sample_set(self.samples)
        # Each selected object file, as Vantor names it, with its SOP instance UID.
        self.selected = {os.path.realpath(os.path.join(self.samples, relative)): sample_set.sop_instance_uid(source)
                         for source, relative in sample_set.sample_sources()}
        print(self.start_archive(), end="")
        self.archive("configure", self.root)
        for line in self.archive("env").splitlines():
            key, _, value = line[len("export "):].partition("=")
            self.env[key] = value.strip("'")
        self.state = vantor_route.read_state(os.path.join(self.archive_dir, "state.env"))
        self.env["VANTOR_PG_DIR"] = self.state["VANTOR_PG_DIR"]
        # A private X server always: the runs click by screen position, so two runs must never share a display.
        lines = subprocess.run([os.path.join(REPO, "scripts", "services", "xvfb"), "start"], env=self.env,
                               check=True, capture_output=True, text=True, timeout=30).stdout
        for line in lines.splitlines():
            key, _, value = line[len("export "):].partition("=")
            self.env[key] = value
        if self.fault_case and self.fault_case.prepare:
            self.fault_case.prepare(self)

    def stop(self):
        try:
            print(self.archive("status"), end="")
            self.archive("stop")
        except subprocess.SubprocessError as error:
            print(f"stopping the stand-in archive: {error}")
        for folder in self.mounted:
            subprocess.run(["umount", folder], timeout=30)
        if self.env.get("VANTOR_XVFB_PID"):
            subprocess.run([os.path.join(REPO, "scripts", "services", "xvfb"), "stop"], env=self.env, timeout=30)

    def log_lines(self):
        try:
            with open(os.path.join(self.root, "log", "vantor.log"), errors="replace") as log:
                return log.read().splitlines()
        except OSError:
            return []

    def main_dialog(self):
        """The main dialog's controls by id, from the dialog layer's model file (empty while it shows none)."""
        try:
            with open(self.model_file) as model:
                dialogs = json.load(model).get("dialogs", [])
        except (OSError, ValueError):
            return {}
        for dialog in dialogs:
            if dialog.get("resource") == 102:
                return {control.get("id"): control for control in dialog.get("controls", [])}
        return {}

    def watch_window(self):
        """Notes the failed paths the window lists while the run goes, and the status text it shows."""
        controls = self.main_dialog()
        status = controls.get(IDS["status"], {}).get("text", "")
        if RUN_STATUS.match(status) or e2e_judge.closing_numbers(status):
            self.failed_listed |= set(controls.get(IDS["failed list"], {}).get("items", []))
        return status

    def click(self, control_id):
        """A real click on an enabled, visible control of the main dialog; False when it shows none."""
        control = self.main_dialog().get(control_id)
        if not control or not control.get("visible") or not control.get("enabled"):
            return False
        left, top, right, bottom = control["rect"]
        subprocess.run(["xdotool", "mousemove", "--sync", "0", "0", "mousemove", "--sync", str((left + right) // 2),
                        str((top + bottom) // 2), "click", "1"], env=self.env, timeout=30, check=False)
        return True

    def import_samples(self):
        arguments = vantor_route.vantor_arguments(self.state, self.route, [os.path.realpath(self.samples)])
        env = dict(self.env, VANTOR_UI_MODEL_FILE=self.model_file)
        command = [self.args.vantor, "--auto", *arguments]
        print("running:", " ".join(command))
        process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        ended_at = None
        fault = self.fault_case
        acted = False
        deadline = time.monotonic() + RUN_SECONDS
        while process.poll() is None and time.monotonic() < deadline:
            status = self.watch_window()
            log = self.log_lines()
            # Started by a URI, Vantor imports only under an AE title that the web API grants.
            if self.route != "database" and any(NO_ACCESS in line for line in log):
                self.fault("Vantor showed the no-access screen: the archive's web API granted no AE title")
                break
            if fault and fault.action and not acted and ended_at is None and \
                    sum("INFO: Importing /" in line for line in log) >= fault.after_objects:
                acted = True
                fault.action(self)
            if ended_at is None and any("DEBUG: Stop Button Clicked" in line for line in log):
                ended_at = time.monotonic()
            if ended_at is not None and time.monotonic() - ended_at >= SETTLE_SECONDS:
                self.closing_text = status
                break
            time.sleep(0.05)
        if fault and fault.action and not acted:
            self.fault(f"the run ended before its fault could be scripted (after {fault.after_objects} objects)")
        self.close(process, ended_at)

    def close(self, process, ended_at):
        if process.poll() is None and ended_at is not None:
            self.click(IDS["exit"])
        try:
            process.wait(timeout=CLOSE_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=30)
            if not self.faults:
                self.fault("vantor did not end " + ("after a click on Exit" if ended_at else
                                                    f"its run within {RUN_SECONDS} s"))
            return
        if process.returncode != 0:
            self.fault(f"vantor ended with exit code {process.returncode}: {process.stderr.read()[-2000:]}")

    def check(self):
        received = archive_contents.received_objects(os.path.join(self.archive_dir, "received"))
        route = {"database": "database", "container": "container", "webapi": "web API"}[self.route]
        delivered, paths = [], {}
        for item in received:
            if item.route != route:
                self.fault(f"an object arrived on the {item.route} route: {item.path}")
                continue
            uid = str(pydicom.dcmread(item.path, stop_before_pixels=True).SOPInstanceUID)
            delivered.append(uid)
            paths[uid] = item.path
        if self.route == "database" and not self.database_stopped:
            # The image server keeps one file per UID: the database tells how often each was registered.
            delivered = self.image_rows()
            for uid in set(paths) - set(delivered):
                self.fault(f"{uid} reached the image server but has no Images row")
        failed = self.failed_listed | e2e_judge.paths_named_in_errors(self.log_lines(), self.selected)
        refused = {path for path in self.selected
                   if refused_by_route(self.route, path, os.path.relpath(path, self.samples))}
        for problem in e2e_judge.judge(self.selected, delivered, failed, self.closing_text, self.stopped,
                                       self.fault_case.expected if self.fault_case else None, refused):
            self.fault(problem)
        # A stopped run shows the selection it could not finish (a folder) in the list; the run listed no failure.
        listed = {path for path in self.failed_listed if path in self.selected or not self.stopped}
        for problem in e2e_judge.unexplained_failures(self.log_lines(), listed):
            self.fault(problem)
        for path, uid in sorted(self.selected.items()):
            if uid in paths:
                for problem in compare(path, paths[uid]):
                    self.fault(f"{os.path.relpath(path, self.samples)}: {problem}")

    def image_rows(self):
        rows = subprocess.run(["psql", "-X", "-q", "-t", "-A", "-h", "127.0.0.1", "-p", self.env["VANTOR_ODBC_PORT"],
                               "-U", self.state["VANTOR_TEST_DB_USER"], "-d", "archive", "-c",
                               "SELECT image_uid FROM Images"],
                              env=dict(self.env, PGPASSFILE=self.state["VANTOR_TEST_PGPASSFILE"]), check=True,
                              capture_output=True, text=True, timeout=60).stdout.split()
        return rows


# Objects of the sample set that a route refuses on any run, each for a reason of its own; every one of them must
# still end listed as failed.
NOT_RECOMPRESSIBLE = {
    "pydicom/liver_1frame.dcm",  # 1-bit pixel data, which the codecs do not decode
    "pydicom/badVR.dcm",  # pixel attributes that do not describe its pixel data
    "pydicom/SC_rgb_small_odd.dcm",  # a 3x3 image whose JPEG 2000 code stream exceeds the room the encoder allows
}
UID_TEXT = re.compile(r"^[0-9]+(\.[0-9]+)*$")


def refused_by_route(route, path, relative):
    """Why the route refuses the object whatever the run's fault, or None."""
    ds = pydicom.dcmread(path, stop_before_pixels=True)
    study = str(ds.get("StudyInstanceUID", ""))
    if route in ("container", "database") and relative in NOT_RECOMPRESSIBLE:
        return "its pixel data cannot be recompressed"
    if route == "database" and not str(ds.get("PatientID", "")).strip():
        return "the image server takes no object without a Patient ID"
    if route in ("database", "webapi") and not study:
        return "no Study Instance UID"
    if route == "webapi" and (not UID_TEXT.match(study) or
                              str(ds.file_meta.get("MediaStorageSOPInstanceUID", "")) != str(ds.SOPInstanceUID)):
        return "the web API refuses a file whose meta and data set name other SOP instances"
    return None


# Elements that describe how the pixel data is encoded, which delivery may change (recompression to JPEG 2000).
ENCODING_ELEMENTS = {
    0x00280004,  # Photometric Interpretation
    0x00280006,  # Planar Configuration
    0x00282110,  # Lossy Image Compression
    0x00282112,  # Lossy Image Compression Ratio
    0x00282114,  # Lossy Image Compression Method
    0x7FE00010,  # Pixel Data
}


def compare(source_path, received_path):
    """What differs between a source object and the archive's copy: elements and pixel data."""
    problems = []
    source = pydicom.dcmread(source_path)
    received = pydicom.dcmread(received_path)
    for element in source:
        tag = int(element.tag)
        # Group lengths are recomputed (or dropped) by any writer; group 0002 is the file's own meta information.
        if tag in ENCODING_ELEMENTS or element.tag.group == 0x0002 or element.tag.element == 0x0000:
            continue
        if element.tag not in received:
            problems.append(f"element {element.tag} ({element.keyword}) lost")
        elif received[element.tag].value != element.value:
            problems.append(f"element {element.tag} ({element.keyword}) changed")
    if "PixelData" in source:
        problem = compare_pixels(source, received)
        if problem:
            problems.append(problem)
    return problems


def compare_pixels(source, received):
    if "PixelData" not in received:
        return "pixel data lost"
    same_syntax = source.file_meta.TransferSyntaxUID == received.file_meta.TransferSyntaxUID
    if same_syntax and source.PixelData == received.PixelData:
        return None
    try:
        if numpy.array_equal(source.pixel_array, received.pixel_array):
            return None
        return "pixel data decodes to other values"
    except Exception as error:  # pydicom cannot decode one of them: the bytes were already found to differ
        return f"pixel data differs and cannot be compared decoded ({error})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--route", choices=vantor_route.ROUTES, default="database")
    parser.add_argument("--fault", choices=sorted(FAULTS))
    parser.add_argument("--vantor", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--skip-reason", default="")
    args = parser.parse_args()
    if args.skip_reason:
        print(f"skipped: {args.skip_reason}")
        return SKIP

    run = Run(args)
    what = f"the {run.route} route" + (f" with the fault \"{args.fault}\"" if args.fault else "")
    try:
        run.start()
        run.import_samples()
        run.check()
    except SkipRun as reason:
        print(f"skipped: {reason}")
        return SKIP
    finally:
        run.stop()
    if run.faults:
        print(f"{len(run.faults)} faults on {what}")
        return 1
    print(f"all {run.count} objects on {what} ended delivered intact or listed as failed, as the run said")
    return 0


if __name__ == "__main__":
    sys.exit(main())
