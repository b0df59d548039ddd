#!/usr/bin/env python3
"""include_links.py on small src/ trees: a sound one, then one fault each, named by file and line."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import include_links  # noqa: E402

# A sound tree: core; weather (a format library) and sia (a feature using it); sia's routes;
# app over them; a makers' tool on the format library.
BASE = {
    "core/CMakeLists.txt": "add_library(skarvel_core STATIC log.cpp)\n",
    "core/log.hpp": "#pragma once\n",
    "core/log.cpp": '#include "core/log.hpp"\n',
    "server/CMakeLists.txt": "add_library(skarvel_server STATIC http.cpp)\ntarget_link_libraries(skarvel_server PUBLIC skarvel_core)\n",
    "server/http.hpp": "#pragma once\n",
    "server/http.cpp": '#include "server/http.hpp"\n#include "core/log.hpp"\n',
    "weather/CMakeLists.txt": "add_library(skarvel_weather STATIC store.cpp)\n"
                              "target_link_libraries(skarvel_weather PUBLIC skarvel_core)\n",
    "weather/store.hpp": "#pragma once\n",
    "weather/store.cpp": '#include "weather/store.hpp"\n#include "core/log.hpp"\n',
    "sia/CMakeLists.txt": "# the SIA\nadd_library(skarvel_sia STATIC vac.cpp)\n"
                          "target_link_libraries(skarvel_sia\n  PUBLIC skarvel_weather skarvel_core)\n",
    "sia/vac.hpp": "#pragma once\n",
    "sia/vac.cpp": '#include "sia/vac.hpp"\n#include "core/log.hpp"\n#include "weather/store.hpp"\n',
    "sia/routes/CMakeLists.txt": "add_library(skarvel_sia_routes STATIC routes.cpp)\n"
                                 "target_link_libraries(skarvel_sia_routes PUBLIC skarvel_sia skarvel_server)\n",
    "sia/routes/routes.hpp": "#pragma once\n",
    "sia/routes/routes.cpp": '#include "sia/routes/routes.hpp"\n#include "sia/vac.hpp"\n#include "server/http.hpp"\n',
    "app/CMakeLists.txt": "add_library(skarvel_app STATIC run.cpp)\n"
                          "target_link_libraries(skarvel_app PUBLIC skarvel_sia_routes skarvel_core)\n",
    "app/run.cpp": '#include "sia/routes/routes.hpp"\n#include "core/log.hpp"\n',
    "tools/maker/CMakeLists.txt": "add_executable(skarvel-maker main.cpp)\n"
                                  "target_link_libraries(skarvel-maker PRIVATE skarvel_weather)\n",
    "tools/maker/main.cpp": '#include <cstdio>\n#include "weather/store.hpp"\n',
}

# (what is wrong, files changed, the fault expected)
CASES = [
    ("an include of a module the link line does not name",
     {"sia/vac.cpp": '#include "sia/vac.hpp"\n#include "core/log.hpp"\n#include "weather/store.hpp"\n'
                     '#include "server/http.hpp"\n'},
     'src/sia/vac.cpp:4: includes "server/http.hpp" but src/sia/CMakeLists.txt does not link skarvel_server'),
    ("a library linked and never included",
     {"weather/CMakeLists.txt": "add_library(skarvel_weather STATIC store.cpp)\n"
                                "target_link_libraries(skarvel_weather PUBLIC skarvel_core skarvel_server)\n"},
     "src/weather/CMakeLists.txt: links skarvel_server but no file of src/weather includes server/"),
    ("a library reached only through another one's link",
     {"sia/CMakeLists.txt": "add_library(skarvel_sia STATIC vac.cpp)\n"
                            "target_link_libraries(skarvel_sia PUBLIC skarvel_weather)\n"},
     'src/sia/vac.cpp:2: includes "core/log.hpp" but src/sia/CMakeLists.txt does not link skarvel_core'),
    ("core using a feature",
     {"core/log.cpp": '#include "core/log.hpp"\n#include "sia/vac.hpp"\n',
      "core/CMakeLists.txt": "add_library(skarvel_core STATIC log.cpp)\ntarget_link_libraries(skarvel_core PRIVATE skarvel_sia)\n"},
     "src/core/log.cpp:2: src/core (core) uses src/sia (feature)"),
    ("a feature using app",
     {"sia/routes/routes.cpp": '#include "sia/routes/routes.hpp"\n#include "sia/vac.hpp"\n#include "server/http.hpp"\n'
                               '#include "app/run.hpp"\n',
      "sia/routes/CMakeLists.txt": "add_library(skarvel_sia_routes STATIC routes.cpp)\n"
                                   "target_link_libraries(skarvel_sia_routes PUBLIC skarvel_sia skarvel_server skarvel_app)\n"},
     "src/sia/routes/routes.cpp:4: src/sia/routes (feature) uses src/app (app)"),
    ("GTK outside shell",
     {"sia/vac.cpp": '#include "sia/vac.hpp"\n#include <gtk/gtk.h>\n#include "core/log.hpp"\n#include "weather/store.hpp"\n'},
     "src/sia/vac.cpp:2: GTK/WebKit header outside shell: #include <gtk/gtk.h>"),
    ("two features using each other",
     {"weather/store.cpp": '#include "weather/store.hpp"\n#include "core/log.hpp"\n#include "sia/vac.hpp"\n',
      "weather/CMakeLists.txt": "add_library(skarvel_weather STATIC store.cpp)\n"
                                "target_link_libraries(skarvel_weather PUBLIC skarvel_core skarvel_sia)\n"},
     "cycle between features: src/sia -> src/weather -> src/sia"),
    ("a format library on the network",
     {"weather/store.cpp": '#include "weather/store.hpp"\n#include "core/log.hpp"\n#include <boost/beast/http/status.hpp>\n'},
     "src/weather/store.cpp:3: format library src/weather includes the network or the server"),
    ("a makers' tool on a routes library",
     {"tools/maker/main.cpp": '#include <cstdio>\n#include "weather/store.hpp"\n#include "sia/routes/routes.hpp"\n',
      "tools/maker/CMakeLists.txt": "add_executable(skarvel-maker main.cpp)\n"
                                    "target_link_libraries(skarvel-maker PRIVATE skarvel_weather skarvel_sia_routes)\n"},
     "src/tools/maker/main.cpp:3: makers' tool src/tools/maker uses src/sia/routes: tools link formats only"),
]


def make_tree(root, changes):
    files = dict(BASE)
    files.update(changes)
    for rel, text in files.items():
        path = os.path.join(root, "src", rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return os.path.join(root, "src")


class IncludeLinks(unittest.TestCase):
    def test_sound_tree_has_no_fault(self):
        with tempfile.TemporaryDirectory() as tmp:
            self.assertEqual(include_links.check(make_tree(tmp, {})), [])

    def test_each_fault_is_named_with_its_place(self):
        for what, changes, expected in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as tmp:
                faults = include_links.check(make_tree(tmp, changes))
                self.assertTrue(any(expected in f for f in faults), f"{expected!r} not in {faults}")

    def test_command_line_exits_1_on_a_fault(self):
        with tempfile.TemporaryDirectory() as tmp:
            src = make_tree(tmp, CASES[0][1])
            self.assertEqual(include_links.main(["include_links.py", src]), 1)
            self.assertEqual(include_links.main(["include_links.py", make_tree(tmp, dict(BASE))]), 0)


if __name__ == "__main__":
    unittest.main()
