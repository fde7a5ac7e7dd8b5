#!/usr/bin/env python3
"""Checks the native module graph declared in src/modules.cmake.

Every folder of src/ is one module; `vlr_module(<name> USES <a> <b> ...)`
lists the modules it may use. The check fails when:
  - a folder of src/ is not declared, or a module uses one that does not exist;
  - a file of a module includes the header of another module it does not list
    (or reaches another folder with a relative "../" include);
  - the declared graph has a cycle;
  - a module other than a document's owner names one of the owned documents
    below (other modules ask the owner's functions instead);
  - a module's file other than its commands file (commands.cpp, commands.hpp)
    uses the bridge's command types, or a file is named mod.* (files are
    named for what they hold).

    scripts/check_module_graph.py [--root <repository>]
    scripts/check_module_graph.py --self-test

The rules the graph follows are in docs/architecture.md.
"""

import argparse
import os
import re
import shutil
import sys
import tempfile

DOC = "docs/architecture.md"
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".mm", ".inc")
DECLARATION = re.compile(r"^\s*vlr_module\s*\(([^)]*)\)", re.MULTILINE)
INCLUDE = re.compile(r'^\s*#\s*(?:include|import)\s*[<"]([^">]+)[">]', re.MULTILINE)
KEYWORDS = {"USES", "NO_LIBRARY", "EXCLUDE"}
# Documents read and written by one module only: file name -> owner.
OWNED_DOCUMENTS = {
    "project.json": "projects",
    "projects-index.json": "projects",
    "work-groups.json": "work_groups",
    "settings.json": "settings",
    "command-palette.json": "palette",
}
# Where the command wiring may be: the bridge itself, the shell, the app, and
# each module's commands files.
WIRING_MODULES = {"bridge", "shell", "app"}
WIRING_FILES = {"commands.cpp", "commands.hpp"}
COMMAND_TYPES = re.compile(r"\bbridge::(Call|Registry|Outcome)\b")
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.DOTALL)


def document_literal(name):
    """A string literal naming the file (alone or at the end of a path)."""
    return re.compile(r'"(?:[^"\\\n]|\\.)*?(?<![\w.-])' + re.escape(name) + '"')


DOCUMENT_LITERALS = {name: document_literal(name) for name in OWNED_DOCUMENTS}


def read_graph(modules_file):
    """{module: [modules it may use]} in declaration order."""
    with open(modules_file, encoding="utf-8") as f:
        text = re.sub(r"#[^\n]*", "", f.read())
    graph = {}
    for match in DECLARATION.finditer(text):
        words = match.group(1).split()
        if not words:
            continue
        name, uses, section = words[0], [], None
        for word in words[1:]:
            if word in KEYWORDS:
                section = word
            elif section == "USES":
                uses.append(word)
        graph[name] = uses
    return graph


def find_cycle(graph):
    """One cycle as a list of modules (first repeated at the end), or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for dep in graph.get(node, []):
            if state.get(dep) == "open":
                return stack[stack.index(dep):] + [dep]
            if dep not in state:
                found = visit(dep)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in graph:
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def check(root):
    """The list of problems found under root (empty when the graph holds)."""
    src = os.path.join(root, "src")
    modules_file = os.path.join(src, "modules.cmake")
    if not os.path.isfile(modules_file):
        return ["src/modules.cmake is missing"]
    graph = read_graph(modules_file)
    problems = []

    folders = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    for folder in folders:
        if folder not in graph:
            problems.append(f"src/{folder}/ is not declared as a module in src/modules.cmake")
    for name, uses in graph.items():
        if not os.path.isdir(os.path.join(src, name)):
            problems.append(f"module {name} is declared but src/{name}/ does not exist")
        for dep in uses:
            if dep not in graph:
                problems.append(f"module {name} uses {dep}, which is not a declared module")
            elif dep == name:
                problems.append(f"module {name} lists itself")

    known = set(graph) | set(folders)
    for module in folders:
        allowed = set(graph.get(module, []))
        base = os.path.join(src, module)
        for dirpath, _, files in os.walk(base):
            for file in sorted(files):
                if not file.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, file)
                shown = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for match in INCLUDE.finditer(text):
                    target = match.group(1)
                    line = text.count("\n", 0, match.start()) + 1
                    if target.startswith("../") or "/../" in target:
                        problems.append(f"{shown}:{line}: includes \"{target}\" by a relative path; "
                                        "name the module instead")
                        continue
                    first = target.split("/", 1)[0]
                    if "/" not in target or first not in known or first == module:
                        continue
                    if first not in allowed:
                        problems.append(f"{shown}:{line}: module {module} includes \"{target}\" "
                                        f"but does not declare that it uses {first}")
                if os.path.splitext(file)[0] == "mod":
                    problems.append(f"{shown}: a file named {file}; name it for what it holds")
                code = COMMENT.sub(lambda m: "\n" * m.group(0).count("\n"), text)
                if module not in WIRING_MODULES and file not in WIRING_FILES:
                    for match in COMMAND_TYPES.finditer(code):
                        line = code.count("\n", 0, match.start()) + 1
                        problems.append(f"{shown}:{line}: {match.group(0)} outside the module's commands file; "
                                        "domain code takes and answers plain values")
                for name, literal in DOCUMENT_LITERALS.items():
                    owner = OWNED_DOCUMENTS[name]
                    if module == owner:
                        continue
                    for match in literal.finditer(code):
                        line = code.count("\n", 0, match.start()) + 1
                        problems.append(f"{shown}:{line}: module {module} names {name}, which {owner} owns; "
                                        f"ask {owner}'s functions instead")

    cycle = find_cycle(graph)
    if cycle:
        problems.append("the module graph has a cycle: " + " -> ".join(cycle))
    return problems


def report(problems):
    if not problems:
        print("module graph: every include follows the declared graph, and it has no cycle")
        return 0
    for p in problems:
        print(p, file=sys.stderr)
    print(f"module graph: {len(problems)} problem(s). A module uses only the modules below it that it declares "
          f"in src/modules.cmake, owns its documents, and keeps its command wiring in its commands file: "
          f"see {DOC}.", file=sys.stderr)
    return 1


def self_test():
    """Plants each kind of fault in a small tree and expects the check to find it."""
    def tree(base, modules, files):
        os.makedirs(os.path.join(base, "src"))
        with open(os.path.join(base, "src", "modules.cmake"), "w") as f:
            f.write(modules)
        for rel, text in files.items():
            path = os.path.join(base, "src", rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)

    good_modules = "vlr_module(core)\nvlr_module(low USES core)  # a comment\nvlr_module(high USES core low)\n"
    good_files = {
        "core/a.hpp": "#include <string>\n",
        "low/b.cpp": '#include "core/a.hpp"\n#include "low/b.hpp"\n#include <nlohmann/json.hpp>\n',
        "high/c.cpp": '#include "low/b.hpp"\n#include "core/a.hpp"\n',
    }
    cases = [
        ("a clean tree", good_modules, {}, None),
        ("an undeclared include", good_modules, {"low/d.cpp": '#include "high/c.hpp"\n'},
         'module low includes "high/c.hpp"'),
        ("an include of a module not listed directly", good_modules.replace("high USES core low", "high USES low"),
         {}, 'module high includes "core/a.hpp"'),
        ("a relative include into another folder", good_modules, {"low/e.cpp": '#include "../high/c.hpp"\n'},
         "by a relative path"),
        ("a cycle", good_modules.replace("low USES core", "low USES core high"), {}, "has a cycle: "),
        ("a folder that is not declared", good_modules, {"stray/f.cpp": "int f();\n"},
         "src/stray/ is not declared"),
        ("another module naming an owned document",
         good_modules.replace("vlr_module(core)", "vlr_module(core)\nvlr_module(projects USES core)"),
         {"projects/p.cpp": 'auto f = dir / "project.json";\n',
          "high/g.cpp": '// project.json in a comment is fine\nauto f = dir / "project.json";\n'},
         'src/high/g.cpp:2: module high names project.json, which projects owns'),
        ("a look-alike name of another document", good_modules,
         {"high/h.cpp": 'auto f = dir / ".vlr" / "ai-project.json";\n'}, None),
        ("command wiring in a domain file", good_modules,
         {"low/store.cpp": '#include "core/a.hpp"\nvoid register_low_commands(bridge::Registry& r);\n',
          "low/commands.cpp": 'void register_low_commands(bridge::Registry& r) {}\n'},
         "src/low/store.cpp:2: bridge::Registry outside the module's commands file"),
        ("a file named mod.cpp", good_modules, {"low/mod.cpp": "int x;\n"}, "a file named mod.cpp"),
        ("a use of an unknown module", good_modules.replace("high USES core low", "high USES core low nowhere"),
         {}, "uses nowhere, which is not a declared module"),
    ]
    failures = 0
    for title, modules, extra, expected in cases:
        base = tempfile.mkdtemp(prefix="vlr-module-graph-")
        try:
            files = dict(good_files)
            files.update(extra)
            tree(base, modules, files)
            problems = check(base)
        finally:
            shutil.rmtree(base)
        if expected is None:
            ok = not problems
        else:
            ok = any(expected in p for p in problems)
        print(f"{'ok  ' if ok else 'FAIL'} {title}: {problems or 'no problem'}")
        failures += not ok
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    return report(check(args.root))


if __name__ == "__main__":
    sys.exit(main())
