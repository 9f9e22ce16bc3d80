"""Vantor's arguments for importing paths into the stand-in archive (scripts/archive) on one route.

    vantor_route.py STATE_FILE ROUTE PATH...   # prints the arguments, one per line

The database route takes the paths as they are (Vantor reads the database login from its configuration file and
finds the image server in the database). The container and web-API routes take a start URI that names the
archive and one path: kovaimport://<host>:<transfer port>/<path> and vuximport://<host>/<path>, where the host
carries the web-API port after "_": started by a URI, Vantor imports only under an AE title that web API grants.
"""

import os
import sys
import urllib.parse

ROUTES = ("database", "container", "webapi")


def read_state(state_file):
    """The KEY=value lines of the archive's state file (export lines included)."""
    state = {}
    with open(state_file) as lines:
        for line in lines:
            line = line.strip()
            if line.startswith("export "):
                line = line[len("export "):]
            key, sep, value = line.partition("=")
            if sep:
                state[key] = value.strip("'")
    return state


def vantor_arguments(state, route, paths):
    """The start arguments; raises ValueError when the route cannot take the paths."""
    if route not in ROUTES:
        raise ValueError(f"unknown route {route} (one of {', '.join(ROUTES)})")
    if route == "database":
        return list(paths)
    if len(paths) != 1:
        raise ValueError(f"the {route} route takes one file or folder (a start URI names one path)")
    host = "127.0.0.1"
    if state.get("WEBAPI_PORT"):
        host += "_" + state["WEBAPI_PORT"]
    path = urllib.parse.quote(os.path.realpath(paths[0]), safe="")
    if route == "container":
        return [f"kovaimport://{host}:{state['TRANSFER_PORT']}/{path}"]
    if not state.get("WEBAPI_PORT"):
        raise ValueError("the stand-in archive has no web-API server in this build")
    return [f"vuximport://{host}/{path}"]


if __name__ == "__main__":
    try:
        print("\n".join(vantor_arguments(read_state(sys.argv[1]), sys.argv[2], sys.argv[3:])))
    except (ValueError, IndexError, OSError) as error:
        print(f"run: {error}", file=sys.stderr)
        sys.exit(2)
