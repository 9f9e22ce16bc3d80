"""What an operator would click in the top open dialog, from the dialog layer's model of the open dialogs
(VANTOR_UI_MODEL_FILE): Exit in the main dialog (resource 102), OK or Cancel in a message box that shows before or
after it.

    click_target.py MODEL_FILE [--box]   # prints "x y text" (the box's text), or nothing when there is nothing to
                                         # click; --box: only a message box's button, never Exit
"""

import json
import sys


def open_dialogs(model_file):
    """The open dialogs of the model, the top one last; none while the file cannot be read."""
    try:
        with open(model_file) as model:
            return json.load(model).get("dialogs", [])
    except (OSError, ValueError):
        return []


def clickable(dialog, control_id):
    """The visible, enabled control of the dialog with that id and the (x, y) of its centre, or None."""
    for control in dialog.get("controls", []):
        if control.get("id") == control_id and control.get("visible") and control.get("enabled"):
            left, top, right, bottom = control["rect"]
            return control, ((left + right) // 2, (top + bottom) // 2)
    return None


def click_target(model_file, box_only=False):
    """(x, y, text) of the button to click, or None."""
    dialogs = open_dialogs(model_file)
    if not dialogs:
        return None
    top = dialogs[-1]
    if box_only and top.get("resource") == 102:
        return None
    wanted = (2,) if top.get("resource") == 102 else (1, 2)
    text = " ".join(c.get("text", "") for c in top.get("controls", []) if c.get("kind") == "static")
    for want in wanted:
        found = clickable(top, want)
        if found:
            return (*found[1], text.replace("\n", " "))
    return None


if __name__ == "__main__":
    target = click_target(sys.argv[1], "--box" in sys.argv[2:])
    if target:
        print(*target)
