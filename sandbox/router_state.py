#!/usr/bin/python3
"""The sandbox router's state: one JSON file shared by the ndmc stand-in, the RCI stand-in,
the AdGuard Home stand-in and the tests.

The file holds:
  policies    {name: {"mark": hex text, "route4": {"route": [{"destination", "interface"}]}}},
              kept in the shape in which RCI reports them, so the RCI stand-in serves it as is;
  interfaces  {id: {"id": id, "description": text}}, likewise;
  fail        list of ndmc commands (words after -c) that fail; an entry also fails every
              command that begins with it and a blank ("ip policy" fails every policy).
A missing file reads as a router with no policies and one WireGuard interface.

Every other file of the sandbox (call logs, the AdGuard Home pid file, the network description
of topology.sh) lives beside it.

Run as a program it lets a test read and change the router while the service runs:
  router_state.py show | get-mark NAME | set-mark NAME MARK | fail COMMAND...
"""

import contextlib
import fcntl
import json
import os
import sys
import tempfile

DEFAULT_PATH = "/opt/var/sandbox/router.json"
DEFAULT_INTERFACE = "Wireguard0"


def state_path():
    return os.environ.get("PELMORA_SANDBOX_STATE") or DEFAULT_PATH


def state_dir(path=None):
    return os.path.dirname(os.path.abspath(path or state_path()))


def empty_state():
    return {
        "policies": {},
        "interfaces": {
            DEFAULT_INTERFACE: {"id": DEFAULT_INTERFACE, "description": "WireGuard VPN"},
        },
        "fail": [],
    }


def load(path=None):
    path = path or state_path()
    try:
        with open(path, encoding="utf-8") as f:
            state = json.load(f)
    except FileNotFoundError:
        return empty_state()
    for key, value in empty_state().items():
        state.setdefault(key, value)
    return state


def save(state, path=None):
    """Replaces the file in one step, so a reader never sees half of it."""
    path = path or state_path()
    os.makedirs(state_dir(path), exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=state_dir(path), prefix=".router.", suffix=".json")
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(state, f, indent=2, ensure_ascii=False, sort_keys=True)
        f.write("\n")
    os.chmod(tmp, 0o644)
    os.replace(tmp, path)


@contextlib.contextmanager
def update(path=None):
    """Read-modify-write under a lock, so that ndmc and a test never lose each other's change.
    The routing by mark follows every change at once, as the router's own does (routing.py)."""
    path = path or state_path()
    os.makedirs(state_dir(path), exist_ok=True)
    with open(path + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        state = load(path)
        yield state
        save(state, path)
        sync_routing(state, path)


def sync_routing(state, path):
    """A failed sync is written to routing.log only: ndmc's answers must stay as they are."""
    import routing  # noqa: PLC0415 (routing imports this module)

    try:
        routing.sync(state, path)
    except (routing.SyncError, OSError, KeyError, TypeError, ValueError) as error:
        append_log(routing.LOG_FILE, f"sync failed: {error}", path)


def append_log(name, line, path=None):
    """Appends one line to a call log beside the state file (ndmc.log, ...)."""
    directory = state_dir(path)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "a", encoding="utf-8") as f:
        f.write(line + "\n")


def fails(state, command):
    return any(command == entry or command.startswith(entry + " ") for entry in state["fail"])


def main(argv):
    usage = "usage: router_state.py show | get-mark NAME | set-mark NAME MARK | fail COMMAND..."
    if not argv:
        print(usage, file=sys.stderr)
        return 2
    action, args = argv[0], argv[1:]
    if action == "show" and not args:
        json.dump(load(), sys.stdout, indent=2, ensure_ascii=False, sort_keys=True)
        print()
    elif action == "get-mark" and len(args) == 1:
        policy = load()["policies"].get(args[0])
        if policy is None:
            print(f"router_state.py: no policy {args[0]}", file=sys.stderr)
            return 1
        print(policy["mark"])
    elif action == "set-mark" and len(args) == 2:
        with update() as state:
            if args[0] not in state["policies"]:
                print(f"router_state.py: no policy {args[0]}", file=sys.stderr)
                return 1
            state["policies"][args[0]]["mark"] = args[1]
    elif action == "fail" and args:
        with update() as state:
            state["fail"].append(" ".join(args))
    else:
        print(usage, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
