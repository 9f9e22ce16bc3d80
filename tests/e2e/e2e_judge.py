"""The verdict on one end-to-end run: every selected path ends either delivered (found in the archive) or listed as
failed by Vantor, never both and never neither; no object arrives twice or unasked; and the closing text the window
shows tells the truth about both. Pure functions over what the run left, so that they can be tested alone.
"""

import re
from collections import Counter

CLOSING_TEXT = re.compile(r"Importing (\d+) files Finished\. (\d+) files failed to import")

# How many selected paths a scripted fault must leave undelivered, for the run to show that the fault happened.
EXPECTED_FAILURES = {
    None: lambda failed, selected: failed == 0,
    "one": lambda failed, selected: failed == 1,
    "some": lambda failed, selected: failed >= 1,
    "all": lambda failed, selected: failed == selected,
}


def closing_numbers(text):
    """(processed, failed) of a closing text, or None when the text is not one."""
    match = CLOSING_TEXT.search(text or "")
    return (int(match.group(1)), int(match.group(2))) if match else None


def judge(selected, delivered, failed, closing_text, stopped=False, expected_failures=None, refused=frozenset()):
    """The faults of a run, as texts (none: the run told the truth).

    selected: {path: SOP instance UID} of every object file the run was given;
    delivered: the SOP instance UIDs the archive holds, one per copy it received;
    failed: the paths Vantor listed as failed;
    closing_text: the status text the window showed when the run had ended (None when none was seen);
    stopped: the operator pressed Stop mid-run: paths not yet taken may end neither delivered nor failed, and the
             window must not claim a finished run;
    expected_failures: None, "one", "some" or "all": how many paths the run's scripted fault leaves undelivered.
    refused: paths whose objects this route refuses whatever the fault (they must still be listed as failed); they
             do not count towards expected_failures.
    """
    faults = []
    copies = Counter(delivered)
    selected_uids = set(selected.values())
    for uid, count in sorted(copies.items()):
        if uid not in selected_uids:
            faults.append(f"the archive holds an object that was not selected: {uid}")
        elif count > 1:
            faults.append(f"{uid} arrived {count} times")
    failed = set(failed)
    for path in sorted(failed - set(selected)):
        # A stopped run lists the selection it could not finish (a folder) as failed.
        holds_selected = any(chosen.startswith(path.rstrip("/") + "/") for chosen in selected)
        if not (stopped and holds_selected):
            faults.append(f"listed as failed, but not a selected object: {path}")
    undelivered = 0
    unexpected = []
    for path, uid in sorted(selected.items()):
        is_delivered = uid in copies
        undelivered += not is_delivered
        if not is_delivered and path not in refused:
            unexpected.append(path)
        if is_delivered and path in failed:
            faults.append(f"{path} was delivered and is listed as failed")
        elif not is_delivered and path not in failed and not stopped:
            faults.append(f"{path} was neither delivered nor listed as failed")
    numbers = closing_numbers(closing_text)
    if stopped:
        if numbers:
            faults.append(f"a stopped run shows the closing text of a finished one: \"{closing_text}\"")
    elif numbers is None:
        faults.append(f"the run ended without a closing text (the window showed \"{closing_text or ''}\")")
    elif numbers != (len(selected), undelivered):
        faults.append(f"the closing text \"{closing_text}\" does not tell the truth: {len(selected)} files were "
                      f"processed and {undelivered} not delivered")
    if not stopped and not EXPECTED_FAILURES[expected_failures](len(unexpected), len(selected) - len(refused)):
        faults.append(f"{len(unexpected)} of {len(selected)} paths were not delivered beyond those the route refuses; "
                      f"the run's fault should leave {expected_failures or 'none'} undelivered: "
                      + ", ".join(unexpected[:10]))
    return faults


def paths_named_in_errors(log_lines, paths):
    """The paths that an ERROR line of the log names."""
    errors = "\n".join(line for line in log_lines if "ERROR" in line)
    # A path counts only whole: "/a/4467" is not named by a line that names "/a/44670".
    return {path for path in paths if re.search(re.escape(path) + r"(?![\w./-])", errors)}


FAILURE_LINE = re.compile(r"ERROR: Failed to import \[(.*?)\]: (.*\S)")


def unexplained_failures(log_lines, failed):
    """Faults for listed paths that do not have exactly one log line naming them with a reason."""
    reasons = Counter()
    for line in log_lines:
        match = FAILURE_LINE.search(line)
        if match:
            reasons[match.group(1)] += 1
    faults = []
    for path in sorted(set(failed)):
        if reasons[path] != 1:
            faults.append(f"{path} is listed as failed with {reasons[path]} log lines that say why (one is due)")
    return faults


SUMMARY_LINE = re.compile(r"INFO: Run summary: (\d+) of (\d+) files imported, (\d+) failed")
SUMMARY_FAILED = re.compile(r"INFO: Failed: (.*?): (.*\S)")


def summary_faults(log_lines, closing_text):
    """Faults of the summary a run ends with in its log: one summary, whose failed paths are exactly those the run
    gave a failure line for, each with its reason, whose counts add up and agree with the closing text."""
    summaries = [i for i, line in enumerate(log_lines) if SUMMARY_LINE.search(line)]
    if len(summaries) != 1:
        return [f"the log holds {len(summaries)} run summaries (one is due)"]
    imported, taken, failed = (int(n) for n in SUMMARY_LINE.search(log_lines[summaries[0]]).groups())
    faults = []
    if imported + failed != taken:
        faults.append(f"the summary's {imported} imported and {failed} failed do not add up to its {taken} files")
    listed = []
    for line in log_lines[summaries[0] + 1:]:
        if "INFO: End of run summary" in line:
            break
        match = SUMMARY_FAILED.search(line)
        if match:
            listed.append(match.group(1))
    reasons = {match.group(1) for match in map(FAILURE_LINE.search, log_lines) if match}
    if len(listed) != failed or set(listed) != reasons:
        faults.append(f"the summary names {len(listed)} failed paths for {failed} failed, and the failure lines "
                      f"name {len(reasons)}")
    numbers = closing_numbers(closing_text)
    if numbers and numbers[1] != failed:
        faults.append(f"the summary says {failed} failed where the closing text says {numbers[1]}")
    return faults
