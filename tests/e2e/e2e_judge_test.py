"""The end-to-end verdict catches what a run can get wrong: a lost object, a duplicate, an object both delivered
and failed, and a closing text that does not match what arrived."""

import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from e2e_judge import judge, paths_named_in_errors, summary_faults, unexplained_failures  # noqa: E402

SELECTED = {"/s/a.dcm": "1.1", "/s/b.dcm": "1.2", "/s/c.dcm": "1.3"}


def closing(processed, failed):
    return f"Importing {processed} files Finished. {failed} files failed to import"


class JudgeTest(unittest.TestCase):
    def test_runs(self):
        cases = [
            # (what, delivered, failed, closing text, stopped, expected failures, fault texts expected)
            ("all delivered", ["1.1", "1.2", "1.3"], [], closing(3, 0), False, None, []),
            ("one failed and listed", ["1.1", "1.3"], ["/s/b.dcm"], closing(3, 1), False, "one", []),
            ("lost: neither delivered nor listed", ["1.1", "1.3"], [], closing(3, 0), False, None,
             ["/s/b.dcm was neither", "does not tell the truth", "1 of 3 paths"]),
            ("both delivered and listed", ["1.1", "1.2", "1.3"], ["/s/a.dcm"], closing(3, 1), False, None,
             ["/s/a.dcm was delivered and is listed", "does not tell the truth"]),
            ("duplicate", ["1.1", "1.2", "1.3", "1.2"], [], closing(3, 0), False, None, ["1.2 arrived 2 times"]),
            ("unasked object", ["1.1", "1.2", "1.3", "9.9"], [], closing(3, 0), False, None,
             ["not selected: 9.9"]),
            ("failure told as success", ["1.1"], ["/s/b.dcm", "/s/c.dcm"], closing(3, 0), False, "some",
             ["does not tell the truth"]),
            ("wrong processed count", ["1.1", "1.2", "1.3"], [], closing(2, 0), False, None,
             ["does not tell the truth"]),
            ("no closing text", ["1.1", "1.2", "1.3"], [], "3 Files/Folders Selected for Import", False, None,
             ["without a closing text"]),
            ("listed path that was not selected", ["1.1", "1.2", "1.3"], ["/s"], closing(3, 0), False, None,
             ["not a selected object: /s"]),
            ("scripted fault that did not happen", ["1.1", "1.2", "1.3"], [], closing(3, 0), False, "one",
             ["0 of 3 paths"]),
            ("all failed as expected", [], list(SELECTED), closing(3, 3), False, "all", []),
            ("stopped: paths left undone", ["1.1"], [], "Importing Stopped", True, None, []),
            ("stopped, yet claims to have finished", ["1.1"], [], closing(3, 0), True, None,
             ["a stopped run shows the closing text"]),
            ("stopped: still never both", ["1.1"], ["/s/a.dcm"], "Importing Stopped", True, None,
             ["delivered and is listed"]),
        ]
        for what, delivered, failed, text, stopped, expected, wanted in cases:
            with self.subTest(what):
                faults = judge(SELECTED, delivered, failed, text, stopped, expected)
                self.assertEqual(len(faults), len(wanted), faults)
                for fault, part in zip(faults, wanted):
                    self.assertIn(part, fault)

    def test_error_lines_name_whole_paths_only(self):
        lines = ["[1][1][t] ERROR: Exception: [Failed to Prepare DicomFile [/s/MR/4467]]",
                 "[1][1][t] INFO: Importing /s/MR/4528 ",
                 "[1][1][t] ERROR: Failed to add dicomfile to kovafile [/s/MR/44670]"]
        self.assertEqual(paths_named_in_errors(lines, ["/s/MR/4467", "/s/MR/4528", "/s/MR/446"]), {"/s/MR/4467"})

    def test_every_listed_path_has_one_line_that_says_why(self):
        lines = ["[1][1][t] ERROR: Failed to import [/s/a.dcm]: it has no Patient ID",
                 "[1][1][t] ERROR: Failed to import [/s/b.dcm]: the web API refused it",
                 "[1][1][t] ERROR: Failed to import [/s/b.dcm]: the web API refused it",
                 "[1][1][t] ERROR: Failed to import [/s/c.dcm]: "]
        faults = unexplained_failures(lines, ["/s/a.dcm", "/s/b.dcm", "/s/c.dcm"])
        self.assertEqual(len(faults), 2, faults)
        self.assertIn("/s/b.dcm is listed as failed with 2", faults[0])
        self.assertIn("/s/c.dcm is listed as failed with 0", faults[1])


    def test_summary(self):
        failure = "[1][1][t] ERROR: Failed to import [/s/b.dcm]: the web API refused it"
        good = [failure, "[1][1][t] INFO: Run summary: 2 of 3 files imported, 1 failed",
                "[1][1][t] INFO: Failed: /s/b.dcm: the web API refused it", "[1][1][t] INFO: End of run summary"]
        cases = [
            # (what, log lines, closing text, faults expected)
            ("true", good, closing(3, 1), 0),
            ("none", [failure], closing(3, 1), 1),
            ("twice", good + good[1:], closing(3, 1), 1),
            ("counts do not add up", [failure, good[1].replace("2 of 3", "1 of 3")] + good[2:], closing(3, 1), 1),
            ("a failed path left out", good[:2] + good[3:], closing(3, 1), 1),
            ("closing text says otherwise", good, closing(3, 0), 1),
        ]
        for what, lines, text, expected in cases:
            with self.subTest(what):
                self.assertEqual(len(summary_faults(lines, text)), expected, summary_faults(lines, text))


if __name__ == "__main__":
    unittest.main()
