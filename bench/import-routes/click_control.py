"""Prints "x y checked" of a visible, enabled control of Vantor's main dialog (resource 102), from the dialog
layer's model of the open dialogs (VANTOR_UI_MODEL_FILE), or nothing while the dialog or the control is not there.
checked is 1 for a ticked check box, else 0.

    click_control.py MODEL_FILE CONTROL_ID
"""

import json
import sys


def control_state(model_file, control_id):
    try:
        with open(model_file) as model:
            dialogs = json.load(model).get("dialogs", [])
    except (OSError, ValueError):
        return None
    if not dialogs or dialogs[-1].get("resource") != 102:
        return None
    for control in dialogs[-1].get("controls", []):
        if control.get("id") == control_id and control.get("visible") and control.get("enabled"):
            left, top, right, bottom = control["rect"]
            return (left + right) // 2, (top + bottom) // 2, int(bool(control.get("checked")))
    return None


if __name__ == "__main__":
    state = control_state(sys.argv[1], int(sys.argv[2]))
    if state:
        print(*state)
