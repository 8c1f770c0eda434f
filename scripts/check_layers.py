#!/usr/bin/env python3
"""Checks that no source file includes a header of a library target above its own.

The targets, their folders and what each links come from sources/CMakeLists.txt (the ts_subsystem calls). A
file belongs to the target whose folder holds it (a folder is not recursive, as in the build); an include of a
header that belongs to another target is allowed only when that target is below the file's own (linked
directly or through others). Every folder's files belong to one target, so that a folder says where its code is
built and what it may include. No header is exempt: the layers below the application reach the hub (Core)
through the service sets of their layers, bases of Core in their own targets. Exits 1 with one line per offending include or folder.
"""

import os
import re
import sys

# The engine's loadable modules (built beside libtessaly.so, loaded on first use): each links none of the engine's
# targets, so of the engine's headers it includes only the interface it shares with its loader.
# The entry macro of Platform/EngineModule.h is all a module takes of the platform layer.
MODULES = {
    "Meshes/MeshSet/SurfaceMeshStepModule.cpp": {"Meshes/MeshSet/SurfaceMeshStepModule.h"},
    "Network/WebUtils/CurlModule.cpp": {"Network/WebUtils/CurlLibrary.h", "Platform/EngineModule.h"},
    "Import/Readers/HDF5/HDF5SupportModule.cpp": {
        "Import/Readers/HDF5/HDF5Support.h",
        "Platform/EngineModule.h",
    },
    "Import/Readers/DICOM/DICOMToolkitModule.cpp": {
        "Import/Readers/DICOM/DICOMToolkit.h",
        "Platform/EngineModule.h",
    },
    "DataLibraries/Cards/SqliteModule.cpp": {"DataLibraries/Cards/SqliteLibrary.h", "Platform/EngineModule.h"},
    "VoiceControl/VoicePatternModule.cpp": {"VoiceControl/VoicePatternLibrary.h", "Platform/EngineModule.h"},
    "Render/TextEngine/FreeTypeModule.cpp": {"Render/TextEngine/FreeTypeLibrary.h", "Platform/EngineModule.h"},
    "App/IPC/NNGModule.cpp": {"App/IPC/NNGLibrary.h", "Platform/EngineModule.h"},
    "Audio/OpenALModule.cpp": {"Audio/OpenALLibrary.h", "Platform/EngineModule.h"},
    "Scripting/PythonInterpreterModule.cpp": {"Scripting/PythonInterpreterLibrary.h", "Platform/EngineModule.h"},
    "Platform/GraphicsModule.cpp": {
        "Platform/GraphicsModuleTable.h",
        "Platform/GraphicsLibraryFunctions.inc",
        "Platform/EngineModule.h",
    },
    # It defines the log functions of QVAssert.h that its network code calls.
    "PACS/PACSModule.cpp": {"PACS/PACSModuleApi.h", "Platform/EngineModule.h", "Framework/QVAssert.h"},
}


# Folder lists the build computes (cmake/TsTargets.cmake): every folder below Readers/ is a reader folder.
READERS = "Import/Readers"


def computed_folders(root):
    path = os.path.join(root, READERS)
    return {
        "${reader_dirs}": sorted(
            f"{READERS}/{name}" for name in os.listdir(path) if os.path.isdir(os.path.join(path, name))
        )
    }


def parse_targets(cmake_text, root):
    computed = computed_folders(root)
    targets = {}
    for match in re.finditer(r"ts_subsystem\((.*?)\)\s*$", cmake_text, re.S | re.M):
        words = []
        for word in re.sub(r"#[^\n]*", "", match.group(1)).split():
            if word.startswith("${") and word not in computed:
                sys.exit(f"check_layers: the folder list {word} in sources/CMakeLists.txt is not known here")
            words.extend(computed.get(word, [word]))
        name, section = words[0], None
        entry = {"dirs": [], "files": [], "exclude": [], "deps": []}
        for word in words[1:]:
            if word in ("DIRS", "FILES", "EXCLUDE", "DEPS"):
                section = word.lower()
            elif section:
                entry[section].append(word.strip('"'))
        targets[name] = entry
    return targets


def below(targets):
    closure = {}

    def visit(name):
        if name in closure:
            return closure[name]
        closure[name] = set()
        found = set()
        for dep in targets[name]["deps"]:
            if dep in targets:
                found.add(dep)
                found |= visit(dep)
        closure[name] = found
        return found

    for name in targets:
        visit(name)
    return closure


def owner_map(targets, root):
    owners = {}
    for name, entry in targets.items():
        for folder in entry["dirs"]:
            path = os.path.join(root, folder)
            if not os.path.isdir(path):
                continue
            for file in os.listdir(path):
                relative = f"{folder}/{file}"
                if not os.path.isfile(os.path.join(path, file)):
                    continue
                if any(re.search(pattern, relative) for pattern in entry["exclude"]):
                    continue
                owners[relative] = name
    # A file a target names itself belongs to it, whichever target's folder holds it.
    for name, entry in targets.items():
        for file in entry["files"]:
            owners[file] = name
            owners[os.path.splitext(file)[0] + ".h"] = name
    return owners


def split_folders(targets, root):
    """The folders whose files belong to more than one target, each with its targets and their files.

    A file two targets both take (a folder in both DIRS lists) counts for both."""
    claims = {}
    for name, entry in targets.items():
        for folder in entry["dirs"]:
            path = os.path.join(root, folder)
            if not os.path.isdir(path):
                continue
            for file in os.listdir(path):
                relative = f"{folder}/{file}"
                if os.path.isfile(os.path.join(path, file)) and not any(
                    re.search(pattern, relative) for pattern in entry["exclude"]
                ):
                    claims.setdefault(relative, set()).add(name)
        for file in entry["files"]:
            for relative in (file, os.path.splitext(file)[0] + ".h"):
                if os.path.isfile(os.path.join(root, relative)):
                    claims.setdefault(relative, set()).add(name)
    folders = {}
    for relative, names in claims.items():
        for name in names:
            folders.setdefault(os.path.dirname(relative), {}).setdefault(name, []).append(relative)
    return {folder: split for folder, split in folders.items() if len(split) > 1}


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "sources")
    root = os.path.normpath(root)
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        targets = parse_targets(f.read(), root)
    closure = below(targets)
    owners = owner_map(targets, root)
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
    faults = []
    for relative, target in sorted(owners.items()):
        path = os.path.join(root, relative)
        if not os.path.isfile(path) or not relative.endswith((".h", ".hpp", ".cpp", ".c", ".inl")):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for header in include.findall(text):
            used = owners.get(header)
            if used is None or used == target or used in closure[target]:
                continue
            line = text[: text.find(header)].count("\n") + 1
            faults.append(f"sources/{relative}:{line}: {target} includes {header} of {used}, which is not below it")
    for relative, interface in sorted(MODULES.items()):
        path = os.path.join(root, relative)
        if not os.path.isfile(path):
            faults.append(f"sources/{relative}: the module named in check_layers.py is missing")
            continue
        if relative in owners:
            faults.append(f"sources/{relative}: a module is built on its own, not in {owners[relative]}")
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for header in include.findall(text):
            if header in interface or not os.path.isfile(os.path.join(root, header)):
                continue
            line = text[: text.find(header)].count("\n") + 1
            faults.append(f"sources/{relative}:{line}: the module includes {header}, which it does not link")
    folders = split_folders(targets, root)
    for folder, split in sorted(folders.items()):
        parts = "; ".join(
            f"{target}: {', '.join(os.path.basename(file) for file in sorted(files))}"
            if len(files) <= 4
            else f"{target}: {len(files)} files"
            for target, files in sorted(split.items())
        )
        faults.append(f"sources/{folder}/: the folder's files belong to {len(split)} targets ({parts})")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) or folder(s) against the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
