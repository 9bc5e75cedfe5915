#!/usr/bin/python3
"""The sandbox router's routing by mark: what the router OS does with a policy's mark.

For every policy of the router state (router_state.py) whose mark is a hexadecimal number
other than 0 and whose default route ("route4", destination 0.0.0.0/0) names an interface of
the sandbox network, both families get
    ip rule add fwmark 0xMARK lookup TABLE pref TABLE
and TABLE holds one default route through that interface's link. Policies are numbered in
the order of their names from FIRST_TABLE up. Everything else follows the main table, whose
default route leaves through "wan". A rule in front of them all,
    ip rule add lookup main suppress_prefixlength 0 pref MAIN_FIRST
lets the main table decide for every destination that it knows by more than its default
route (the LAN, the links), so that the answers of a marked connection find their way back
to the client.

The interfaces of the sandbox network (the router's interface id -> the device of the link,
the next hops) are in network.json beside the state file, written by topology.sh. Without it
there is no sandbox network and sync does nothing.

sync() rebuilds the rules and tables from scratch; clear() removes them. router_state.update() calls it after every
change of the state, so the routing follows the marks as the router's own does; run as a
program (`routing.py sync`, `routing.py clear`) it does the same by hand. Each run is written
to routing.log beside the state file.
"""

import json
import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import router_state  # noqa: E402

MAIN_FIRST = 900
FIRST_TABLE = 1000
LAST_TABLE = 1999
NETWORK_FILE = "network.json"
LOG_FILE = "routing.log"


class SyncError(Exception):
    pass


def load_network(state_file=None):
    """The sandbox network description, or None when the sandbox has no network."""
    path = os.path.join(router_state.state_dir(state_file), NETWORK_FILE)
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return None


def ip_program():
    # The service may run ndmc with a PATH that lacks the sbin directories.
    found = shutil.which("ip") or shutil.which("ip", path="/usr/sbin:/sbin")
    if not found:
        raise SyncError("no ip program")
    return found


def run_ip(args, log):
    command = [ip_program(), *args]
    result = subprocess.run(command, capture_output=True, text=True, check=False)
    log.append(" ".join(command[1:]) + ("" if result.returncode == 0 else " -> " + result.stderr.strip()))
    if result.returncode != 0:
        raise SyncError(f"ip {' '.join(args)}: {result.stderr.strip()}")
    return result.stdout


def policy_mark(policy):
    """The mark as a number, or None when it is missing, malformed or 0."""
    text = policy.get("mark") if isinstance(policy, dict) else None
    if not isinstance(text, str):
        return None
    text = text.strip().lower().removeprefix("0x")
    try:
        mark = int(text, 16)
    except ValueError:
        return None
    return mark if 0 < mark <= 0xFFFFFFFF else None


def policy_interface(policy):
    """The interface id of the policy's IPv4 default route, or None."""
    routes = ((policy.get("route4") or {}).get("route") or []) if isinstance(policy, dict) else []
    for route in routes:
        if isinstance(route, dict) and route.get("destination") == "0.0.0.0/0":
            return route.get("interface")
    return None


def wanted_routes(state, network):
    """[(table, mark, link)] for the policies that route through a link of the sandbox."""
    links = network.get("links", {})
    wanted = []
    table = FIRST_TABLE
    for name in sorted(state.get("policies", {})):
        policy = state["policies"][name]
        mark, link = policy_mark(policy), links.get(policy_interface(policy))
        if mark is not None and link is not None and table <= LAST_TABLE:
            wanted.append((table, mark, link))
            table += 1
    return wanted


def ours(priority):
    return priority == MAIN_FIRST or FIRST_TABLE <= priority <= LAST_TABLE


def clear_family(family, log):
    for rule in json.loads(run_ip([family, "-j", "rule", "show"], log) or "[]"):
        if ours(rule.get("priority", -1)):
            run_ip([family, "rule", "del", "pref", str(rule["priority"])], log)
    tables = set()
    for route in json.loads(run_ip([family, "-j", "route", "show", "table", "all"], log) or "[]"):
        if str(route.get("table", "")).isdigit() and ours(int(route["table"])):
            tables.add(int(route["table"]))
    for table in sorted(tables):
        run_ip([family, "route", "flush", "table", str(table)], log)


def sync(state=None, state_file=None):
    """Makes the rules and tables match the state; returns False when the sandbox has no
    network. Raises SyncError when an ip command fails."""
    network = load_network(state_file)
    if network is None:
        return False
    if state is None:
        state = router_state.load(state_file)
    log = []
    try:
        for family, gateway in (("-4", "gateway4"), ("-6", "gateway6")):
            clear_family(family, log)
            run_ip([family, "rule", "add", "lookup", "main", "suppress_prefixlength", "0",
                    "pref", str(MAIN_FIRST)], log)
            for table, mark, link in wanted_routes(state, network):
                run_ip([family, "route", "replace", "default", "via", link[gateway],
                        "dev", link["device"], "table", str(table)], log)
                run_ip([family, "rule", "add", "fwmark", hex(mark), "lookup", str(table),
                        "pref", str(table)], log)
    finally:
        router_state.append_log(LOG_FILE, "sync: " + "; ".join(log), state_file)
    return True


def clear(state_file=None):
    """Removes every rule and table that sync makes, with or without a sandbox network."""
    log = []
    try:
        for family in ("-4", "-6"):
            clear_family(family, log)
    finally:
        router_state.append_log(LOG_FILE, "clear: " + "; ".join(log), state_file)


def main(argv):
    if argv not in (["sync"], ["clear"]):
        print("usage: routing.py sync | clear", file=sys.stderr)
        return 2
    try:
        sync() if argv == ["sync"] else clear()
    except SyncError as error:
        print(f"routing.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
