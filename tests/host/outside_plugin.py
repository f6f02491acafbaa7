#!/usr/bin/python3
"""A plug-in made outside the source tree, as a plug-in author makes one:
the sample copied and renamed, with one more function, and a CMakeLists.txt
of its own that includes build/plugin.cmake and calls lerpwork_add_plugin.
It is built with the toolchain of the calling build tree and must pass every
host check against its own lists (--expect); with its function list renamed,
the row check must say which file it looked for.

  outside_plugin.py ROOT TOOLCHAIN [--cmake-arg ARG]... [--probe PROBE] [--missing-import LINE]

ROOT is this project's source tree. With --missing-import LINE, the build
is configured again with a second plug-in that calls a C function the build
does not provide, whose link must fail with LINE (a regular expression) as a
line of its own, and no Python traceback.

On macOS the deliverable's install name and versions must be the ones the
plug-in's call gives.

The report step (tools/build-report) on the deliverable must pass: the file
check of any plug-in on a DLL or universal file, the host checks against the
plug-in's own lists, and a line of what a machine needs to load it.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

NAME = 'mytools'

# The renaming a plug-in author does: the package name, and with it the
# GUID_<name> namespace, the callback prefix, the list macros and file names.
RENAMES = [('sample', NAME), ('Sample', NAME.capitalize()), ('SAMPLE', NAME.upper())]

# The one more function: it joins texts, so the plug-in needs the SDK's string
# pool in every build (and no number text: the emulated Mac has no snprintf).
EXTRA_ROW = ('%s_FUNCTION ( label, "sText", "sLabel", Label,\n'
             '    "Returns the text after the package\'s name; a missing or non-text argument counts as empty." )\n' % NAME.upper())
EXTRA_CALLBACK = '''int S3DX_CDECL Callback_%s_label ( int iInCount, const S3DX::AIVariable *pIn, S3DX::AIVariable *pOut )
{
    const S3DX::AIVariable vText = iInCount > 0 && pIn[0].IsString ( ) ? pIn[0] : S3DX::AIVariable ( "" );
    pOut[0] = S3DX::AIVariable::Concat ( S3DX::AIVariable ( "%s: " ), vText );
    return 1;
}

#ifdef %s_MISSING_IMPORT
extern "C" double cbrt ( double );
extern "C" S3DX_API double %sCubeRoot ( double f ) { return cbrt ( f ); }
#endif

''' % (NAME, NAME, NAME.upper(), NAME)
TABLE = 'static const S3DX::AIFunctionRecord aMyFunctions'

CMAKELISTS = '''cmake_minimum_required(VERSION 3.25)
project({name} LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
include({root}/build/plugin.cmake)
lerpwork_add_plugin({name} SOURCES {Name}Plugin.cpp VERSION 2.1.0 COMPATIBILITY_VERSION 2.0.0)
lerpwork_plugin_file(file {name})
file(GENERATE OUTPUT plugin-file.txt CONTENT "${{file}}")
if({NAME}_MISSING_IMPORT)
  lerpwork_add_plugin({name}-missing-import SOURCES {Name}Plugin.cpp)
  target_compile_definitions({name}-missing-import PRIVATE {NAME}_MISSING_IMPORT)
endif()
'''


def rename(text):
    for old, new in RENAMES:
        text = text.replace(old, new)
    return text


def make_source(root, src):
    sample = os.path.join(root, 'tests', 'host', 'sample')
    for f in ('SamplePlugin.cpp', 'sampleFunctions.inc', 'sampleConstants.inc'):
        with open(os.path.join(sample, f), encoding='latin-1') as i, \
                open(os.path.join(src, rename(f)), 'w', encoding='latin-1') as o:
            o.write(rename(i.read()))
    unit = os.path.join(src, NAME.capitalize() + 'Plugin.cpp')
    with open(unit, encoding='latin-1') as f:
        text = f.read()
    if text.count(TABLE) != 1:
        sys.exit('the sample has no single "%s" to put the new callback before' % TABLE)
    with open(unit, 'w', encoding='latin-1') as f:
        f.write(text.replace(TABLE, EXTRA_CALLBACK + TABLE))
    with open(os.path.join(src, NAME + 'Functions.inc'), 'a', encoding='latin-1') as f:
        f.write(EXTRA_ROW)
    with open(os.path.join(src, 'CMakeLists.txt'), 'w') as f:
        f.write(CMAKELISTS.format(name=NAME, Name=NAME.capitalize(), NAME=NAME.upper(), root=root))


def run(command, **kw):
    return subprocess.run(command, capture_output=True, text=True, encoding='latin-1', **kw)


def check_install_name(root, path):
    sys.path.insert(0, os.path.join(root, 'tools'))
    from host import macho
    with open(path, 'rb') as f:
        data = f.read()
    want = {'name': '/usr/local/lib/%s.dylib' % NAME, 'current': '2.1.0', 'compatibility': '2.0.0'}
    for label, image in macho.slices(data):
        got = macho.Image(image).install_name
        if got != want:
            sys.exit('slice %s: the install name is %r, expected %r' % (label, got, want))
    print('install name and versions: %s %s, compatibility %s' % (want['name'], want['current'], want['compatibility']))


def check_report(root, work, library, probe, lists):
    """The report step on the deliverable, as an author runs it on a build tree."""
    name = os.path.relpath(library, work)
    done = run([os.path.join(root, 'tools', 'build-report'), work, '--deliverable', name, '--expect', lists]
               + (['--probe', probe] if probe else []), cwd=work)
    sys.stdout.write(done.stdout)
    file_check = r'\d+ passed' if library.endswith(('.dll', '.dylib')) else 'none'
    wanted = [r'^%s +.* +[\d,]+ bytes +%s +\d+ passed, 0 failed, 0 crashed' % (re.escape(name), file_check),
              r'^Needs of %s +\S' % re.escape(name), r'^OK: 1 deliverables']
    missing = [w for w in wanted if not re.search(w, done.stdout, re.M)]
    if done.returncode or missing:
        sys.exit('the report step on %s ended with status %d; no line matches %s\n%s' % (
            name, done.returncode, missing, done.stderr))


def main():
    p = argparse.ArgumentParser()
    p.add_argument('root')
    p.add_argument('toolchain')
    p.add_argument('--cmake-arg', action='append', default=[])
    p.add_argument('--probe')
    p.add_argument('--missing-import')
    a = p.parse_args()
    root = os.path.abspath(a.root)

    work = tempfile.mkdtemp(prefix='outside-plugin-')
    try:
        src, build = os.path.join(work, 'src'), os.path.join(work, 'build')
        os.mkdir(src)
        make_source(root, src)
        for step in (['cmake', '-S', src, '-B', build, '-G', 'Ninja', '--toolchain', a.toolchain,
                      '-DCMAKE_BUILD_TYPE=RelWithDebInfo'] + a.cmake_arg,
                     ['cmake', '--build', build]):
            done = run(step)
            if done.returncode:
                sys.exit('%s failed:\n%s%s' % (' '.join(step[:2]), done.stdout, done.stderr))
        with open(os.path.join(build, 'plugin-file.txt')) as f:
            library = f.read()

        host = [sys.executable, os.path.join(root, 'tests', 'host', 'expect.py'), os.path.join(root, 'tools', 'lerpwork-host')]
        done = run(host + (['--probe', a.probe] if a.probe else []) + ['--expect', src, library, '--all-pass'])
        sys.stdout.write(done.stdout)
        if done.returncode:
            sys.exit('the host checks of %s:\n%s' % (os.path.basename(library), done.stderr))
        check_report(root, work, library, a.probe, src)

        # A list under another name than <package>Functions.inc: the row check
        # says which file it looked for.
        os.rename(os.path.join(src, NAME + 'Functions.inc'), os.path.join(src, NAME + 'Rows.inc'))
        done = run(host + (['--probe', a.probe] if a.probe else []) + [
            '--expect', src, library, '--check', 'function-rows',
            '--detail', r'"%s" reports \d+ functions, its list has 0 \(no %sFunctions\.inc under ' % (NAME, NAME)])
        sys.stdout.write(done.stdout)
        if done.returncode:
            sys.exit('with the list renamed:\n%s' % done.stderr)
        os.rename(os.path.join(src, NAME + 'Rows.inc'), os.path.join(src, NAME + 'Functions.inc'))

        if open(library, 'rb').read(4) in (b'\xca\xfe\xba\xbe', b'\xcf\xfa\xed\xfe', b'\xce\xfa\xed\xfe'):
            check_install_name(root, library)

        if a.missing_import:
            done = run(['cmake', '-S', src, '-B', build, '-D%s_MISSING_IMPORT=ON' % NAME.upper()])
            if done.returncode:
                sys.exit('cmake failed:\n%s%s' % (done.stdout, done.stderr))
            done = run(['cmake', '--build', build, '--target', NAME + '-missing-import'])
            output = done.stdout + done.stderr
            if done.returncode == 0 or 'Traceback' in output or not re.search(a.missing_import, output, re.M):
                sys.exit('expected the link of %s-missing-import to fail with a line matching %r and no traceback; got status %d:\n%s'
                         % (NAME, a.missing_import, done.returncode, output))
            print('the missing import: %s' % re.search(a.missing_import, output, re.M).group(0))
    finally:
        shutil.rmtree(work)


if __name__ == '__main__':
    main()
