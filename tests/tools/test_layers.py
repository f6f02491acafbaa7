#!/usr/bin/python3
"""The imports of the tree's Python run one way: test_layers.py ROOT

Every Python file under tools/ and build/ (the commands without an
extension included: a first line that runs python) is parsed, and each of
its imports, relative ones and those inside functions included, is
resolved to a module of the tree (tools/ is the module path; a script of
build/ also finds the files of its own directory). Each module belongs to a
package (the first part of its name; the commands of tools/ and the
scripts of build/ form one each) and each package to a layer of LAYERS.

It fails, naming the importing file and line and the imported module, on
every import that runs upward, that runs sideways between two packages of
one layer (between the formats, between host and link), whose package has
no layer, or that closes a cycle between modules (each cycle's modules
named). It prints the import graph, package -> package with the count of
imports. Imports made by name at run time (importlib) are not seen.

A table of small made-up trees (SELF_TEST) shows first that the test's
own logic finds each kind of fault and lets the allowed imports pass.
Exit status 0 when the tree and the table pass, 1 otherwise."""

import ast
import collections
import os
import re
import sys
from collections.abc import Iterator

from python_sources import python_files

# The layers, bottom to top: a module may import its own package and the
# packages of lower layers, nothing else. The one table of the layering;
# docs and READMEs describe it, this enforces it.
LAYERS = (
    ('base', ('inputs', 'runtimes')),               # leaf modules: they import nothing of the tree
    ('formats', ('macho', 'pe', 'elf')),           # the file formats, none importing another
    ('emulator', ('emu',)),
    ('top', ('host', 'link')),                      # the host tool and the link steps, apart
    ('commands', ('tools-commands', 'build')),      # the commands of tools/, the scripts of build/
)
# The pseudo-packages of files that are run, never imported.
COMMANDS, BUILD = 'tools-commands', 'build'
SCANNED = ('tools', 'build')
IDENTIFIER = re.compile(r'^[A-Za-z_]\w*$')


def layer_of(layers: tuple[tuple[str, tuple[str, ...]], ...]) -> dict[str, tuple[int, str]]:
    """{package: (layer index, layer name)}."""
    return {package: (i, name) for i, (name, packages) in enumerate(layers) for package in packages}


# -- The tree as modules ------------------------------------------------------

class Module:
    """A Python file of the tree: its name (dotted for an importable module
    under tools/, the path for a command or a build script), package and path."""

    def __init__(self, name: str, package: str, path: str, is_package: bool) -> None:
        self.name, self.package, self.path, self.is_package = name, package, path, is_package


def module_of(path: str) -> Module:
    """The module a file (path relative to the root, with /) is."""
    parts = path.split('/')
    if parts[0] == 'build':
        return Module(path, BUILD, path, False)
    inner = parts[1:]
    stem = inner[-1][:-3] if inner[-1].endswith('.py') else None
    if len(inner) == 1 and (stem is None or not IDENTIFIER.match(stem)):
        return Module(path, COMMANDS, path, False)
    names = inner[:-1] + ([] if stem == '__init__' else [stem or inner[-1]])
    return Module('.'.join(names), names[0], path, stem == '__init__')


class Tree:
    """The modules of the tree by name, from {path: source}."""

    def __init__(self, sources: dict[str, str]) -> None:
        self.sources = sources
        self.modules = {m.name: m for m in map(module_of, sorted(sources))}

    def find(self, name: str, importer: Module) -> Module | None:
        """The module an absolute name gives the importer: a build script's
        own directory first, then tools/."""
        if importer.package == BUILD and '.' not in name:
            local = self.modules.get(os.path.dirname(importer.path) + '/' + name + '.py')
            if local:
                return local
        return self.modules.get(name)

    def resolve(self, importer: Module, node: ast.Import | ast.ImportFrom) -> Iterator[Module]:
        """The modules of the tree an import statement loads by name (a
        name of the standard library or another package gives none)."""
        if isinstance(node, ast.Import):
            for alias in node.names:
                found = self._longest(alias.name, importer)
                if found:
                    yield found
            return
        base = self._base(importer, node)
        if base is None:
            return
        for alias in node.names:
            sub = self.find(base + '.' + alias.name if base else alias.name, importer)
            found = sub or (self._longest(base, importer) if base else None)
            if found:
                yield found

    def _longest(self, name: str, importer: Module) -> Module | None:
        parts = name.split('.')
        for n in range(len(parts), 0, -1):
            found = self.find('.'.join(parts[:n]), importer)
            if found:
                return found
        return None

    def _base(self, importer: Module, node: ast.ImportFrom) -> str | None:
        """The absolute name a from-import starts at ('' for 'from . import x'
        at the top); None for a relative import outside any package."""
        if not node.level:
            return node.module or ''
        parts = importer.name.split('.') if '/' not in importer.name else []
        package = parts if importer.is_package else parts[:-1]
        if len(package) < node.level:
            return None
        package = package[:len(package) - node.level + 1]
        return '.'.join(package + ([node.module] if node.module else []))


# -- The analysis ---------------------------------------------------------------

class Edge:
    """One import: the importing module and line, the module imported."""

    def __init__(self, importer: Module, line: int, imported: Module) -> None:
        self.importer, self.line, self.imported = importer, line, imported

    def where(self) -> str:
        return '%s:%d' % (self.importer.path, self.line)


def edges(tree: Tree) -> tuple[list[Edge], list[str]]:
    """Every import of the tree between two modules of it, and the files
    that do not parse."""
    found, unreadable = [], []
    for name in sorted(tree.modules):
        module = tree.modules[name]
        try:
            parsed = ast.parse(tree.sources[module.path], module.path)
        except SyntaxError as e:
            unreadable.append('%s:%s: does not parse: %s' % (module.path, e.lineno, e.msg))
            continue
        for node in ast.walk(parsed):
            if isinstance(node, (ast.Import, ast.ImportFrom)):
                # One edge per module a statement loads, however many names it takes.
                loaded = {m.name: m for m in tree.resolve(module, node) if m is not module}
                found += [Edge(module, node.lineno, loaded[m]) for m in sorted(loaded)]
    return found, unreadable


def layer_problems(found: list[Edge], layers: dict[str, tuple[int, str]]) -> list[str]:
    """A line for every import that does not run down the layers."""
    problems = []
    for e in found:
        a, b = e.importer.package, e.imported.package
        if a == b:
            continue
        what = None
        if a not in layers or b not in layers:
            what = 'package %s has no layer in the table' % (a if a not in layers else b)
        elif layers[b][0] > layers[a][0]:
            what = 'upward: %s (%s) imports from %s (%s)' % (a, layers[a][1], b, layers[b][1])
        elif layers[b][0] == layers[a][0]:
            what = 'sideways within the layer %s: %s imports from %s' % (layers[a][1], a, b)
        if what:
            problems.append('%s: imports %s: %s' % (e.where(), e.imported.name, what))
    return problems


def cycles(found: list[Edge]) -> list[list[str]]:
    """The modules of every import cycle (strongly connected components of
    more than one module), each sorted, in order of their first module."""
    graph: dict[str, set[str]] = collections.defaultdict(set)
    for e in found:
        graph[e.importer.name].add(e.imported.name)
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    stack: list[str] = []
    on_stack: set[str] = set()
    components: list[list[str]] = []

    def visit(start: str) -> None:
        # Tarjan's algorithm, iterative: the tree's chains are deep enough
        # to matter for the interpreter's recursion limit in a planted case.
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = len(index)
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph[child]))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    components.append(sorted(component))

    for name in sorted(graph):
        if name not in index:
            visit(name)
    return sorted(components)


def cycle_problems(found: list[Edge]) -> list[str]:
    """A line for every cycle, with the imports that close it."""
    problems = []
    for component in cycles(found):
        members = set(component)
        inside = sorted('%s imports %s' % (e.where(), e.imported.name) for e in found
                        if e.importer.name in members and e.imported.name in members)
        problems.append('cycle between %s: %s' % (', '.join(component), '; '.join(inside)))
    return problems


def check(sources: dict[str, str], layers: tuple[tuple[str, tuple[str, ...]], ...] = LAYERS
          ) -> tuple[list[Edge], list[str]]:
    """(the imports, the problems) of a tree given as {path: source}."""
    found, unreadable = edges(Tree(sources))
    return found, unreadable + layer_problems(found, layer_of(layers)) + cycle_problems(found)


def graph_lines(found: list[Edge], layers: tuple[tuple[str, tuple[str, ...]], ...] = LAYERS) -> list[str]:
    """The package -> package edges with their counts, the importing
    package's layer from the top."""
    order = layer_of(layers)
    counts = collections.Counter((e.importer.package, e.imported.package) for e in found
                                 if e.importer.package != e.imported.package)
    rank = lambda p: (-order.get(p, (len(layers), ''))[0], p)
    return ['%-14s -> %-9s %3d' % (a, b, n) for (a, b), n in sorted(counts.items(), key=lambda x: (rank(x[0][0]), rank(x[0][1])))]


# -- The tree on disk -----------------------------------------------------------

def python_sources(root: str) -> dict[str, str]:
    """{path relative to root: source} of the Python files under tools/ and
    build/ (python_sources.py finds them)."""
    found = {}
    for path in python_files(root, SCANNED):
        with open(path, 'rb') as f:
            found[os.path.relpath(path, root).replace(os.sep, '/')] = f.read().decode('utf-8')
    return found


# -- The test's own logic, on made-up trees ---------------------------------------

# (case, {path: source}, the kinds of problem the test must report)
SELF_TEST: list[tuple[str, dict[str, str], list[str]]] = [
    ('upward, a format importing the host', {
        'tools/macho/__init__.py': '', 'tools/macho/format.py': 'from host import view\n',
        'tools/host/__init__.py': '', 'tools/host/view.py': ''}, ['upward']),
    ('upward, inside a function, to a submodule', {
        'tools/emu/__init__.py': '', 'tools/emu/cpu.py': 'def f():\n    from host.checks import files\n',
        'tools/host/__init__.py': '', 'tools/host/checks/__init__.py': '', 'tools/host/checks/files.py': ''},
     ['upward']),
    ('sideways between the formats', {
        'tools/pe/__init__.py': 'from macho import format\n', 'tools/macho/__init__.py': '',
        'tools/macho/format.py': ''}, ['sideways']),
    ('sideways between host and link', {
        'tools/link/__init__.py': '', 'tools/link/names.py': 'import host.lists\n',
        'tools/host/__init__.py': '', 'tools/host/lists.py': ''}, ['sideways']),
    ('a package without a layer', {
        'tools/host/__init__.py': 'import newthing\n', 'tools/newthing.py': ''}, ['no layer']),
    ('upward from the base, beside a relative import', {
        'tools/runtimes/__init__.py': '', 'tools/runtimes/macos.py': 'from . import windows\nimport emu.cpu\n',
        'tools/runtimes/windows.py': '', 'tools/emu/__init__.py': '', 'tools/emu/cpu.py': ''}, ['upward']),
    ('a cycle inside a package, one import in a function', {
        'tools/host/__init__.py': '', 'tools/host/checks/__init__.py': '',
        'tools/host/checks/files.py': 'def run():\n    from . import file_pe\n',
        'tools/host/checks/file_pe.py': 'from .files import Refused\n'}, ['cycle']),
    ('a cycle of three across packages of one layer', {
        'tools/host/__init__.py': '', 'tools/host/a.py': 'from link import b\n',
        'tools/link/__init__.py': '', 'tools/link/b.py': 'from host import c\n',
        'tools/host/c.py': 'import host.a\n'}, ['sideways', 'sideways', 'cycle']),
    ('allowed: down the layers, within a package, a command, a build script', {
        'tools/inputs.py': 'import os\n', 'tools/runtimes/__init__.py': '', 'tools/runtimes/macos.py': '',
        'tools/macho/__init__.py': 'from . import rules\n', 'tools/macho/rules.py': 'from runtimes import macos\n',
        'tools/pe/__init__.py': 'from .image import Image\n', 'tools/pe/image.py': 'from .format import X\n',
        'tools/pe/format.py': 'X = 1\n', 'tools/emu/__init__.py': '', 'tools/emu/pe_loader.py': 'import pe\n',
        'tools/host/__init__.py': '', 'tools/host/lists.py': 'import inputs\nfrom emu import pe_loader\n',
        'tools/lerpwork-host': '#!/usr/bin/python3\nfrom host import lists\nimport inputs\n',
        'build/macos/link-dylib.py': 'import helper\nfrom link import names\n', 'build/macos/helper.py': '',
        'tools/link/__init__.py': '', 'tools/link/names.py': 'from runtimes import macos\n'}, []),
]


def kind(problem: str) -> str:
    for k in ('upward', 'sideways', 'no layer', 'cycle', 'does not parse'):
        if k in problem:
            return k
    return problem


def self_test() -> list[str]:
    """A line for every case of SELF_TEST whose problems are not the kinds it names."""
    failures = []
    for case, sources, wanted in SELF_TEST:
        _found, problems = check(sources)
        got = sorted(kind(p) for p in problems)
        print('self-test %-66s %s' % (case, 'found ' + ', '.join(got) if got else 'passes'))
        if got != sorted(wanted):
            failures.append('self-test %s: found %s, not %s (%s)' % (case, got, sorted(wanted), problems))
    return failures


def main(argv: list[str]) -> int:
    if len(argv) != 1:
        print(__doc__.split('\n')[0], file=sys.stderr)
        return 2
    failures = self_test()
    sources = python_sources(argv[0])
    if not sources:
        print('test_layers.py: %s: no Python file under %s' % (argv[0], ' or '.join(SCANNED)), file=sys.stderr)
        return 2
    found, problems = check(sources)
    print('\nThe import graph of %d Python files (%d imports within the tree), package -> package:'
          % (len(sources), len(found)))
    for line in graph_lines(found):
        print('  ' + line)
    for line in failures + problems:
        print('FAIL ' + line)
    print('%d problem(s) in the tree, %d in the self-test' % (len(problems), len(failures)))
    return 1 if failures or problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
