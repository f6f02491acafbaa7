#!/usr/bin/python3
"""Keeps the READMEs and the pages of docs/ true to the tree and the build.

  check-readme.py paths
      In every README and page of docs/ (the documents): every path named in
      backticks, whose first part is an entry of the repository's root (or,
      for a document below it, of its own directory or one above), exists,
      but for what a build makes (out/); every relative link resolves to a
      file and, when it names one, to a heading of it; the commands of the
      sh blocks give the host tools only options they take, and name
      toolchain files that exist. The counts of README.md and
      tools/host/README.md are the lists' (FIGURES), the emulated Mac's table
      of load rules is macho's registry, in order, the plug-in guide's figures
      the code's (GUIDE_FIGURES), its table of C functions is what the
      platforms' headers declare, and its kind prefixes are those the naming
      check accepts; the sample summary of tools/host/README.md and the
      plug-in guide's sample count every host check (lerpwork-host
      --list-checks).
  check-readme.py deliverable PRESET/FILE BUILT_FILE
      The sample report of README.md has a line for out/PRESET/FILE whose
      size is BUILT_FILE's within SIZE_TOLERANCE, whose file checks are
      those that the deliverable's file check (tools/deliverables.txt)
      makes, all passed ("none" when it has none), and whose host checks are
      the ones lerpwork-host runs on BUILT_FILE, all passed; and a line of
      what a machine needs to load it that says what the report step reads
      from BUILT_FILE (host/needs.py). A shipped file's paragraph of "Using
      the deliverables" names the libraries BUILT_FILE imports from, no more
      and no fewer. Every lerpwork-host command of the documents' sh blocks
      that names out/PRESET/FILE (and no other file a build makes) runs on
      BUILT_FILE and exits 0.

Prints what it compared; exit status 1 on the first README line that does
not hold, naming it.
"""

import json
import os
import re
import shlex
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
TOOLS = os.path.join(ROOT, 'tools')
HOST = os.path.join(TOOLS, 'lerpwork-host')
# Parts of a backticked token that make it a pattern or a placeholder, not a path.
NOT_A_PATH = re.compile(r'[<>*{}$ ]|\.\.\.')


GUIDE = os.path.join('docs', 'plugin-guide.md')


def readmes():
    """The documents: the READMEs and the pages of docs/, committed or not."""
    listed = subprocess.run(['git', 'ls-files', '--cached', '--others', '--exclude-standard', '*README.md', 'docs/*.md'],
                            cwd=ROOT, capture_output=True, text=True)
    if listed.returncode == 0 and listed.stdout.strip():
        return sorted(set(listed.stdout.split()))  # a file in conflict is listed once per side
    return [os.path.relpath(os.path.join(d, f), ROOT)
            for d, dirs, files in os.walk(ROOT) for f in files
            if (f == 'README.md' or os.path.relpath(d, ROOT) == 'docs' and f.endswith('.md'))
            and not os.path.relpath(d, ROOT).split(os.sep)[0] in ('out', '.git')]


def heading_anchor(heading, taken):
    """The anchor a Markdown renderer gives a heading: lower case, nothing
    but word characters, hyphens and spaces kept, spaces made hyphens, and
    -1, -2... after an anchor already taken in the same document."""
    anchor = re.sub(r'[^\w\- ]', '', heading.strip().lower()).replace(' ', '-')
    count = taken.get(anchor, 0)
    taken[anchor] = count + 1
    return anchor if count == 0 else '%s-%d' % (anchor, count)


def anchors(path):
    """The anchors of a document's headings (outside code blocks)."""
    found, taken, fenced = set(), {}, False
    with open(path) as f:
        for line in f:
            if line.startswith('```'):
                fenced = not fenced
            elif not fenced and re.match(r'#{1,6} ', line):
                found.add(heading_anchor(line.lstrip('#'), taken))
    return found


def check_links():
    """Every relative link of a document names a file that exists and, after
    a #, a heading of it."""
    problems, links = [], 0
    for document in readmes():
        fenced = False
        with open(os.path.join(ROOT, document)) as f:
            for number, line in enumerate(f, 1):
                if line.startswith('```'):
                    fenced = not fenced
                    continue
                if fenced:
                    continue
                for target in re.findall(r'\]\(([^()\s]+)\)', re.sub(r'`[^`]*`', '', line)):
                    if re.match(r'[a-z]+:', target):
                        continue   # a URL
                    links += 1
                    path, _, anchor = target.partition('#')
                    path = os.path.normpath(os.path.join(ROOT, os.path.dirname(document), path)) if path \
                        else os.path.join(ROOT, document)
                    if not path.startswith(ROOT + os.sep) or not os.path.exists(path):
                        problems.append('%s:%d: the link %s names no file of the tree' % (document, number, target))
                    elif anchor and (not path.endswith('.md') or anchor not in anchors(path)):
                        problems.append('%s:%d: the link %s names no heading of %s'
                                        % (document, number, target, os.path.relpath(path, ROOT)))
    if not problems:
        print('%d links between the documents resolve' % links)
    return problems


def check_paths():
    problems = []
    for readme in readmes():
        here = os.path.dirname(readme)
        bases = [ROOT]
        while here:
            bases.append(os.path.join(ROOT, here))
            here = os.path.dirname(here)
        with open(os.path.join(ROOT, readme)) as f:
            for number, line in enumerate(f, 1):
                for token in re.findall(r'`([^`\s]+/[^`\s]*)`', line):
                    # Absolute paths are the target machine's; out/ holds what a build makes.
                    if NOT_A_PATH.search(token) or token.startswith(('/', 'out/')):
                        continue
                    first = token.split('/')[0]
                    base = next((b for b in bases if first and os.path.exists(os.path.join(b, first))), None)
                    if base is None:
                        continue
                    if not os.path.exists(os.path.join(base, token)):
                        problems.append('%s:%d: `%s` does not exist' % (readme, number, token))
    problems += check_commands() + check_guide()
    listed = subprocess.run([HOST, '--list-checks'], capture_output=True, text=True, check=True).stdout.splitlines()
    # The columns: name, kind, description; the file checks (kinds file:...) are not host checks.
    listed = [line for line in listed if not re.split(r'\s{2,}', line)[1].startswith('file:')]
    host_readme = os.path.join('tools', 'host', 'README.md')
    with open(os.path.join(ROOT, host_readme)) as f:
        summaries = re.findall(r'"summary": \{"passed": (\d+), "failed": 0, "crashed": 0, "skipped": (\d+)', f.read())
    counted = [int(passed) + int(skipped) for passed, skipped in summaries]
    if counted != [len(listed)]:
        problems.append('%s: the sample summary counts %s passed and skipped checks; lerpwork-host --list-checks lists %d'
                        % (host_readme, ', '.join(map(str, counted)) or 'no', len(listed)))
    else:
        print('%s: the sample summary counts the %d host checks' % (host_readme, len(listed)))
    with open(os.path.join(ROOT, GUIDE)) as f:
        counted = [int(n) for n in re.findall(r'^(\d+) checks: ', f.read(), re.M)]
    if not counted or any(n != len(listed) for n in counted):
        problems.append('%s: its sample counts %s checks; lerpwork-host --list-checks lists %d host checks'
                        % (GUIDE, ', '.join(map(str, counted)) or 'no', len(listed)))
    else:
        print('%s: its sample counts the %d host checks' % (GUIDE, len(listed)))
    return problems


# The host tools whose options the documents' commands are held to.
COMMAND_TOOLS = ('lerpwork-host', 'build-report', 'compare-views')


def sh_lines(path):
    """(line number, line) of the ```sh blocks of a document."""
    lines, inside = [], False
    with open(os.path.join(ROOT, path)) as f:
        for number, line in enumerate(f, 1):
            if line.startswith('```'):
                inside = line.strip() == '```sh' if not inside else False
            elif inside:
                lines.append((number, line.rstrip('\n')))
    return lines


def check_commands():
    """Each command of a document passes a host tool only options its
    --help lists, and names toolchain files that exist."""
    helps = {tool: subprocess.run([os.path.join(TOOLS, tool), '--help'], capture_output=True, text=True).stdout
             for tool in COMMAND_TOOLS}
    problems, commands = [], 0
    for document in readmes():
        for number, line in sh_lines(document):
            command = line.split('#')[0]
            for tool in COMMAND_TOOLS:
                m = re.search(r'(?:^|[\s/])tools/%s\b(.*)' % re.escape(tool), command)
                if m:
                    commands += 1
                    problems += ['%s:%d: tools/%s takes no option %s' % (document, number, tool, option)
                                 for option in re.findall(r'(?<!\S)(--[a-z][a-z-]*)', m.group(1))
                                 if not re.search(r'(?<![\w-])%s\b' % re.escape(option), helps[tool])]
            for toolchain in re.findall(r'--toolchain \S*?/build/(\S+\.cmake)', command):
                commands += 1
                if not os.path.isfile(os.path.join(ROOT, 'build', toolchain)):
                    problems.append('%s:%d: build/%s does not exist' % (document, number, toolchain))
    if not problems:
        print('%d commands of the host tools and toolchain files in the documents hold' % commands)
    return problems


def source_figure(path, pattern):
    """The one number a pattern finds in a file of the tree."""
    with open(os.path.join(ROOT, path)) as f:
        found = set(re.findall(pattern, f.read()))
    return found.pop() if len(found) == 1 else None


# The documents' counts: a pattern of a document, each match of which must
# be the number of matches of a pattern in a file of the tree (the list that
# the figure counts).
ENGINE_SLOTS = ('sdk/S3DXAIEngineIdentifiers.inc', r'(?m)^S3DX_ENGINE_FUNCTION \(')
FIGURES = [
    ('README.md', r'\((\d+)\s+functions', 'src/Lerpwork/LerpworkFunctions.inc', r'(?m)^LERPWORK_FUNCTION \('),
    ('README.md', r'(\d+) constants, each', 'src/Lerpwork/LerpworkConstants.inc', r'(?m)^LERPWORK_CONSTANT \('),
    ('README.md', r'table of (\d+) slots') + ENGINE_SLOTS,
    ('README.md', r'the (\d+) engine package\s+objects', 'sdk/S3DXAIEngineConstants.inc',
     r'(?m)^S3DX_ENGINE_(?:PACKAGE_BEGIN|EMPTY_PACKAGE) \('),
    ('tools/host/README.md', r'Slots are the (\d+) pointers') + ENGINE_SLOTS,
    ('tools/host/README.md', r'`i` < (\d+) is handed') + ENGINE_SLOTS,
    ('tools/host/README.md', r'list of (\d+) slot values') + ENGINE_SLOTS,
]


def check_figures():
    problems = []
    for document in sorted({d for d, *_rest in FIGURES}):
        with open(os.path.join(ROOT, document)) as f:
            text = f.read()
        figures = [figure for figure in FIGURES if figure[0] == document]
        before = len(problems)
        for _document, pattern, source, rows in figures:
            with open(os.path.join(ROOT, source)) as f:
                want = str(len(re.findall(rows, f.read())))
            found = re.findall(pattern, text)
            if not found:
                problems.append('%s: nothing matches %r' % (document, pattern))
            elif any(figure != want for figure in found):
                problems.append('%s: %r gives %s; %s has %s' % (document, pattern, sorted(set(found)), source, want))
        if len(problems) == before:
            print('%s: its %d counts are the lists\' own' % (document, len(figures)))
    return problems


# The emulated Mac's table of load rules: a row per rule, `name` and the
# modes it applies in, in the order of their registry (macho.rules.RULES),
# which is the order the loader applies them in.
RULE_TABLE = os.path.join('tools', 'emu', 'mac', 'README.md')


def check_rule_table():
    from macho.image import MODES
    from macho.rules import RULES
    want = [(r.name, 'both' if set(r.modes) == set(MODES) else ', '.join(r.modes)) for r in RULES]
    with open(os.path.join(ROOT, RULE_TABLE)) as f:
        table = re.search(r'(?m)^\| Rule \| Modes \|.*\n(?:\|.*\n)*', f.read())
    rows = re.findall(r'(?m)^\| `([^`]+)` \| ([^|]*?) \|', table.group(0) if table else '')
    for i, (row, rule) in enumerate(zip(rows + [None] * len(want), want + [None] * len(rows))):
        if row != rule:
            return ['%s: row %d of the rule table is %s, where macho.rules.RULES has %s'
                    % (RULE_TABLE, i + 1, row or 'missing', rule or 'no more rules')]
    print('%s: its table has the %d load rules of macho.rules.RULES, in their order' % (RULE_TABLE, len(want)))
    return []


# The plug-in guide's figures: a pattern of the guide, each match of which
# must give the figure the code has (the file and the pattern that find it).
GUIDE_FIGURES = [
    (r'S3DX_AIVARIABLE_DEFINE_STRING_POOL \( (\d+) \)', 'tests/host/sample/SamplePlugin.cpp',
     r'\nS3DX_AIVARIABLE_DEFINE_STRING_POOL \( (\d+) \)'),
    (r'so its (\d+) bytes are ample', 'tests/host/sample/SamplePlugin.cpp',
     r'\nS3DX_AIVARIABLE_DEFINE_STRING_POOL \( (\d+) \)'),
    (r'\(`src/Plugin/Plugin\.cpp`\), (\d+) bytes', 'sdk/S3DXAIVariable.h', r'kStringPoolSize = (\d+);'),
    (r'`S3DX::(kStringPoolSize)` in the SDK is the size\s+Lerpwork itself uses', 'src/Plugin/Plugin.cpp',
     r'\nS3DX_AIVARIABLE_DEFINE_STRING_POOL \( S3DX::(kStringPoolSize) \)'),
    (r'\((\d+)\s+bytes in a 32-bit build', 'sdk/S3DXAIVariable.h', r'sizeof \( void \* \) == 4 \? sizeof \( AIVariable \) == (\d+)'),
    (r'(\d+) in the 64-bit one', 'sdk/S3DXAIVariable.h', r'sizeof \( void \* \) == 8 \? sizeof \( AIVariable \) == (\d+)'),
    (r'takes (\d+) fresh bytes', 'sdk/S3DXAIVariable.h', r'FloatToString[^{]*\{\s*char \*p = GetStringPoolBuffer \( (\d+) \)'),
]


def declared(header, macros=True):
    """The C functions a small header declares, and the lower-case names it
    defines as macros (the standard streams), unless not macros; names that
    begin with two underscores are the run time's own."""
    names = set()
    with open(os.path.join(ROOT, header)) as f:
        for line in f:
            line = line.split('//')[0]
            m = re.match(r'\s*#\s*define\s+([a-z]\w*)', line)
            if m:
                if macros:
                    names.add(m.group(1))
            elif not line.lstrip().startswith('#'):
                # A name before "( *" is a function pointer's type, not a function.
                names |= {n for n in re.findall(r'\b([A-Za-z_]\w*)\s*\((?!\s*(?:__cdecl\s*)?\*)', line)
                          if not n.startswith('__') and n not in ('if', 'for', 'while', 'return', 'sizeof', 'switch')}
    return names


def check_guide():
    problems = []
    with open(os.path.join(ROOT, GUIDE)) as f:
        text = f.read()
    for pattern, source, source_pattern in GUIDE_FIGURES:
        found, want = re.findall(pattern, text), source_figure(source, source_pattern)
        if want is None:
            problems.append('%s: %r finds no one figure in %s' % (GUIDE, source_pattern, source))
        elif not found:
            problems.append('%s: nothing matches %r' % (GUIDE, pattern))
        elif any(f != want for f in found):
            problems.append('%s: %r gives %s; %s has %s' % (GUIDE, pattern, sorted(set(found)), source, want))
    # The table of C functions: | `<header>` | Windows | macOS |
    for header, *cells in re.findall(r'^\| `<(\w+\.h)>` \| (.*?) \| (.*?) \|$', text, re.M):
        for platform, cell in zip(('windows', 'macos'), cells):
            path = os.path.join('build', platform, 'include', header)
            named, have = set(re.findall(r'`(\w+)`', cell)), declared(path)
            if named != have:
                problems.append('%s: the %s functions of <%s> are %s; %s declares %s' % (
                    GUIDE, platform, header, sorted(named), path, sorted(have)))
    if not re.search(r'^\| `<\w+\.h>` \|', text, re.M):
        problems.append('%s: no table of C functions by header' % GUIDE)
    # Every C header both builds have that declares a function has its row,
    # so that a header added to both directories cannot be left out. (The
    # C++ headers, <new> and <typeinfo>, declare operators and classes: the
    # guide's section on C++ names them.)
    rows = set(re.findall(r'^\| `<(\w+\.h)>` \|', text, re.M))
    both = {h for h in set.intersection(*(set(os.listdir(os.path.join(ROOT, 'build', p, 'include')))
                                          for p in ('windows', 'macos'))) if h.endswith('.h')}
    for header in sorted(both - rows):
        if any(declared(os.path.join('build', p, 'include', header), macros=False) for p in ('windows', 'macos')):
            problems.append('%s: no row of the table of C functions for <%s>, which build/windows/include and '
                            'build/macos/include declare functions in' % (GUIDE, header))
    # The kind prefixes, as the naming check accepts them.
    with open(os.path.join(TOOLS, 'host', 'checks', 'packages.py')) as f:
        accepted = re.search(r"ITEM = re\.compile\(r'\^\[(\w+)\]\(Opt\)\?", f.read())
    listed = re.findall(r'^\| `([a-z])` \| ', text, re.M)
    if not accepted or sorted(listed) != sorted(accepted.group(1)):
        problems.append('%s: the kind prefixes are %s; tools/host/checks/packages.py accepts %s' % (
            GUIDE, ''.join(listed), accepted.group(1) if accepted else 'none it can read'))
    if not problems:
        print('%s: its figures, its table of C functions and its kind prefixes hold' % GUIDE)
    return problems


def file_check_command(name):
    """The options of the deliverable's file checks (lerpwork-host
    --file-checks), read from tools/deliverables.txt as the report step
    reads it; None when it has none."""
    from host import lists
    return lists.deliverables()[name]


# How far the sample report's size of a deliverable may be from the built
# file's, as a fraction of the built size. An ordinary change of the code
# moves a size by some KiB, which needs no edit of the README; what the figure
# is there to show moves it by far more: debug information or a static run
# time shipped, a zero fill taking file space (the i386 slice once carried
# 512 KiB of zeros, five times its size).
SIZE_TOLERANCE = 0.10


def check_deliverable(name, built):
    with open(os.path.join(ROOT, 'README.md')) as f:
        lines = [line.rstrip('\n') for line in f if line.startswith('out/%s ' % name)]
    if len(lines) != 1:
        return ['README.md has %d sample report lines for out/%s, not one' % (len(lines), name)]
    line = lines[0]
    m = re.match(r'^out/\S+ +.+? +([\d,]+) bytes +(none|\d+ passed) +(\d+ passed, 0 failed, 0 crashed(?:, \d+ skipped)?)'
                 r' +equals the others$',
                 line)
    if not m:
        return ['README.md: the sample report line of out/%s is not a sound deliverable\'s: %s' % (name, line)]
    size, file_checks, host_checks = m.groups()
    problems = []

    actual_size = os.path.getsize(built)
    if abs(int(size.replace(',', '')) - actual_size) > SIZE_TOLERANCE * actual_size:
        problems.append('README.md: out/%s is %s bytes in the sample report, {:,} built: more than %d%% apart'
                        .format(actual_size) % (name, size, SIZE_TOLERANCE * 100))

    options = file_check_command(name)
    if options:
        done = subprocess.run([HOST, '--json', '--file-checks'] + options + [built], cwd=ROOT, capture_output=True, text=True)
        actual_file_checks = '%d passed' % len(json.loads(done.stdout)['checks'])
    else:
        actual_file_checks = 'none'
    if file_checks != actual_file_checks:
        problems.append('README.md: out/%s has file checks "%s" in the sample report; its file check makes "%s"'
                        % (name, file_checks, actual_file_checks))

    done = subprocess.run([HOST, '--json', built], capture_output=True, text=True)
    documents = json.loads(done.stdout)
    documents = documents if isinstance(documents, list) else [documents]
    passed, skipped = (sum(d['summary'].get(result, 0) for d in documents) for result in ('passed', 'skipped'))
    actual_host_checks = '%d passed, 0 failed, 0 crashed' % passed + (', %d skipped' % skipped if skipped else '')
    if host_checks != actual_host_checks:
        problems.append('README.md: out/%s has host checks "%s" in the sample report; lerpwork-host gives "%s"'
                        % (name, host_checks, actual_host_checks))
    from host import needs
    with open(os.path.join(ROOT, 'README.md')) as f:
        needs_lines = [line.rstrip('\n') for line in f if re.match(r'Needs of (\S+, )*out/%s(,| )' % re.escape(name), line)]
    actual_needs = needs.needs(built)
    if len(needs_lines) != 1 or not needs_lines[0].endswith('  ' + actual_needs):
        problems.append('README.md: the sample report\'s needs of out/%s are %s; the report step reads "%s" from it'
                        % (name, needs_lines or 'missing', actual_needs))
    problems += check_shipped_needs(name, built) + check_deliverable_commands(name, built)
    if not problems:
        print('README.md: the sample report line of out/%s holds: %s bytes ({:,} built), file checks %s, host checks %s;'
              ' its needs'.format(actual_size) % (name, size, file_checks, host_checks))
    return problems


def check_deliverable_commands(name, built):
    """Each host-tool command of a document that names this deliverable and
    nothing else a build makes runs on BUILT_FILE and exits 0."""
    problems, ran = [], 0
    for document in readmes():
        for number, line in sh_lines(document):
            if not line.startswith('tools/lerpwork-host '):
                continue
            words = shlex.split(line, comments=True)
            if 'out/%s' % name not in words:
                continue
            if any(w.startswith('out/') and w != 'out/%s' % name for w in words):
                continue
            command = [HOST] + [built if w == 'out/%s' % name else w for w in words[1:]]
            done = subprocess.run(command, cwd=ROOT, capture_output=True, text=True, timeout=900)
            ran += 1
            if done.returncode != 0:
                problems.append('%s:%d: the command exits %d on out/%s: %s' % (
                    document, number, done.returncode, name, (done.stderr.strip().splitlines() or [''])[-1]))
    if not problems:
        print('%d commands of the documents run on out/%s' % (ran, name))
    return problems


def check_shipped_needs(name, built):
    """The libraries that "Using the deliverables" says the shipped file
    needs are the ones it imports: a DLL's DLLs, a dylib's libraries (by
    their file names less .dylib, in every slice)."""
    with open(os.path.join(ROOT, 'README.md')) as f:
        text = f.read()
    section = text.split('## Using the deliverables', 1)[-1].split('\n## ', 1)[0]
    bullet = next((b for b in re.split(r'\n(?=- )', section) if b.startswith('- `out/%s`' % name)), None)
    if bullet is None:
        return []   # not a shipped file
    with open(built, 'rb') as f:
        head = f.read(2)
    if head == b'MZ':
        import pefile
        pe = pefile.PE(built, fast_load=True)
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_IMPORT']])
        imported = {e.dll.decode('latin-1') for e in pe.DIRECTORY_ENTRY_IMPORT}
        named = set(re.findall(r'`([\w.-]+\.dll)`', bullet))
    else:
        import macho
        with open(built, 'rb') as f:
            data = f.read()
        imported = {os.path.basename(d['name'])[:-len('.dylib')] for _label, blob in macho.slices(data)
                    for d in macho.Image(blob).dylibs}
        named = set(re.findall(r'`(lib[\w+.-]+)`', bullet))
    if named != imported:
        return ['README.md: "Using the deliverables" says out/%s needs %s; it imports from %s'
                % (name, sorted(named), sorted(imported))]
    return []


def main():
    if sys.argv[1:2] == ['paths'] and len(sys.argv) == 2:
        problems = check_paths() + check_links() + check_figures() + check_rule_table()
    elif sys.argv[1:2] == ['deliverable'] and len(sys.argv) == 4:
        problems = check_deliverable(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
    for problem in problems:
        print('FAILED: ' + problem)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
