"""Prints "x y checked" of a visible, enabled control of Vantor's main dialog (resource 102), from the dialog
layer's model of the open dialogs (VANTOR_UI_MODEL_FILE), or nothing while the dialog or the control is not there.
checked is 1 for a ticked check box, else 0.

    click_control.py MODEL_FILE CONTROL_ID
"""

import os
import sys

sys.dont_write_bytecode = True  # the shared helper is imported from the source tree, which stays clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib"))
from click_target import clickable, open_dialogs  # noqa: E402


def control_state(model_file, control_id):
    dialogs = open_dialogs(model_file)
    if not dialogs or dialogs[-1].get("resource") != 102:
        return None
    found = clickable(dialogs[-1], control_id)
    if not found:
        return None
    control, centre = found
    return (*centre, int(bool(control.get("checked"))))


if __name__ == "__main__":
    state = control_state(sys.argv[1], int(sys.argv[2]))
    if state:
        print(*state)
