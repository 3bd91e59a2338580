#!/usr/bin/env python3
"""Compiles each library as one unity batch (-fsyntax-only).

The unity build joins a target's files in batches of QEL_UNITY_BATCH_SIZE;
a file added to a folder moves others to another batch, so two file-local
names that share a spelling anywhere in a library clash sooner or later
(or, worse, a call binds to the other file's helper). One batch of all of a
library's files shows every such clash now: a redefinition, an ambiguity
that a file-scope `using namespace` brings into later files.

Usage: check-unity.py BUILD-FOLDER [LIBRARY...]  (default: the three libraries)
Reads BUILD-FOLDER/compile_commands.json: a library's sources are those its
unity batches include and those it compiles alone (a file with flags of its
own gets its extra -D as #define around its include); generated files (moc,
rcc) are left out. Writes BUILD-FOLDER/unity_one_batch/LIBRARY.cpp, compiles
it with the library's flags and -fsyntax-only, prints the compiler's
messages and exits 1 when any library fails (2 when it cannot run).
"""
import json
import os
import re
import shlex
import subprocess
import sys

LIBRARIES = ["qelplatform", "qelengine", "qelviews"]


def output_of(args):
    for i, a in enumerate(args):
        if a == "-o" and i + 1 < len(args):
            return args[i + 1]
    return ""


def flags_of(args, source):
    """The compile's flags without the compiler, output, input and PCH."""
    out = []
    i = 1
    while i < len(args):
        a = args[i]
        if a in ("-o", "-c", "-MF", "-MT", "-MQ"):
            i += 2
            continue
        if a in ("-MD", "-MMD", "-Winvalid-pch") or a == source:
            i += 1
            continue
        if a == "-include" and i + 1 < len(args) and "cmake_pch" in args[i + 1]:
            i += 2
            continue
        if a == "-Xclang" and i + 3 < len(args) and args[i + 1] in ("-include-pch", "-include") \
                and "cmake_pch" in args[i + 3]:
            i += 4
            continue
        out.append(a)
        i += 1
    return out


def defines_of(flags):
    d = {}
    for i, a in enumerate(flags):
        if a == "-D" and i + 1 < len(flags):
            a = "-D" + flags[i + 1]
        if a.startswith("-D") and len(a) > 2:
            name, _, value = a[2:].partition("=")
            d[name] = value if _ else "1"
    return d


def gather(entries, library, build):
    """The batch text and the flags for one library, or None."""
    prefix = "CMakeFiles/%s.dir/" % library
    unity, alone = [], []
    for e in entries:
        args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        out = output_of(args)
        if os.path.isabs(out):
            out = os.path.relpath(out, e["directory"])
        if not ("/" + out).startswith("/" + prefix) and "/" + prefix not in out:
            continue  # another target's (those of tests/ and bench/ start with their folder)
        source = e["file"]
        if not os.path.isabs(source):
            source = os.path.normpath(os.path.join(e["directory"], source))
        if "/Unity/unity_" in source:
            number = int(re.search(r"unity_(\d+)_", source).group(1))
            unity.append((number, source, flags_of(args, e["file"])))
        elif not source.startswith(build + "/"):
            alone.append((source, flags_of(args, e["file"])))
    if not unity and not alone:
        return None
    # The flags most of the library's batches share (with QEL_UNITY=OFF, most
    # of its files: every file is compiled alone, a few with definitions of
    # their own).
    shapes = [tuple(f) for _, _, f in unity] or [tuple(f) for _, f in alone]
    base = list(max(set(shapes), key=shapes.count))
    base_defines = defines_of(base)
    lines = ["// Every source of %s in one batch (scripts/check-unity.py)." % library]
    for _, batch, _ in sorted(unity):
        with open(batch, encoding="utf-8") as f:
            for line in f:
                if line.startswith("#include "):
                    lines.append(line.rstrip("\n"))
    for source, flags in sorted(alone):
        extra = {k: v for k, v in defines_of(flags).items() if base_defines.get(k) != v}
        for k, v in sorted(extra.items()):
            lines.append("#define %s %s" % (k, v))
        lines.append('#include "%s"' % source)
        for k in sorted(extra):
            lines.append("#undef %s" % k)
            if k in base_defines:
                lines.append("#define %s %s" % (k, base_defines[k]))
    return "\n".join(lines) + "\n", base


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.realpath(sys.argv[1])
    libraries = sys.argv[2:] or LIBRARIES
    try:
        with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
            entries = json.load(f)
    except (OSError, ValueError) as e:
        print("check-unity: cannot read the compile commands: %s" % e, file=sys.stderr)
        return 2
    compiler = None
    for e in entries:
        args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        compiler = args[0]
        break
    folder = os.path.join(build, "unity_one_batch")
    os.makedirs(folder, exist_ok=True)
    # One compile a library, side by side when the machine has the cores (each
    # takes about a core and a gigabyte or two).
    jobs = max(1, min(len(libraries), (os.cpu_count() or 1) // 2))
    running, results = [], {}
    pending = list(libraries)
    while pending or running:
        while pending and len(running) < jobs:
            library = pending.pop(0)
            got = gather(entries, library, build)
            if got is None:
                print("check-unity: no sources of %s in the compile commands" % library, file=sys.stderr)
                return 2
            text, flags = got
            path = os.path.join(folder, library + ".cpp")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            cmd = [compiler] + flags + ["-fsyntax-only", path]
            proc = subprocess.Popen(cmd, cwd=build, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            running.append((library, proc))
        library, proc = running.pop(0)
        output, _ = proc.communicate()
        results[library] = (proc.returncode, output)
    bad = 0
    for library in libraries:
        code, output = results[library]
        errors = len(re.findall(r"\berror:", output))
        if code != 0:
            bad = 1
            sys.stdout.write(output)
            print("%s: %d errors as one batch: a file-local name is repeated in another file "
                  "of the library (docs/ARCHITECTURE.md, unity batches)" % (library, errors))
        else:
            print("%s: one batch compiles" % library)
    return bad


if __name__ == "__main__":
    sys.exit(main())
