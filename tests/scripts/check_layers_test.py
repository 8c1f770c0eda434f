#!/usr/bin/env python3
"""The layer check over small source trees made here: what it refuses and what it lets pass."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
CHECK = os.path.join(SCRIPTS, "check_layers.py")
sys.path.insert(0, SCRIPTS)
import check_layers  # noqa: E402

# Two targets, the upper linking the lower; each case adds its own ts_subsystem lines for the folders it makes.
BASE = """
ts_subsystem(ts_low
  DIRS Low
  DEPS Threads::Threads)
"""


def write(root, relative, text=""):
    path = os.path.join(root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class CheckLayersTest(unittest.TestCase):
    def run_check(self, cmake, files):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, check_layers.READERS))
            # The engine's modules are checked by name; here they are empty, include nothing and are each built by
            # a ts_module call, as the table requires.
            modules = "".join(f"ts_module(m{i} FILES {m} LIBS z)\n" for i, m in enumerate(check_layers.MODULES))
            write(root, "CMakeLists.txt", BASE + modules + cmake)
            for module in check_layers.MODULES:
                write(root, module)
            for relative, text in files.items():
                write(root, relative, text)
            done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
            return done.returncode, done.stdout

    def test_cases(self):
        high = "ts_subsystem(ts_high\n  DIRS High\n  DEPS ts_low)\n"
        hub = ("ts_subsystem(ts_scene\n  DIRS Scene\n  DEPS ts_low)\n"
               "ts_subsystem(ts_interface\n  DIRS Interface\n  DEPS ts_scene)\n"
               "ts_subsystem(ts_audio\n  DIRS Sound\n  DEPS ts_interface)\n"
               "ts_subsystem(ts_tools\n  DIRS Tools\n  DEPS ts_audio)\n"
               "ts_subsystem(ts_voice\n  DIRS Voice\n  DEPS ts_tools)\n"
               "ts_subsystem(ts_app\n  DIRS App\n  DEPS ts_voice)\n")
        core = '#include "App/Core.h"\n'
        mid = "ts_subsystem(ts_mid\n  DIRS Mid\n  DEPS ts_low)\n"
        on_mid = "ts_subsystem(ts_high\n  DIRS High\n  DEPS ts_mid)\n"
        pacs = (high + 'ts_subsystem(ts_pacs\n  DIRS PACS\n  EXCLUDE "PACS/(DICOMSearch|PACSModule)[.]cpp$"\n'
                "  DEPS ts_low)\nset(ts_pacsnet_files PACS/DICOMSearch.cpp)\n"
                "add_library(ts_pacsnet STATIC ${ts_pacsnet_files})\n")
        cases = [
            # name, extra CMake, files, expected exit code, text every fault line list holds
            ("an upper target includes a lower one", high,
             {"Low/A.h": "", "High/B.cpp": '#include "Low/A.h"\n'}, 0, []),
            ("a lower target includes an upper one", high,
             {"Low/A.cpp": '#include "High/B.h"\n', "High/B.h": ""}, 1,
             ["sources/Low/A.cpp:1: ts_low includes High/B.h of ts_high"]),
            ("a target names a file in another target's folder", high.replace("DIRS High", "DIRS High\n  FILES Low/C.cpp"),
             {"Low/A.h": "", "Low/C.cpp": "", "High/B.cpp": ""}, 1,
             ["sources/Low/: the folder's files belong to 2 targets (ts_high: C.cpp; ts_low: A.h, C.cpp)"]),
            ("two targets take the same folder", high.replace("DIRS High", "DIRS High Low"),
             {"Low/A.h": "", "High/B.cpp": ""}, 1,
             ["sources/Low/: the folder's files belong to 2 targets"]),
            ("a sub-folder of another target's folder", high.replace("DIRS High", "DIRS Low/Sub"),
             {"Low/A.h": "", "Low/Sub/C.cpp": '#include "Low/A.h"\n'}, 0, []),
            # Core's header: the application may include it; no target below it may, the audio and the voice
            # control among them.
            ("the application includes Core's header", hub,
             {"App/Core.h": "", "App/A.cpp": core}, 0, []),
            ("the audio includes Core's header", hub, {"App/Core.h": "", "Sound/P.cpp": core}, 1,
             ["sources/Sound/P.cpp:1: ts_audio includes App/Core.h of ts_app, which is not below it"]),
            ("the voice control includes Core's header", hub, {"App/Core.h": "", "Voice/V.cpp": core}, 1,
             ["sources/Voice/V.cpp:1: ts_voice includes App/Core.h of ts_app, which is not below it"]),
            ("a tool target above the audio includes Core's header", hub,
             {"App/Core.h": "", "Tools/T.cpp": core}, 1,
             ["sources/Tools/T.cpp:1: ts_tools includes App/Core.h of ts_app, which is not below it"]),
            ("a target above the tools includes Core's header",
             hub + "ts_subsystem(ts_menus\n  DIRS Menus\n  DEPS ts_tools)\n",
             {"App/Core.h": "", "Menus/M.cpp": core}, 1,
             ["sources/Menus/M.cpp:1: ts_menus includes App/Core.h of ts_app, which is not below it"]),
            ("the interface includes Core's header", hub, {"App/Core.h": "", "Interface/I.cpp": core}, 1,
             ["sources/Interface/I.cpp:1: ts_interface includes App/Core.h of ts_app, which is not below it"]),
            ("the scene includes Core's header", hub, {"App/Core.h": "", "Scene/S.cpp": core}, 1,
             ["sources/Scene/S.cpp:1: ts_scene includes App/Core.h of ts_app, which is not below it"]),
            ("a target below the scene includes Core's header", hub, {"App/Core.h": "", "Low/A.cpp": core}, 1,
             ["sources/Low/A.cpp:1: ts_low includes App/Core.h of ts_app, which is not below it"]),
            # The top folders are the layers.
            ("a top folder holds two adjacent targets", mid.replace("DIRS Mid", "DIRS Low/Mid") + on_mid,
             {"Low/A.h": "", "Low/Mid/M.h": '#include "Low/A.h"\n', "High/B.cpp": '#include "Low/Mid/M.h"\n'},
             0, []),
            ("a top folder spans layers", mid + on_mid.replace("DIRS High", "DIRS Low/Up"),
             {"Low/A.h": "", "Mid/M.h": "", "Low/Up/U.cpp": '#include "Mid/M.h"\n'}, 1,
             ["sources/Low/: the folder spans layers: its ts_high links ts_mid of Mid/, which links its ts_low"]),
            ("a target's folders lie in two top folders", high.replace("DIRS High", "DIRS High Other"),
             {"Low/A.h": "", "High/B.cpp": "", "Other/C.cpp": ""}, 1,
             ["ts_high: the target's folders lie in 2 top folders (High, Other)"]),
            # No file is skipped: each has an owner or a rule.
            ("a file no target builds", high, {"Low/A.h": "", "Loose/L.h": '#include "High/B.h"\n'}, 1,
             ["sources/Loose/L.h: the file belongs to no target and no rule of check_layers.py"]),
            ("a layer includes the root header", high, {"TsApi.h": "", "High/B.cpp": '#include "TsApi.h"\n'}, 0, []),
            ("the root header includes a layer's header", high,
             {"TsApi.h": '#include "Low/A.h"\n', "Low/A.h": ""}, 1,
             ["sources/TsApi.h:1: the root includes Low/A.h of a layer"]),
            ("a module the table does not name", high + "ts_module(tessaly_x FILES Low/XModule.cpp LIBS z)\n",
             {"Low/XModule.cpp": ""}, 1,
             ["sources/Low/XModule.cpp: the module is not in the MODULES table of check_layers.py"]),
            ("a module includes a header it does not link", high,
             {"Low/A.h": "", "PACS/PACSModule.cpp": '#include "Low/A.h"\n'}, 1,
             ["sources/PACS/PACSModule.cpp:1: the module includes Low/A.h, which it does not link"]),
            ("a module's library includes its interface and its own headers", pacs,
             {"PACS/PACSModuleApi.h": "", "PACS/DICOMSearch.h": "",
              "PACS/DICOMSearch.cpp": '#include "PACS/PACSModuleApi.h"\n#include "PACS/DICOMSearch.h"\n'}, 0, []),
            ("a module's library includes a header of a layer", pacs,
             {"Low/A.h": "", "PACS/DICOMSearch.cpp": '#include "Low/A.h"\n'}, 1,
             ["sources/PACS/DICOMSearch.cpp:1: the library ts_pacsnet of PACS/PACSModule.cpp includes Low/A.h"]),
            ("a library of engine files the table does not name",
             high + "set(files Low/N.cpp)\nadd_library(ts_other STATIC ${files})\n", {"Low/N.cpp": ""}, 1,
             ["ts_other: the library of files under sources/ is not in MODULE_LIBRARIES of check_layers.py"]),
            ("the bindings include the layers", high + "add_subdirectory(Bind)\n",
             {"Low/A.h": "", "High/B.h": "", "Bind/Api.cpp": '#include "High/B.h"\n#include "Low/A.h"\n'}, 0, []),
            ("a target includes the bindings", high + "add_subdirectory(Bind)\n",
             {"Bind/Api.h": "", "High/B.cpp": '#include "Bind/Api.h"\n'}, 1,
             ["sources/High/B.cpp:1: ts_high includes Bind/Api.h of the script bindings"]),
        ]
        for name, cmake, files, code, lines in cases:
            with self.subTest(name):
                got_code, out = self.run_check(cmake, files)
                self.assertEqual(got_code, code, out)
                for line in lines:
                    self.assertIn(line, out)


if __name__ == "__main__":
    unittest.main()
