#!/usr/bin/env python3
"""The native modules' includes against their link lines, and the direction of the graph.

A module is a folder of src/ with a CMakeLists.txt (src/oaci_data, src/oaci_data/routes,
src/tools/distribution...); its files are those of the folder, not of its sub-modules. For each
module, the other modules its files name in their #include "module/..." lines must be the
ones its targets link (target_link_libraries, direct: a library reached through another one's
PUBLIC link is not enough), and every module it links must be included. Then:

- direction: core <- persistence, server <- features and shell <- app <- the programs (main,
  testhost, makers' tools); a feature may use another feature, but never in a cycle;
- GTK, GDK, GLib and WebKit headers only in shell;
- the format libraries (oaci_data, terrain, weather, route_formats...) include neither Beast, curl,
  the HTTP client nor the local server;
- the makers' tools (src/tools/*) reach neither the local server, the shell, app nor any
  routes library: they link formats only.

Usage: include_links.py <src folder>. Prints one line per fault ("file:line: ..." or
"CMakeLists.txt: ...") and exits 1 when there is one, 0 otherwise.
"""
import os
import re
import sys

CORE, SERVICE, FEATURE, APP, PROGRAM = range(5)
LEVEL_NAMES = {CORE: "core", SERVICE: "persistence/server", FEATURE: "feature", APP: "app", PROGRAM: "program"}
SERVICES = {"persistence", "server"}
PROGRAMS = {".", "testhost"}
GTK_INCLUDE = re.compile(r'^\s*#\s*include\s*<(gtk|gdk|glib|gio|webkit2|JavaScriptCore|jsc)[/.-]')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_EXT = (".cpp", ".hpp", ".h", ".cc", ".inc")
TOOLS_FORBIDDEN = {"server", "shell", "app"}
# Format libraries: what they read and write, without the local server or the network.
FORMATS = {"oaci_data", "terrain", "weather", "route_formats", "airac", "frontend_embed/airfields"}
NETWORK_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"](boost/beast|curl/|core/http_client|server/)')


def level(module):
    if module == "core":
        return CORE
    if module in SERVICES:
        return SERVICE
    if module == "app":
        return APP
    if module in PROGRAMS or module.startswith("tools/"):
        return PROGRAM
    return FEATURE


def commands(text, name):
    """The argument lists of every call of `name` in a CMake text (comments removed)."""
    text = re.sub(r"#[^\n]*", "", text)
    out = []
    for m in re.finditer(r"\b" + name + r"\s*\(", text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        out.append(text[m.end():i - 1].split())
    return out


def scan_modules(src):
    modules = {}
    for root, dirs, files in os.walk(src):
        dirs.sort()
        if "CMakeLists.txt" in files:
            rel = os.path.relpath(root, src)
            modules[rel] = root
    if "." not in modules:
        modules["."] = src
    return modules


def module_of_include(path, modules):
    """The module an include names ("oaci_data/routes/fonts.hpp" -> oaci_data/routes), or None."""
    parts = path.split("/")
    for n in range(len(parts) - 1, 0, -1):
        candidate = "/".join(parts[:n])
        if candidate in modules:
            return candidate
    return None


def read_targets(modules):
    """Libraries of each module, and the skarvel_* libraries each module's targets link.

    A target counts for its folder when at least one of its sources is the folder's own (a
    relative path); tools built from tools/ are left out."""
    lib_module, external, links = {}, set(), {m: [] for m in modules}
    for module, root in modules.items():
        path = os.path.join(root, "CMakeLists.txt")
        if module == "." and not os.path.exists(path):
            # src/main.cpp: its program is declared by the project's own CMakeLists.txt.
            path = os.path.join(os.path.dirname(root), "CMakeLists.txt")
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8") as f:
            text = f.read()
        own = set()
        for kind in ("add_library", "add_executable"):
            for args in commands(text, kind):
                name, sources = args[0], [a for a in args[1:] if a not in ("STATIC", "SHARED", "OBJECT")]
                if any(not s.startswith("$") for s in sources):
                    own.add(name)
                    if kind == "add_library":
                        lib_module[name] = module
                    # A source of another module compiled in is a use of that module.
                    for s in sources:
                        m = re.match(r"\$\{CMAKE_SOURCE_DIR\}/src/(.+)/[^/]+$", s)
                        if m:
                            links[module].append("src:" + m.group(1))
                elif kind == "add_library":
                    external.add(name)
        for args in commands(text, "target_link_libraries"):
            if args and args[0] in own:
                links[module] += [a for a in args[1:] if a.startswith("skarvel_")]
    return lib_module, external, links


def module_files(root):
    for name in sorted(os.listdir(root)):
        full = os.path.join(root, name)
        if os.path.isfile(full) and name.endswith(SOURCE_EXT):
            yield full


def check(src):
    src = os.path.abspath(src)
    modules = scan_modules(src)
    lib_module, external, links = read_targets(modules)
    faults = []
    uses = {}
    for module, root in modules.items():
        included = {}
        for path in module_files(root):
            rel = os.path.relpath(path, os.path.dirname(src))
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = f.readlines()
            for n, line in enumerate(lines, 1):
                if GTK_INCLUDE.match(line) and module != "shell":
                    faults.append(f"{rel}:{n}: GTK/WebKit header outside shell: {line.strip()}")
                if module in FORMATS and NETWORK_INCLUDE.match(line):
                    faults.append(f"{rel}:{n}: format library {module_path(module)} includes the network or the server: "
                                  f"{line.strip()}")
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = module_of_include(m.group(1), modules)
                if target is None or target == module:
                    continue
                included.setdefault(target, (rel, n, m.group(1)))
        linked = {}
        for lib in links[module]:
            if lib.startswith("src:"):
                linked.setdefault(lib[4:], lib[4:] + "/ sources")
                continue
            if lib in external:
                continue
            if lib not in lib_module:
                faults.append(f"{module_path(module)}/CMakeLists.txt: links {lib}, which no src/ folder builds")
                continue
            if lib_module[lib] != module:
                linked.setdefault(lib_module[lib], lib)
        libs_of = {}
        for lib, m in lib_module.items():
            libs_of.setdefault(m, []).append(lib)
        for target, (rel, n, inc) in sorted(included.items()):
            if target not in linked:
                names = " or ".join(sorted(libs_of.get(target, ["(no library)"])))
                faults.append(f"{rel}:{n}: includes \"{inc}\" but {module_path(module)}/CMakeLists.txt does not link {names}")
        for target, lib in sorted(linked.items()):
            if target not in included:
                faults.append(f"{module_path(module)}/CMakeLists.txt: links {lib} but no file of {module_path(module)} includes {target}/")
        uses[module] = {t: included.get(t) for t in set(included) | set(linked)}

    for module, targets in sorted(uses.items()):
        for target, where in sorted(targets.items()):
            place = f"{where[0]}:{where[1]}" if where else f"{module_path(module)}/CMakeLists.txt"
            lm, lt = level(module), level(target)
            upward = lt > lm or (lt == lm and lm != FEATURE) or (lt == lm and "shell" in (module, target))
            if upward:
                faults.append(f"{place}: {module_path(module)} ({LEVEL_NAMES[lm]}) uses {module_path(target)} "
                              f"({LEVEL_NAMES[lt]}): dependencies point core <- persistence, server <- features <- app <- main")
            if module.startswith("tools/") and (target in TOOLS_FORBIDDEN or target.endswith("/routes")):
                faults.append(f"{place}: makers' tool {module_path(module)} uses {module_path(target)}: tools link formats only")

    features = {m: [t for t in ts if level(t) == FEATURE and t not in ("shell",)] for m, ts in uses.items()
                if level(m) == FEATURE and m != "shell"}
    for cycle in cycles(features):
        faults.append("cycle between features: " + " -> ".join(module_path(m) for m in cycle))
    return faults


def cycles(graph):
    found, state, stack = [], {}, []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(graph.get(node, [])):
            if state.get(nxt) == 1:
                found.append(stack[stack.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = 2

    for node in sorted(graph):
        if node not in state:
            visit(node)
    return found


def module_path(module):
    return "src" if module == "." else "src/" + module


def main(argv):
    if len(argv) != 2:
        print("usage: include_links.py <src folder>", file=sys.stderr)
        return 2
    faults = check(argv[1])
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} fault(s) between includes and link lines")
        return 1
    print("includes and link lines agree; dependencies point one way")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
