"""One end-to-end run: a fresh stand-in archive (scripts/archive), the real vantor process started unattended on
one route over a folder of mixed real objects, then every object looked up in the archive and compared with its
source by pydicom.

    e2e_run.py --route database|container --vantor PROGRAM --build BUILD_DIR --work DIR [--skip-reason TEXT]

Exit 0 when every object arrived intact and the run told the truth, 1 on any fault (each one printed), 77 when
skipped.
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

import numpy  # noqa: E402
import pydicom  # noqa: E402

import archive_contents  # noqa: E402
import sample_set  # noqa: E402
import vantor_route  # noqa: E402

warnings.filterwarnings("ignore", module="pydicom")

SKIP = 77
RUN_SECONDS = 300  # the whole import
CLOSE_SECONDS = 20  # a quiet run closes this soon after its last Stop
NO_ACCESS = "does not have access to the Facility mapped to VANTOR AE Title"
CLOSING_TEXT = re.compile(r"Importing (\d+) files Finished\. (\d+) files failed to import")

# Elements that describe how the pixel data is encoded, which delivery may change (recompression to JPEG 2000).
ENCODING_ELEMENTS = {
    0x00280004,  # Photometric Interpretation
    0x00280006,  # Planar Configuration
    0x00282110,  # Lossy Image Compression
    0x00282112,  # Lossy Image Compression Ratio
    0x00282114,  # Lossy Image Compression Method
    0x7FE00010,  # Pixel Data
}


class Run:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        self.archive_dir = os.path.join(self.work, "archive")
        self.root = os.path.join(self.work, "root")
        self.samples = os.path.join(self.work, "samples")
        self.env = dict(os.environ, VANTOR_ARCHIVE_DIR=self.archive_dir, VANTOR_ARCHIVE_BUILD=args.build,
                        TEST_KOVA_ROOT_DIR=self.root)
        self.faults = []
        self.closing_texts = []

    def fault(self, text):
        self.faults.append(text)
        print(f"FAULT: {text}")

    def archive(self, *arguments):
        return subprocess.run([os.path.join(REPO, "scripts", "archive"), *arguments], env=self.env, check=True,
                              capture_output=True, text=True, timeout=120).stdout

    def start(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.count = sample_set.make_sample_set(self.samples)
        print(self.archive("start"), end="")
        self.archive("configure", self.root)
        for line in self.archive("env").splitlines():
            key, _, value = line[len("export "):].partition("=")
            self.env[key] = value.strip("'")
        self.state = vantor_route.read_state(os.path.join(self.archive_dir, "state.env"))
        if not self.env.get("DISPLAY"):
            lines = subprocess.run([os.path.join(REPO, "scripts", "services", "xvfb"), "start"], env=self.env,
                                   check=True, capture_output=True, text=True, timeout=30).stdout
            for line in lines.splitlines():
                key, _, value = line[len("export "):].partition("=")
                self.env[key] = value

    def stop(self):
        try:
            print(self.archive("status"), end="")
            self.archive("stop")
        except subprocess.SubprocessError as error:
            print(f"stopping the stand-in archive: {error}")
        if self.env.get("VANTOR_XVFB_PID"):
            subprocess.run([os.path.join(REPO, "scripts", "services", "xvfb"), "stop"], env=self.env, timeout=30)

    def log_text(self):
        try:
            with open(os.path.join(self.root, "log", "vantor.log"), errors="replace") as log:
                return log.read()
        except OSError:
            return ""

    def watch_closing_text(self, model_file):
        """Notes the dialog's closing text from the dialog layer's model of the open windows."""
        try:
            with open(model_file) as model:
                dialogs = json.load(model).get("dialogs", [])
        except (OSError, ValueError):
            return
        for dialog in dialogs:
            for control in dialog.get("controls", []):
                match = CLOSING_TEXT.search(control.get("text", ""))
                if match and match.group(0) not in self.closing_texts:
                    self.closing_texts.append(match.group(0))

    def import_samples(self):
        arguments = vantor_route.vantor_arguments(self.state, self.args.route, [self.samples])
        model_file = os.path.join(self.work, "ui-model.json")
        env = dict(self.env, VANTOR_UI_MODEL_FILE=model_file)
        command = [self.args.vantor, "--auto", "--quiet", *arguments]
        print("running:", " ".join(command))
        process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        ended_at = None
        deadline = time.monotonic() + RUN_SECONDS
        while process.poll() is None and time.monotonic() < deadline:
            self.watch_closing_text(model_file)
            log = self.log_text()
            # Started by a URI, Vantor imports only under an AE title that the web API grants.
            if self.args.route != "database" and NO_ACCESS in log:
                self.fault("Vantor showed the no-access screen: the archive's web API granted no AE title")
                break
            if ended_at is None and "DEBUG: Stop Button Clicked" in log:
                ended_at = time.monotonic()
                deadline = min(deadline, ended_at + CLOSE_SECONDS)
            time.sleep(0.05)
        if process.poll() is None:
            process.kill()
            process.wait(timeout=30)
            if not self.faults:
                self.fault("vantor did not end by itself " +
                           ("after its run" if ended_at else f"within {RUN_SECONDS} s"))
        elif process.returncode != 0:
            self.fault(f"vantor ended with exit code {process.returncode}: {process.stderr.read()[-2000:]}")

    def check_closing_text(self):
        if not self.closing_texts:
            print("note: the closing text was not seen in the window (the run may have closed first)")
            return
        processed, failed = (int(n) for n in CLOSING_TEXT.match(self.closing_texts[-1]).groups())
        if failed != 0 or processed != self.count:
            self.fault(f"closing text \"{self.closing_texts[-1]}\", expected {self.count} files and 0 failed")

    def check_archive(self):
        received = archive_contents.received_objects(os.path.join(self.archive_dir, "received"))
        route = {"database": "database", "container": "container", "webapi": "web API"}[self.args.route]
        by_uid = {}
        for item in received:
            if item.route != route:
                self.fault(f"an object arrived on the {item.route} route: {item.path}")
                continue
            by_uid[str(pydicom.dcmread(item.path, stop_before_pixels=True).SOPInstanceUID)] = item.path
        sources = sample_set.sample_sources()
        for source, relative in sources:
            uid = sample_set.sop_instance_uid(source)
            if uid not in by_uid:
                self.fault(f"{relative} ({uid}) is not in the archive")
                continue
            for problem in compare(source, by_uid.pop(uid)):
                self.fault(f"{relative}: {problem}")
        for uid, path in by_uid.items():
            self.fault(f"the archive holds an object that was not selected: {uid} ({path})")
        if self.args.route == "database":
            self.check_image_rows([sample_set.sop_instance_uid(source) for source, _ in sources])

    def check_image_rows(self, uids):
        query = "SELECT image_uid FROM Images"
        rows = subprocess.run(["psql", "-X", "-q", "-t", "-A", "-h", "127.0.0.1", "-p", self.env["VANTOR_ODBC_PORT"],
                               "-U", self.state["VANTOR_TEST_DB_USER"], "-d", "archive", "-c", query],
                              env=dict(self.env, PGPASSFILE=self.state["VANTOR_TEST_PGPASSFILE"]), check=True,
                              capture_output=True, text=True, timeout=60).stdout.split()
        missing = set(uids) - set(rows)
        if missing:
            self.fault(f"{len(missing)} objects have no Images row, e.g. {sorted(missing)[0]}")
        if len(rows) != len(set(uids)):
            self.fault(f"{len(rows)} Images rows for {len(set(uids))} objects")


def compare(source_path, received_path):
    """What differs between a source object and the archive's copy: elements and pixel data."""
    problems = []
    source = pydicom.dcmread(source_path)
    received = pydicom.dcmread(received_path)
    for element in source:
        tag = int(element.tag)
        if tag in ENCODING_ELEMENTS or element.tag.group == 0x0002:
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
    parser.add_argument("--route", choices=vantor_route.ROUTES, required=True)
    parser.add_argument("--vantor", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--skip-reason", default="")
    args = parser.parse_args()
    if args.skip_reason:
        print(f"skipped: {args.skip_reason}")
        return SKIP

    run = Run(args)
    try:
        run.start()
        run.import_samples()
        run.check_archive()
    finally:
        run.stop()
    run.check_closing_text()
    if run.faults:
        print(f"{len(run.faults)} faults on the {args.route} route")
        return 1
    print(f"all {run.count} objects arrived intact on the {args.route} route")
    return 0


if __name__ == "__main__":
    sys.exit(main())
