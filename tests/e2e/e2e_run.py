"""One end-to-end run: a fresh stand-in archive (scripts/archive), the real vantor process started unattended on
one route over a folder of mixed real objects, then every object looked up in the archive and compared with its
source by pydicom, and the run's own account (the closing text and the failed list its window shows, its log)
checked against what arrived.

    e2e_run.py --route database|container|webapi --vantor PROGRAM --build BUILD_DIR --work DIR
               [--fault NAME] [--skip-reason TEXT]

A fault (see FAULTS) scripts one failure of the archive, its network or the machine into the run, or a choice an
operator makes by hand ("anonymized": the Anonymize box ticked, and then every object in the web API's file store
must be its source anonymised, with no part of the patient's name left in it). Vantor runs with "--auto" (or, when
boxes are to be ticked, is started without it and Import is clicked after them) in a window of its own, on a
private Xvfb; the window is read through the dialog layer's model file and closed with a real click on Exit (or on
Stop, mid-run, for the "stop" fault). On the web-API route each stored file must also be the object its request
described, as Vantor wrote it.

Exit 0 when every object arrived intact or was listed as failed and the run told the truth, 1 on any fault (each
one printed), 77 when skipped.
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import warnings

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.dont_write_bytecode = True  # the shared helpers are imported from the source tree, which stays clean
sys.path.insert(0, os.path.join(REPO, "scripts", "lib"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import numpy  # noqa: E402
import pydicom  # noqa: E402

import archive_contents  # noqa: E402
import click_target  # noqa: E402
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
IDS = {"import": 1, "exit": 2, "failed list": 1001, "status": 1004, "stop": 1016, "anonymize": 1046}


class Fault:
    """A scripted failure: the route it runs on, the stand-in's options for it, what it does while the run goes,
    and how many selected paths it must leave undelivered. folders: the sample folders that runs of their own
    import at the same moment on the one installation (one run over the whole set when empty)."""

    def __init__(self, route, expected, standin="", webapi=None, after_objects=0, action=None, prepare=None,
                 folders=(), kept=False, ticked=(), as_user=False, check=None):
        self.route = route
        self.expected = expected
        self.standin = standin  # options of kova_archive_standin
        self.webapi = webapi or {}  # the web-API server's "fail" and "delay" settings
        self.after_objects = after_objects  # the action runs once the log names this many objects
        self.action = action
        self.prepare = prepare  # runs after the archive's settings are written, before Vantor starts
        self.folders = folders
        self.kept = kept  # the run must keep an unsent container in its cache
        self.ticked = ticked  # check boxes of the main dialog ticked by hand before a click on Import
        self.as_user = as_user  # Vantor runs as an ordinary user (dropped to from root), whose rights a root lacks
        self.check = check  # what else the run must show, checked after the verdict


def stop_database(run):
    """The database goes down; its data stays, so that what the run registered can be read once it is back."""
    run.database_stopped = True
    run.postgres("pause")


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


def foreign_containers(run):
    """Files at the container names of the coming minutes, as another installation's run or an older one would
    leave them: Vantor must take names of its own beside them and leave them as they are."""
    folder = os.path.join(run.root, "cache", "vantor")
    for made in (os.path.dirname(folder), folder):
        os.makedirs(made, mode=0o700, exist_ok=True)
    now = int(time.time())
    for second in range(now - 5, now + RUN_SECONDS):
        with open(os.path.join(folder, f"vantor{second}.kova"), "w") as foreign:
            foreign.write(FOREIGN_BYTES)
    run.foreign_containers = folder


def small_cache_unsent(run):
    small_cache(run)
    foreign_trust_anchor(run)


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


def expect_listed(run, path):
    """A selected path that Vantor cannot read: it must end listed as failed (it can never be delivered)."""
    uid = "listed:" + path
    run.selected[path] = uid
    for window in run.windows:
        if path.startswith(os.path.realpath(window.folder).rstrip("/") + "/"):
            window.selected[path] = uid


def too_deep_tree(base):
    """Folders under base, each name short, until their whole path passes the system's limit, with a file at the
    bottom; made through descriptors, as no path call reaches that far. The first folder that no path call can
    reach, as Vantor names it."""
    limit = os.pathconf("/", "PC_PATH_MAX")
    name = "d" * 200
    os.makedirs(base)
    path, first_too_long = os.path.realpath(base), None
    fd = os.open(base, os.O_RDONLY | os.O_DIRECTORY)
    try:
        while len(path) < limit + 300:
            os.mkdir(name, dir_fd=fd)
            deeper = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = deeper
            path += "/" + name
            if first_too_long is None and len(path) >= limit:
                first_too_long = path
        os.close(os.open("IM1", os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=fd))
    finally:
        os.close(fd)
    return first_too_long


def unreadable_folders(run):
    """Among the objects, a folder Vantor may not read (it runs as an ordinary user) and one whose path is longer
    than the system allows: each is listed as failed with its reason, once, and the walk goes on beside them."""
    locked = os.path.join(os.path.realpath(run.samples), "locked")
    os.makedirs(locked)
    with open(os.path.join(locked, "IM1"), "w") as unread:
        unread.write("never read")
    os.chmod(locked, 0)
    run.cleanups.append(lambda: os.chmod(locked, 0o700))
    expect_listed(run, locked)
    expect_listed(run, too_deep_tree(os.path.join(run.samples, "deep")))
    give_to_ordinary_user(run)


ORDINARY_USER = 65534  # nobody, and its group nogroup


def give_to_ordinary_user(run):
    """Vantor's root folder becomes the ordinary user's, as an installation run by that user would be."""
    if os.geteuid() != 0:
        return
    for parent, folders, files in os.walk(run.root):
        for name in [parent, *(os.path.join(parent, entry) for entry in folders + files)]:
            os.lchown(name, ORDINARY_USER, ORDINARY_USER)


def dicomdir_file_gone(run):
    """A file the DICOMDIR names is gone before the run (the DICOMDIR browser takes the whole DICOMDIR, the file
    with it): it must be listed as failed, not dropped unseen."""
    gone = sorted(run.windows[0].selected)[0]
    os.remove(gone)
    expect_listed(run, gone)


KILLED_RUN_FRAMES = 16  # of 1024 x 1024 noise: seconds of recompression on every core


def killed_run_objects(folder):
    """Objects of the run that is killed, not part of the judged selection (UIDs of their own): six small ones
    first, then three large ones, each seconds of recompression; in that order in a file list."""
    os.makedirs(folder)
    source = pydicom.dcmread(os.path.join(sample_set.PYDICOM_FILES, "CT_small.dcm"))
    paths = []
    for number in range(9):
        ds = source.copy()
        ds.SOPInstanceUID = pydicom.uid.generate_uid()
        ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
        if number >= 6:
            ds.Rows = ds.Columns = 1024
            ds.NumberOfFrames = KILLED_RUN_FRAMES
            ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
            noise = numpy.random.default_rng(number).integers(0, 65535, (KILLED_RUN_FRAMES, 1024, 1024),
                                                               dtype=numpy.uint16)
            ds.PixelData = noise.tobytes()
        path = os.path.join(folder, f"IM{number}")
        ds.save_as(path, write_like_original=False)
        paths.append(path)
    listing = os.path.join(folder, "..", "killed-run.fti")
    with open(listing, "w") as lines:
        lines.write("".join(path + "\n" for path in paths))
    return listing


def caught_mid_container(cache):
    """The containers with whole entries and the temporary files of a run, when it has both at once."""
    # The run is going while this looks: a file or work folder listed may be gone a moment later.
    try:
        names = os.listdir(cache)
        containers = [os.path.join(cache, name) for name in names if name.endswith(".kova") and
                      os.path.getsize(os.path.join(cache, name)) > 273]
        temporary = [os.path.join(cache, name, entry) for name in names if name.startswith("work-")
                     for entry in os.listdir(os.path.join(cache, name)) if entry.endswith(".tmp")]
    except OSError:
        return None
    temporary += [os.path.join(cache, name) for name in names if name.endswith(".tmp")]
    return (containers, temporary) if containers and temporary else None


def killed_run(run):
    """A first run on the same installation, killed (SIGKILL) while its container holds whole entries and an
    object's pixel data is being recompressed: the judged run that starts next must keep that container as
    ".unsent", whole, remove the dead run's temporary files, and say so in its log."""
    listing = killed_run_objects(os.path.join(run.work, "killed-run"))
    state = run.state
    uri = f"kovaimport://url@127.0.0.1_{state['WEBAPI_PORT']}:{state['TRANSFER_PORT']}/"
    env = dict(run.windows[0].env, VANTOR_UI_MODEL_FILE=os.path.join(run.work, "ui-model-killed.json"))
    process = subprocess.Popen([run.args.vantor, "--auto", "--filelist", listing, uri], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    cache = os.path.join(run.root, "cache", "vantor")
    deadline = time.monotonic() + RUN_SECONDS
    caught = None
    while caught is None and process.poll() is None and time.monotonic() < deadline:
        if caught_mid_container(cache):
            process.send_signal(signal.SIGSTOP)  # what it holds now is what it leaves
            caught = caught_mid_container(cache)
            if caught is None:
                process.send_signal(signal.SIGCONT)
        time.sleep(0.02)
    process.kill()
    process.wait(timeout=30)
    if caught is None:
        run.fault("the first run was never caught with a container and a temporary file at once")
        return
    run.killed = {"pid": process.pid, "containers": caught[0], "temporary": caught[1]}
    print(f"killed run {process.pid} left {caught[0]} and {len(caught[1])} temporary files")


def killed_run_tidied(run):
    """What the judged run's start made of the killed run's leftovers."""
    killed = getattr(run, "killed", None)
    if not killed:
        return
    lines = run.windows[0].log_lines()
    checker = os.path.join(run.args.build, "tests", "peers", "kova_container_check")
    for container in killed["containers"]:
        kept = container + ".unsent"
        if os.path.exists(container) or not os.path.exists(kept):
            run.fault(f"the killed run's container {container} was not kept as {kept}")
            continue
        done = subprocess.run([checker, kept], capture_output=True, text=True, timeout=120)
        if done.returncode != 0 or " count 0" in done.stdout:
            run.fault(f"the killed run's kept container is not whole or empty: {done.stdout} {done.stderr}")
        said = f"WARN: A run that ended unfinished left the container [{container}]: kept as [{kept}]"
        if not any(said in line for line in lines):
            run.fault(f"the judged run's log does not say what became of {container}")
    for temporary in killed["temporary"]:
        if os.path.exists(temporary):
            run.fault(f"the killed run's temporary file {temporary} is still there")
    for work in {os.path.dirname(path) for path in killed["temporary"]} - {os.path.dirname(killed["containers"][0])}:
        if os.path.exists(work) or not any(f"INFO: Removed the work folder [{work}]" in line for line in lines):
            run.fault(f"the killed run's work folder {work} was not removed, or the log does not say so")


# A fault that acts mid-run slows the archive down, so that the run is still going when the action lands.
SLOW_UPLOADS = {"delay": {"/api/cstore": 0.3}}
SLOW_STORES = "--store-delay-ms 300"

FOREIGN_BYTES = "another run's container"

FAULTS = {
    "receiver-killed": Fault("container", "all", standin="--die-mid-container 65536"),
    "database-stopped": Fault("database", "some", standin=SLOW_STORES, after_objects=3, action=stop_database),
    "image-store-refused": Fault("database", "one", standin="--refuse-store 3"),
    "upload-rejected": Fault("webapi", "one", webapi={"fail": [{"path": "/api/cstore", "kind": "500", "times": 1}]}),
    "untrusted-certificate": Fault("container", "all", prepare=foreign_trust_anchor),
    # On the web-API route, where the window shows Stop (it hides it on the no-access screen of the other routes).
    "stop": Fault("webapi", None, webapi=SLOW_UPLOADS, after_objects=3, action=click_stop),
    "cache-full": Fault("container", "some", prepare=small_cache),
    # Nothing can be sent either: what fitted on the disk stays in the cache, in a container the receiver would take.
    "cache-full-unsent": Fault("container", "all", prepare=small_cache_unsent, kept=True),
    # Two runs started in the same second on one installation, each over a folder of its own.
    "two-runs": Fault("container", None, prepare=foreign_containers, folders=("pydicom", "dicomdir")),
    # Not a failure: the objects are anonymised on their way, and the file store must hold them so.
    "anonymized": Fault("webapi", None, ticked=(IDS["anonymize"],)),
    # Passed over by the folder walk: the run ends by itself and delivers every object as without it.
    "fifo": Fault("container", None, prepare=fifo_among_samples),
}
FAULTS.update({
    # Listed with their reasons, and the walk goes on beside them.
    "unreadable-folders": Fault("container", "some", prepare=unreadable_folders, as_user=True),
    "dicomdir-file-gone": Fault("container", "one", prepare=dicomdir_file_gone, folders=("dicomdir",)),
    # The next run's start keeps what a killed run left, as a container the receiver would take.
    "killed-mid-container": Fault("container", None, prepare=killed_run, check=killed_run_tidied),
})


def damaged_pixels(run):
    """Objects whose pixel data cannot be what their headers say, in a folder of their own that the run imports
    alone (made by the importer tests' fixture maker): a native value 256 bytes short, a value marked as one raw
    JPEG that is none, and a lossless JPEG frame cut short, which only the recompressing route's decoding finds.
    Each must be listed as failed; none may arrive, not even "in its own transfer syntax"."""
    made = os.path.join(run.work, "fixtures")
    subprocess.run([sys.executable, os.path.join(REPO, "tests", "fixtures", "importer", "make_vendor_fixtures.py"),
                    made], check=True, capture_output=True, timeout=120)
    folder = os.path.join(run.samples, "damaged")
    shutil.copytree(os.path.join(made, "damaged"), folder)
    for name in sorted(os.listdir(folder)):
        path = os.path.realpath(os.path.join(folder, name))
        run.selected[path] = sample_set.sop_instance_uid(path)
        for window in run.windows:
            window.selected[path] = run.selected[path]


FAULTS["damaged-pixels"] = Fault("container", "all", prepare=damaged_pixels, folders=("damaged",))


class SkipRun(Exception):
    pass


class Window:
    """One vantor process, on an X server of its own (the runs click by screen position), read through its
    dialog layer's model file: its selection, the failed paths its window lists and its closing text."""

    def __init__(self, run, folder, selected, label):
        self.run = run
        self.folder = folder
        self.selected = selected  # {path: SOP instance UID} of the object files under its folder
        self.label = label
        self.model_file = os.path.join(run.vantor_dir, f"ui-model{label}.json")
        self.env = None
        self.process = None
        self.ended_at = None
        self.closing_text = None
        self.failed_listed = set()
        self.pending = None  # boxes still to tick by hand before a click on Import; None once Import was clicked
        self.last_click = 0.0
        self.unattended = True  # started with "--auto"

    def start_display(self):
        lines = subprocess.run([os.path.join(REPO, "scripts", "services", "xvfb"), "start"], env=self.run.env,
                               check=True, capture_output=True, text=True, timeout=30).stdout
        self.env = dict(self.run.env, VANTOR_UI_MODEL_FILE=self.model_file)
        for line in lines.splitlines():
            key, _, value = line[len("export "):].partition("=")
            self.env[key] = value

    def stop_display(self):
        if self.env and self.env.get("VANTOR_XVFB_PID"):
            subprocess.run([os.path.join(REPO, "scripts", "services", "xvfb"), "stop"], env=self.env, timeout=30)

    def start(self):
        """Runs Vantor over its folder with "--auto", or, when the fault ticks check boxes, without it: the boxes
        are ticked by real clicks, then Import."""
        arguments = vantor_route.vantor_arguments(self.run.state, self.run.route, [os.path.realpath(self.folder)])
        fault = self.run.fault_case
        self.pending = list(fault.ticked) if fault and fault.ticked else None
        self.unattended = self.pending is None
        command = [self.run.args.vantor, *([] if self.pending else ["--auto"]), *arguments]
        if fault and fault.as_user and os.geteuid() == 0:
            command = ["setpriv", f"--reuid={ORDINARY_USER}", f"--regid={ORDINARY_USER}", "--clear-groups", "--",
                       *command]
            self.env["HOME"] = self.run.vantor_dir
        print("running:", " ".join(command))
        self.process = subprocess.Popen(command, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True)

    def log_lines(self, log=None):
        """This process's lines of the shared log (each line begins with the process id); log: the shared log's
        lines when the caller read them already."""
        prefix = "[" + str(self.process.pid).ljust(6) + "]"
        return [line for line in (self.run.log_lines() if log is None else log) if line.startswith(prefix)]

    def main_dialog_model(self):
        """The main dialog as the dialog layer's model file shows it (empty while it shows none)."""
        for dialog in click_target.open_dialogs(self.model_file):
            if dialog.get("resource") == 102:
                return dialog
        return {}

    def main_dialog(self):
        """The main dialog's controls by id."""
        return {control.get("id"): control for control in self.main_dialog_model().get("controls", [])}

    def watch(self, log):
        """Notes the failed paths the window lists while the run goes, and the status text it shows; True once the
        run has ended and its window had the time to show its closing state."""
        if self.pending is not None:
            self.pending = self.tick_then_import(self.pending)
            return False
        controls = self.main_dialog()
        status = controls.get(IDS["status"], {}).get("text", "")
        if RUN_STATUS.match(status) or e2e_judge.closing_numbers(status):
            self.failed_listed |= set(controls.get(IDS["failed list"], {}).get("items", []))
        if self.ended_at is None and any("DEBUG: Stop Button Clicked" in line for line in self.log_lines(log)):
            self.ended_at = time.monotonic()
        if self.ended_at is not None and time.monotonic() - self.ended_at >= SETTLE_SECONDS:
            self.closing_text = status
            return True
        return False

    def click(self, control_id):
        """A real click on an enabled, visible control of the main dialog; False when it shows none."""
        found = click_target.clickable(self.main_dialog_model(), control_id)
        if not found:
            return False
        x, y = found[1]
        subprocess.run(["xdotool", "mousemove", "--sync", "0", "0", "mousemove", "--sync", str(x), str(y), "click",
                        "1"], env=self.env, timeout=30, check=False)
        return True

    def tick_then_import(self, pending):
        """One step of ticking the boxes in pending, each clicked (again after 2 s without effect) until the window
        shows it ticked, then of clicking Import. Returns what is left, None once Import was clicked."""
        if not pending:
            return None if self.click(IDS["import"]) else pending
        control = self.main_dialog().get(pending[0])
        if control and control.get("checked"):
            return pending[1:]
        if time.monotonic() - self.last_click >= 2 and self.click(pending[0]):
            self.last_click = time.monotonic()
        return pending

    def expected_exit_code(self):
        """An unattended run ("--auto") that listed a failed path ends with exit code 3; others with 0."""
        listed = any(e2e_judge.FAILURE_LINE.search(line) for line in self.log_lines())
        return 3 if self.unattended and listed else 0

    def close(self):
        process = self.process
        if process.poll() is None and self.ended_at is not None:
            self.click(IDS["exit"])
        try:
            process.wait(timeout=CLOSE_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=30)
            if not self.run.faults:
                self.run.fault(f"vantor{self.label} did not end " + (
                    "after a click on Exit" if self.ended_at else f"its run within {RUN_SECONDS} s"))
            return
        if process.returncode != self.expected_exit_code():
            self.run.fault(f"vantor{self.label} ended with exit code {process.returncode}: "
                           f"{process.stderr.read()[-2000:]}")


class Run:
    def __init__(self, args):
        self.args = args
        self.fault_case = FAULTS.get(args.fault)
        self.route = self.fault_case.route if self.fault_case else args.route
        self.work = os.path.abspath(args.work)
        self.archive_dir = os.path.join(self.work, "archive")
        # Vantor's root, its objects and its model files; where it runs as an ordinary user, in a folder of their own
        # that user can reach (the build folder may lie where only its owner can).
        self.vantor_dir = self.work
        if self.fault_case and self.fault_case.as_user and os.geteuid() == 0:
            self.vantor_dir = tempfile.mkdtemp(prefix="vantor-e2e-")
            os.chmod(self.vantor_dir, 0o755)
            os.chown(self.vantor_dir, ORDINARY_USER, ORDINARY_USER)
        self.root = os.path.join(self.vantor_dir, "root")
        self.samples = os.path.join(self.vantor_dir, "samples")
        self.cleanups = []
        self.env = dict(os.environ, VANTOR_ARCHIVE_DIR=self.archive_dir, VANTOR_ARCHIVE_BUILD=args.build,
                        TEST_KOVA_ROOT_DIR=self.root, VANTOR_ARCHIVE_STANDIN_FAULTS="", VANTOR_ARCHIVE_WEBAPI_FAULTS="")
        # The test command's own X server is not this run's to stop: only the ones the windows start are.
        for inherited in ("DISPLAY", "VANTOR_XVFB_PID"):
            self.env.pop(inherited, None)
        if self.fault_case:
            self.env["VANTOR_ARCHIVE_STANDIN_FAULTS"] = self.fault_case.standin
            self.env["VANTOR_ARCHIVE_WEBAPI_FAULTS"] = json.dumps(self.fault_case.webapi)
        self.faults = []
        self.mounted = []
        self.windows = []
        self.stopped = False
        self.database_stopped = False
        self.foreign_containers = None

    def fault(self, text):
        self.faults.append(text)
        print(f"FAULT: {text}")

    def postgres(self, command):
        subprocess.run([os.path.join(REPO, "scripts", "services", "postgres"), command], env=self.env, check=True,
                       timeout=120, capture_output=True)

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
        folders = self.fault_case.folders if self.fault_case and self.fault_case.folders else ("",)
        for number, name in enumerate(folders):
            folder = os.path.realpath(os.path.join(self.samples, name))
            chosen = {path: uid for path, uid in self.selected.items() if path.startswith(folder.rstrip("/") + "/")}
            self.windows.append(Window(self, folder, chosen, f" {number + 1}" if len(folders) > 1 else ""))
        print(self.start_archive(), end="")
        self.archive("configure", self.root)
        for line in self.archive("env").splitlines():
            key, _, value = line[len("export "):].partition("=")
            self.env[key] = value.strip("'")
        self.state = vantor_route.read_state(os.path.join(self.archive_dir, "state.env"))
        self.env["VANTOR_PG_DIR"] = self.state["VANTOR_PG_DIR"]
        for window in self.windows:
            window.start_display()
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
        for window in self.windows:
            window.stop_display()
        for cleanup in self.cleanups:
            cleanup()
        if self.vantor_dir != self.work:
            shutil.rmtree(self.vantor_dir, ignore_errors=True)

    def log_lines(self):
        try:
            with open(os.path.join(self.root, "log", "vantor.log"), errors="replace") as log:
                return log.read().splitlines()
        except OSError:
            return []

    def click(self, control_id):
        return self.windows[0].click(control_id)

    def import_samples(self):
        if len(self.windows) > 1:
            # All at once, early in a second: the runs name their containers after the second they start in.
            time.sleep(1.05 - time.time() % 1)
        for window in self.windows:
            window.start()
        fault = self.fault_case
        acted = False
        deadline = time.monotonic() + RUN_SECONDS
        waiting = list(self.windows)
        while waiting and time.monotonic() < deadline:
            log = self.log_lines()
            waiting = [window for window in waiting if window.process.poll() is None and not window.watch(log)]
            # Started by a URI, Vantor imports only under an AE title that the web API grants.
            if self.route != "database" and any(NO_ACCESS in line for line in log):
                self.fault("Vantor showed the no-access screen: the archive's web API granted no AE title")
                break
            if fault and fault.action and not acted and self.windows[0].ended_at is None and \
                    sum("INFO: Importing /" in line for line in log) >= fault.after_objects:
                acted = True
                fault.action(self)
            time.sleep(0.05)
        if fault and fault.action and not acted:
            self.fault(f"the run ended before its fault could be scripted (after {fault.after_objects} objects)")
        for window in self.windows:
            window.close()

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
        if self.route == "database":
            if self.database_stopped:
                self.postgres("resume")
            # The image server keeps one file per UID: the database tells how often each was registered, and an
            # object is delivered only when it is both registered and stored.
            rows = self.image_rows()
            for uid in sorted(set(rows) - set(paths)):
                self.fault(f"{uid} is registered but the image server never received it")
            if not self.database_stopped:
                for uid in sorted(set(paths) - set(rows)):
                    self.fault(f"{uid} reached the image server but has no Images row")
            # A store whose registration was lost with the database leaves an unregistered copy: not delivered.
            delivered = [uid for uid in rows if uid in paths]
        errors_named = e2e_judge.paths_named_in_errors(self.log_lines(), self.selected)
        anonymized = self.fault_case is not None and IDS["anonymize"] in self.fault_case.ticked
        selected = self.selected
        if anonymized:
            # New UIDs: each object is known by what the anonymiser leaves as it was.
            failed = set().union(*(window.failed_listed for window in self.windows)) | errors_named
            selected, delivered, paths = anonymized_identities(self.selected, paths, failed)
        chosen = set(selected.values())
        for uid in sorted(set(delivered) - chosen):
            self.fault(f"the archive holds an object that was not selected: {uid}")
        for window in self.windows:
            failed = window.failed_listed | (errors_named & set(window.selected))
            mine = {selected[path] for path in window.selected if path in selected}
            refused = {path for path in window.selected
                       if refused_by_route(self.route, path, os.path.relpath(path, self.samples))}
            window_selected = {path: selected[path] for path in window.selected if path in selected}
            for problem in e2e_judge.judge(window_selected, [uid for uid in delivered if uid in mine], failed,
                                           window.closing_text, self.stopped,
                                           self.fault_case.expected if self.fault_case else None, refused):
                self.fault(f"vantor{window.label}: {problem}" if window.label else problem)
            # A stopped run shows the selection it could not finish (a folder) in the list; the run listed no failure.
            listed = {path for path in window.failed_listed if path in window.selected or not self.stopped}
            lines = window.log_lines()
            for problem in e2e_judge.unexplained_failures(lines, listed):
                self.fault(f"vantor{window.label}: {problem}" if window.label else problem)
            if window.selected and window.closing_text is not None:
                for problem in e2e_judge.summary_faults(lines, window.closing_text):
                    self.fault(f"vantor{window.label}: {problem}" if window.label else problem)
        uploads = uploaded_data_sets(os.path.join(self.archive_dir, "webapi", "requests.jsonl"))
        for path, uid in sorted(selected.items()):
            if uid in paths:
                problems = compare_anonymized(path, paths[uid]) if anonymized else compare(path, paths[uid])
                if self.route == "webapi":
                    problems += compare_with_upload(paths[uid], uploads)
                for problem in problems:
                    self.fault(f"{os.path.relpath(path, self.samples)}: {problem}")
        self.check_cache(set(delivered))
        self.check_modes()
        if self.fault_case and self.fault_case.check:
            self.fault_case.check(self)
        if len(self.windows) > 1:
            self.check_own_containers()

    def check_own_containers(self):
        """Runs side by side each took a container name of its own."""
        taken = re.compile(r"INFO: \[.*\] is taken; the container is \[(.*)\]")
        names = [{match.group(1) for match in map(taken.search, window.log_lines()) if match}
                 for window in self.windows]
        print("containers of the runs:", names)
        if any(not ours for ours in names):
            self.fault("a run did not take a name of its own beside another run's container")
        if set.intersection(*names):
            self.fault(f"runs shared a container: {sorted(set.intersection(*names))}")

    def check_cache(self, delivered):
        """The containers Vantor kept unsent are whole (read back by the independent container reader) and hold
        only objects that did not arrive; the files of other runs are as they were."""
        if self.foreign_containers:
            names = [name for name in sorted(os.listdir(self.foreign_containers))
                     if re.fullmatch(r"vantor\d+\.kova", name)]
            for name in names:
                with open(os.path.join(self.foreign_containers, name)) as foreign:
                    if foreign.read() != FOREIGN_BYTES:
                        self.fault(f"another run's container {name} was changed")
            expected = RUN_SECONDS + 5
            found = len(names)
            if found != expected:
                self.fault(f"{expected - found} containers of other runs were deleted or moved")
        kept = []
        for parent, _, files in os.walk(os.path.join(self.root, "cache")):
            kept += [os.path.join(parent, name) for name in files if name.endswith(".unsent")]
        if self.fault_case and self.fault_case.kept and not kept:
            self.fault("no unsent container was kept in the cache")
        if not kept:
            return
        reader = os.path.join(self.args.build, "tests", "peers", "kova_container_check")
        done = subprocess.run([reader, *sorted(kept)], capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            self.fault(f"a kept container is not whole: {done.stdout.strip()} {done.stderr.strip()}")
        for line in done.stdout.splitlines():
            if " " not in line and line in delivered:
                self.fault(f"{line} arrived and is still held in a kept container")
        print(f"kept containers read back whole: {done.stdout.count(' count ')}")

    def check_modes(self):
        """What Vantor writes (its log, naming Patient IDs, and everything under its cache) is its user's alone."""
        for top in ("log", "cache"):
            for parent, folders, files in os.walk(os.path.join(self.root, top)):
                for name in [parent, *(os.path.join(parent, entry) for entry in files)]:
                    mode = os.lstat(name).st_mode
                    if mode & 0o077 and not (name in self.mounted or (self.foreign_containers and
                                                                      name.startswith(self.foreign_containers + "/"))):
                        self.fault(f"{os.path.relpath(name, self.root)} can be read by others (mode {mode & 0o777:o})")

    def image_rows(self):
        rows = subprocess.run(["psql", "-X", "-q", "-t", "-A", "-h", "127.0.0.1", "-p", self.env["VANTOR_ODBC_PORT"],
                               "-U", self.state["VANTOR_TEST_DB_USER"], "-d", "archive", "-c",
                               "SELECT image_uid FROM Images"],
                              env=dict(self.env, PGPASSFILE=self.state["VANTOR_TEST_PGPASSFILE"]), check=True,
                              capture_output=True, text=True, timeout=60).stdout.split()
        return rows


# Objects of the sample set that a route refuses on any run, each for a reason of its own; every one of them must
# still end listed as failed.
UID_TEXT = re.compile(r"^[0-9]+(\.[0-9]+)*$")
# Objects of the sample set whose pixel data cannot be what their headers say: no route delivers them.
DAMAGED_PIXELS = {
    "pydicom/JPEG2000-embedded-sequence-delimiter.dcm",  # its code stream's size was overwritten by test bytes
}


def refused_by_route(route, path, relative):
    """Why the route refuses the object whatever the run's fault, or None."""
    if not os.path.isfile(path):
        return None  # a path the run cannot read: the fault's own
    ds = pydicom.dcmread(path, stop_before_pixels=True)
    study = str(ds.get("StudyInstanceUID", ""))
    if relative in DAMAGED_PIXELS:
        return "its pixel data cannot be what its header says"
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


def anonymized_identity(ds):
    """What the anonymiser leaves of an object's identity: SOP class, instance and series numbers, pixel data and
    transfer syntax."""
    pixels = hashlib.sha1(bytes(ds.get("PixelData", b"") or b"")).hexdigest()
    return "|".join([str(ds.get("SOPClassUID", "")), str(ds.get("InstanceNumber", "")),
                     str(ds.get("SeriesNumber", "")), pixels, str(ds.file_meta.get("TransferSyntaxUID", ""))])


def anonymized_identities(selected, received_paths, failed):
    """The selection, what arrived and the received files, each keyed by anonymised identity. Objects that the
    anonymiser leaves alike (copies that differed only in removed elements) are told apart by a running number,
    given first to those that were not listed as failed."""
    groups = {}
    for path in sorted(selected):
        groups.setdefault(anonymized_identity(pydicom.dcmread(path)), []).append(path)
    keyed = {}
    for identity, group in groups.items():
        for number, path in enumerate(sorted(group, key=lambda p: (p in failed, p))):
            keyed[path] = f"{identity}#{number}"
    delivered, paths, seen = [], {}, {}
    for received in received_paths.values():
        identity = anonymized_identity(pydicom.dcmread(received))
        key = f"{identity}#{seen.get(identity, 0)}"
        seen[identity] = seen.get(identity, 0) + 1
        delivered.append(key)
        paths[key] = received
    return keyed, delivered, paths


def compare_anonymized(source_path, received_path):
    """What shows that the received object is not the source anonymised: the Patient's Name and ID not the
    pseudonym (MD5 of the ID), a part of the original name anywhere in the file's bytes, UIDs kept, the file meta
    naming another instance, other pixel data."""
    problems = []
    source = pydicom.dcmread(source_path)
    received = pydicom.dcmread(received_path)
    if str(source.get("PatientID", "")):
        pseudonym = hashlib.md5(str(source.PatientID).encode()).hexdigest()
        if str(received.get("PatientID", "")) != pseudonym or \
                ("PatientName" in source and str(received.get("PatientName", "")) != pseudonym):
            problems.append("Patient's Name and ID are not the pseudonym of the Patient ID")
    elif str(received.get("PatientName", "")).strip():
        problems.append("Patient's Name kept although there is no Patient ID to make a pseudonym of")
    with open(received_path, "rb") as stored:
        content = stored.read()
    for part in re.split(r"[\^ =]+", str(source.get("PatientName", ""))):
        if len(part) >= 3 and part.encode() in content:
            problems.append(f"the original name \"{part}\" is in the stored file")
    for keyword in ("SOPInstanceUID", "StudyInstanceUID", "SeriesInstanceUID"):
        if keyword in source and str(received.get(keyword, "")) == str(source[keyword].value):
            problems.append(f"{keyword} kept")
    if str(received.file_meta.get("MediaStorageSOPInstanceUID", "")) != str(received.get("SOPInstanceUID", "")):
        problems.append("the file meta names another SOP instance")
    if source.get("PixelData") != received.get("PixelData"):
        problems.append("pixel data changed")
    return problems


def uploaded_data_sets(record_path):
    """The data sets of the C-STORE requests the web API accepted, by SOP instance UID."""
    uploads = {}
    try:
        with open(record_path) as record:
            for line in record:
                entry = json.loads(line)
                if entry.get("path") != "/api/cstore" or entry.get("verdict") != "cstore":
                    continue
                data_set = json.loads(entry["body"])["pacs"]["body"]["file_format"]["data_set"]
                uploads[data_set.get("0008,0018")] = data_set
    except (OSError, ValueError, KeyError):
        pass
    return uploads


def compare_with_upload(received_path, uploads):
    """The stored file must be the object the request described: the same instance and patient, written by
    Vantor under the AE title the web API granted."""
    received = pydicom.dcmread(received_path, stop_before_pixels=True)
    described = uploads.get(str(received.SOPInstanceUID))
    if described is None:
        return ["no accepted request describes the stored file"]
    problems = []
    for tag, keyword in (("0010,0010", "PatientName"), ("0010,0020", "PatientID")):
        if keyword in received and described.get(tag, "").strip() != str(received.get(keyword, "")).strip():
            problems.append(f"{keyword} of the stored file is not the one the request described")
    if received.file_meta.get("SourceApplicationEntityTitle", "").strip() != "VANTOR":
        problems.append("the stored file is not the object Vantor prepared (its meta names no VANTOR source)")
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
