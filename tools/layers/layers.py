#!/usr/bin/env python3
"""The project's layers: which target may link which.

Reads the target graph CMake writes with --graphviz (configuring the source tree into a scratch folder
when no graph is given), prints the structure drawing, one layer a line from the top down with each
target's links, and fails when a target links one in its own or a higher layer, or when a target of
ours has no layer in the table below.

  layers.py --source DIR [--graph FILE]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

# Lower layers first. A target links only targets of lower layers.
LAYERS = [
    ("records and codecs, no I/O", ["kivrecords", "kivaudio_core", "kivvideo_core", "kivchat_rtf", "Sonadec",
                                    "netsim"]),
    ("wire messages; operating system", ["kivprotocol", "kivbase"]),
    ("transport core, files", ["kivudp_core", "kivchat_records", "kivchat_files", "kivclient_records",
                               "kivupdate_protocol", "kiv_assets", "kivora_login_info", "netsim_cmd"]),
    ("transport for Qt; server plumbing", ["kivudp_qt", "kivserver_core"]),
    ("transport library; server roles on the plumbing", ["KivUDP", "kivserver_login", "kivserver_friends",
                                                         "kivserver_lobby", "kivserver_update", "kivserver_web"]),
    ("runtime without widgets; roles on other roles; the scripted server peer",
     ["kivruntime", "kivpulse", "kivserver_home", "kivserver_chat", "kivserver_room", "kivserver_testing"]),
    ("the shared runtime's document codec; the data role on the room role's registry",
     ["kivdocument", "kivserver_data"]),
    ("shared runtime; the server; updater core", ["Global", "kivserver", "kivupdate_core", "kivskin"]),
    ("engines, plug-in libraries, updater window", ["KivAudio", "KivVideo", "kivemote_core", "kivfriend_cache",
                                                     "kivroomlobby_core", "kivupdate_window"]),
    ("plug-in cores, client", ["kivfriend_core", "kivchat_core", "kivcatch_core", "kivroomlobby_windows", "kivclient",
                               "kivemote_preview", "kivroom_core"]),
    ("plug-in windows on their cores", ["kivroom_windows"]),
    ("plug-ins", ["KivFriend", "KivChat", "KivEmote", "KivCatch", "KivHint", "KivChatRoom", "KivChatRoom_Inside"]),
    ("programs, client test fixtures", ["Kivora", "KivUpdate", "kivora-server", "form_message_sender",
                                        "friend_chat_probe", "room_lobby_room_probe", "room_lobby_game_probe",
                                        "kivclient_testing"]),
]
# Test programs and the test plug-ins sit above everything.
TESTS = re.compile(r"_tests?$|^test_plugin_")

# Links that are not targets of ours: system and outside libraries, the warning flags.
OUTSIDE = re.compile(r"(::|/|^-)|^(dl|m|rt|pthread|kiv_warnings)$")


def graph_of(source, scratch):
    graph = os.path.join(scratch, "targets.dot")
    subprocess.run(["cmake", "-S", source, "-B", os.path.join(scratch, "build"), "-G", "Ninja",
                    "-DKIV_BUILD_BENCH=OFF", "--graphviz=" + graph],
                   check=True, stdout=subprocess.DEVNULL)
    return graph


def read_graph(path):
    text = open(path, encoding="utf-8").read()
    names = dict(re.findall(r'"(node\d+)" \[ label = "([^"]+)"', text))
    links = {}
    for name in names.values():
        links.setdefault(name, set())
    for a, b in re.findall(r'"(node\d+)" -> "(node\d+)"', text):
        links[names[a]].add(names[b])
    return {n: l for n, l in links.items() if not OUTSIDE.search(n) and not TESTS.search(n)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--graph")
    args = parser.parse_args()
    if args.graph:
        links = read_graph(args.graph)
    else:
        with tempfile.TemporaryDirectory(prefix="kiv-layers-") as scratch:
            links = read_graph(graph_of(args.source, scratch))
    layer_of = {t: i for i, (_, targets) in enumerate(LAYERS) for t in targets}

    faults = []
    for target in sorted(links):
        if target not in layer_of:
            faults.append(f"{target}: no layer; add it to the table in tools/layers/layers.py")
    for i in range(len(LAYERS) - 1, -1, -1):
        title, targets = LAYERS[i]
        present = [t for t in targets if t in links]
        if not present:
            continue
        print(f"{i:2} {title}")
        for t in present:
            ours = sorted(l for l in links[t] if not OUTSIDE.search(l))
            print(f"     {t} -> {', '.join(ours) if ours else '(nothing of ours)'}")
            for l in ours:
                if layer_of.get(l, -1) >= i:
                    faults.append(f"{t} (layer {i}) links {l} (layer {layer_of.get(l, '?')}): an arrow up or sideways")
    for f in faults:
        print("FAULT " + f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
