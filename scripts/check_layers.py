#!/usr/bin/env python3
"""Checks that the top folders of sources/ are the layers and that no file includes a header above its own.

The targets, their folders and what each links come from sources/CMakeLists.txt (the ts_subsystem calls). A
file belongs to the target whose folder holds it (a folder is not recursive, as in the build); an include of a
header that belongs to another target is allowed only when that target is below the file's own (linked
directly or through others). Every folder's files belong to one target, so that a folder says where its code is
built and what it may include. No header is exempt: the layers below the application reach the hub (Core)
through the service sets of their layers, bases of Core in their own targets.

In folder terms: every target's folders lie in one top folder of sources/, and the top folders form a strict
order, each linking and including only top folders below it. A top folder holds one target or a few adjacent
ones: a folder whose targets have a target of another top folder between them (one of its targets links the
other folder, which links back into it) spans layers and is refused.

Every file of sources/ that the compiler reads has an owner or a rule, none is skipped:
  - a target's files (its DIRS minus its EXCLUDE, and its FILES with their headers);
  - the files directly in sources/ (TsApi.h): the root, below every layer; they include no header of a layer;
  - the loadable modules (every ts_module call, each in MODULES with the interface it shares with its loader);
    an interface header that the loader's EXCLUDE leaves out belongs to the target of its folder;
  - the libraries built for a module alone (MODULE_LIBRARIES), judged as the module's code;
  - a folder the build enters with add_subdirectory (the script bindings): built over the shared library, so
    above every target; no target includes it.
A file with none of these is refused. Exits 1 with one line per offending include, file or folder.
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
    "VoiceControl/Speech/SpeechEngineModule.cpp": {
        "VoiceControl/Speech/SpeechEngineApi.h",
        "Platform/EngineModule.h",
    },
    "Platform/GraphicsModule.cpp": {
        "Platform/GraphicsModuleTable.h",
        "Platform/GraphicsLibraryFunctions.inc",
        "Platform/EngineModule.h",
    },
    # It defines the log functions of QVAssert.h that its network code calls.
    "PACS/PACSModule.cpp": {"PACS/PACSModuleApi.h", "Platform/EngineModule.h", "Framework/QVAssert.h"},
}

# Libraries built for a module alone (a plain add_library of files under sources/, linked into the module and not
# into the engine): they are judged as the module's code. Of the engine's headers they include their own, the
# module's interface and the headers named here (declarations only: nothing of the engine is linked to them).
MODULE_LIBRARIES = {
    "ts_pacsnet": ("PACS/PACSModule.cpp", {"PACS/PACSNetwork.h", "PACS/DICOMQuery.h"}),
}


# Folder lists the build computes (cmake/TsTargets.cmake): every folder below Readers/ is a reader folder.
READERS = "Import/Readers"


def computed_folders(root):
    path = os.path.join(root, READERS)
    return {
        "${reader_dirs}": sorted(
            f"{READERS}/{name}" for name in os.listdir(path) if os.path.isdir(os.path.join(path, name))
        )
        if os.path.isdir(path)
        else []
    }


def cmake_calls(cmake_text, command):
    """The argument words of every call of a CMake command, comments and quotes removed."""
    calls = []
    for match in re.finditer(r"^\s*" + command + r"\((.*?)\)\s*$", cmake_text, re.S | re.M):
        words = re.sub(r"#[^\n]*", "", match.group(1)).split()
        calls.append([word.strip('"') for word in words])
    return calls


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


def parse_modules(cmake_text):
    """The files of every ts_module call, with the libraries it links."""
    modules = {}
    for words in cmake_calls(cmake_text, "ts_module"):
        section, files, libs = None, [], []
        for word in words[1:]:
            if word in ("FILES", "LIBS"):
                section = word
            elif section == "FILES":
                files.append(word)
            elif section == "LIBS":
                libs.append(word)
        for file in files:
            modules[file] = libs
    return modules


def parse_module_libraries(cmake_text):
    """The plain libraries of files under sources/: name -> their files (set(<var> <file>...) and
    add_library(<name> STATIC ${<var>}))."""
    lists = {words[0]: words[1:] for words in cmake_calls(cmake_text, "set") if words}
    libraries = {}
    for words in cmake_calls(cmake_text, "add_library"):
        if len(words) >= 3 and words[1] == "STATIC":
            files = []
            for word in words[2:]:
                variable = re.fullmatch(r"\$\{(\w+)\}", word)
                files.extend(lists.get(variable.group(1), []) if variable else [word])
            libraries[words[0]] = files
    return libraries


def parse_subdirectories(cmake_text):
    return [words[0] for words in cmake_calls(cmake_text, "add_subdirectory") if words]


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


def folder_files(root, folder):
    path = os.path.join(root, folder)
    if not os.path.isdir(path):
        return []
    return sorted(f"{folder}/{file}" for file in os.listdir(path) if os.path.isfile(os.path.join(path, file)))


def owner_map(targets, root):
    owners = {}
    for name, entry in targets.items():
        for folder in entry["dirs"]:
            for relative in folder_files(root, folder):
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
            for relative in folder_files(root, folder):
                if not any(re.search(pattern, relative) for pattern in entry["exclude"]):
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


def top(relative):
    return relative.split("/")[0] if "/" in relative else ""


def target_tops(targets):
    """Each target's top folders (of its DIRS and FILES)."""
    tops = {}
    for name, entry in targets.items():
        tops[name] = {top(folder + "/") for folder in entry["dirs"]} | {top(file) for file in entry["files"]}
    return tops


def folder_order(targets, closure, tops):
    """The top folders each top folder links (directly or through others), from the links of their targets, and
    the folders that span layers: folder -> (a target of it, the other folder, a target of it above that one)."""
    folder_of = {name: next(iter(found)) for name, found in tops.items() if len(found) == 1}
    links = {}
    for name, folder in folder_of.items():
        for dep in closure[name]:
            other = folder_of.get(dep)
            if other is not None and other != folder:
                links.setdefault(folder, set()).add(other)
    reach = {}

    def visit(folder, seen):
        for other in links.get(folder, ()):
            if other not in seen:
                seen.add(other)
                visit(other, seen)
        return seen

    for folder in set(folder_of.values()):
        reach[folder] = visit(folder, set())
    spans = {}
    for name, folder in sorted(folder_of.items()):
        for dep in sorted(closure[name]):
            other = folder_of.get(dep)
            if other is None or other == folder:
                continue
            for lower in sorted(closure[dep]):
                if folder_of.get(lower) == folder:
                    spans.setdefault(folder, (name, other, dep, lower))
    return folder_of, reach, spans


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "sources")
    root = os.path.normpath(root)
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        cmake_text = f.read()
    targets = parse_targets(cmake_text, root)
    modules = parse_modules(cmake_text)
    module_libraries = parse_module_libraries(cmake_text)
    subdirectories = parse_subdirectories(cmake_text)
    closure = below(targets)
    owners = owner_map(targets, root)
    # A module's interface header that its target's EXCLUDE leaves out (the pattern names the module's stem)
    # belongs to the target whose folder holds it: the loader's side of the interface.
    for interface in MODULES.values():
        for header in interface:
            if header not in owners and os.path.isfile(os.path.join(root, header)):
                for name, entry in targets.items():
                    if os.path.dirname(header) in entry["dirs"]:
                        owners[header] = name
    tops = target_tops(targets)
    folder_of, folder_reach, spans = folder_order(targets, closure, tops)
    include = re.compile(r'^\s*[#%]\s*include\s+"([^"]+)"', re.M)
    code = (".h", ".hpp", ".cpp", ".c", ".inl", ".inc", ".i")
    faults = []

    def includes(relative):
        with open(os.path.join(root, relative), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for header in include.findall(text):
            yield header, text[: text.find(header)].count("\n") + 1

    # The files that are not a target's, each with its rule.
    rules = {}
    for relative in folder_files(root, "."):
        rules[relative[2:]] = "root"
    for relative in modules:
        rules[relative] = "module"
    library_files = {}
    for name, files in module_libraries.items():
        for file in files:
            rules[file] = name
            library_files[file] = name
    bindings = set()
    for folder in subdirectories:
        for dirpath, _, names in os.walk(os.path.join(root, folder)):
            for file in names:
                relative = os.path.relpath(os.path.join(dirpath, file), root)
                if relative not in owners and relative not in rules:
                    rules[relative] = "bindings"
                    bindings.add(relative)

    # Every file the compiler reads has an owner or a rule.
    for dirpath, _, names in os.walk(root):
        for file in names:
            relative = os.path.relpath(os.path.join(dirpath, file), root)
            if relative.endswith(code) and relative not in owners and relative not in rules:
                faults.append(f"sources/{relative}: the file belongs to no target and no rule of check_layers.py")

    for name, found in sorted(tops.items()):
        if len(found) > 1:
            faults.append(f"{name}: the target's folders lie in {len(found)} top folders ({', '.join(sorted(found))})")
    for folder, (upper, other, middle, lower) in sorted(spans.items()):
        faults.append(
            f"sources/{folder}/: the folder spans layers: its {upper} links {middle} of {other}/, which links "
            f"its {lower}"
        )

    def folder_allows(folder, header):
        """Whether a file of the top folder may include the header, in folder terms."""
        other = top(header)
        return other == folder or other == "" or other in folder_reach.get(folder, set())

    for relative, target in sorted(owners.items()):
        if not os.path.isfile(os.path.join(root, relative)) or not relative.endswith(code):
            continue
        folder = top(relative)
        for header, line in includes(relative):
            used = owners.get(header)
            if header in bindings:
                faults.append(f"sources/{relative}:{line}: {target} includes {header} of the script bindings")
            elif used is not None and used != target and used not in closure[target]:
                faults.append(
                    f"sources/{relative}:{line}: {target} includes {header} of {used}, which is not below it"
                )
            elif used is not None and not folder_allows(folder, header):
                faults.append(
                    f"sources/{relative}:{line}: {folder}/ includes {header}, whose top folder is not below it"
                )

    for relative in sorted(rules):
        if rules[relative] != "root" or not relative.endswith(code):
            continue
        for header, line in includes(relative):
            if os.path.isfile(os.path.join(root, header)) and rules.get(header) != "root":
                faults.append(f"sources/{relative}:{line}: the root includes {header} of a layer")

    for relative in sorted(set(modules) - set(MODULES)):
        faults.append(f"sources/{relative}: the module is not in the MODULES table of check_layers.py")
    for relative in sorted(set(MODULES) - set(modules)):
        faults.append(f"sources/{relative}: MODULES of check_layers.py names it, but no ts_module builds it")
    for name in sorted(set(module_libraries) - set(MODULE_LIBRARIES)):
        faults.append(f"{name}: the library of files under sources/ is not in MODULE_LIBRARIES of check_layers.py")

    def judge_module_code(relative, interface, what):
        path = os.path.join(root, relative)
        if not os.path.isfile(path):
            faults.append(f"sources/{relative}: the {what} named in check_layers.py is missing")
            return
        for header, line in includes(relative):
            if header in interface or not os.path.isfile(os.path.join(root, header)):
                continue
            faults.append(f"sources/{relative}:{line}: the {what} includes {header}, which it does not link")

    for relative, interface in sorted(MODULES.items()):
        if relative in owners:
            faults.append(f"sources/{relative}: a module is built on its own, not in {owners[relative]}")
        judge_module_code(relative, interface, "module")
    for relative, name in sorted(library_files.items()):
        if name not in MODULE_LIBRARIES:
            continue
        module, shared = MODULE_LIBRARIES[name]
        own = {os.path.splitext(file)[0] + ".h" for file in module_libraries[name]}
        if relative in owners:
            faults.append(f"sources/{relative}: a file of {name} is also built in {owners[relative]}")
        judge_module_code(relative, MODULES.get(module, set()) | shared | own, f"library {name} of {module}")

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
        print(f"{len(faults)} include(s), file(s) or folder(s) against the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
