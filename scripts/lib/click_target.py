"""What an operator would click in the top open dialog, from the dialog layer's model of the open dialogs
(VANTOR_UI_MODEL_FILE): Exit in the main dialog (resource 102), OK or Cancel in a message box that shows before or
after it.

    click_target.py MODEL_FILE [--box]   # prints "x y text" (the box's text), or nothing when there is nothing to
                                         # click; --box: only a message box's button, never Exit
"""

import json
import sys


def click_target(model_file, box_only=False):
    """(x, y, text) of the button to click, or None."""
    try:
        with open(model_file) as model:
            dialogs = json.load(model).get("dialogs", [])
    except (OSError, ValueError):
        return None
    if not dialogs:
        return None
    top = dialogs[-1]
    if box_only and top.get("resource") == 102:
        return None
    wanted = (2,) if top.get("resource") == 102 else (1, 2)
    text = " ".join(c.get("text", "") for c in top.get("controls", []) if c.get("kind") == "static")
    for want in wanted:
        for control in top.get("controls", []):
            if control.get("id") == want and control.get("visible") and control.get("enabled"):
                left, top_, right, bottom = control["rect"]
                return (left + right) // 2, (top_ + bottom) // 2, text.replace("\n", " ")
    return None


if __name__ == "__main__":
    target = click_target(sys.argv[1], "--box" in sys.argv[2:])
    if target:
        print(*target)
