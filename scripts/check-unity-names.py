#!/usr/bin/env python3
"""File-local names of the files a unity batch joins, read as text.

The build joins each target's files in batches of QEL_UNITY_BATCH_SIZE, and a
file added to a folder moves the others between batches, so any two files of
one target may meet in one translation unit. While they do, a file-local name
must be unique to its file and no other file of the target may use it
unqualified. This reads every target's batched sources and reports:

  (a) a file-local name (declared directly in an anonymous namespace, or a
      `static` function or variable, or a const variable, at namespace scope)
      declared in two files of one target: a redefinition, or an overload
      that silently takes the other file's calls;
  (b) a file-local function that another file of the target calls unqualified
      (`name(` or `name<...>(`, not after `::`, `.` or `->`): in one batch
      the call may bind to it instead of the function it meant, and nothing
      fails to compile;
  (c) `using namespace X;` outside every named namespace of a batched file:
      it reaches the batch's later files.

The rule holds whatever the files' order, so a renamed or moved file cannot
bring a clash back. Where lookup stops before a file-local function could be
found, a call is not counted (else every widget calling its own font() would
fail): a parameter, a local or an init-capture of the name in the calling
function, a member of the class whose member function holds the call (its
bases too, read from the headers it includes and Qt's), and a function or
using-declaration of the name in a named namespace around the call. The same
alias of the same type in two files is a redeclaration C++ allows.

Usage: check-unity-names.py BUILD-FOLDER [TARGET...]  (default: every target)
A target's files are those its unity batches include (read through
BUILD-FOLDER/compile_commands.json); a target without batches (QEL_UNITY=OFF)
is read from the files it compiles, as the default build would join them.
Prints `path:line: ...` for each finding and exits 1 when there is one, 2
when it cannot run.
"""
import bisect
import collections
import json
import os
import re
import shlex
import sys

KEYWORDS = set("""
alignas alignof and asm auto bitand bitor bool break case catch char char8_t char16_t char32_t class
co_await co_return co_yield compl concept const consteval constexpr constinit const_cast continue
decltype default delete do double dynamic_cast else enum explicit export extern false float for friend
goto if inline int long mutable namespace new noexcept not nullptr operator or private protected public
register reinterpret_cast requires return short signed sizeof static static_assert static_cast struct
switch template this thread_local throw true try typedef typeid typename union unsigned using virtual
void volatile wchar_t while final override
""".split())
# Words a declared name may follow that are not its type.
NOT_TYPE = KEYWORDS - set("auto bool char char8_t char16_t char32_t double float int long short signed "
                          "unsigned void wchar_t const volatile".split())
CLASS_KEYS = {"class", "struct", "union", "enum"}

TOKEN = re.compile(r"[A-Za-z_]\w*|\d[\w.']*|\"[^\"]*\"|'[^']*'|::|->|\S")


def strip(text):
    """The text with comments, literals and preprocessor lines blanked.

    Newlines stay, so offsets keep their lines; a string or character literal
    leaves its quotes (`""`, `''`) so it still reads as an expression."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if c == "\n":
            out.append(c)
            line_start = True
            i += 1
            continue
        if line_start and c == "#":
            # A directive runs to the end of its line and its continuations.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append(" \n")
                    i += 2
                    continue
                if text[i:i + 2] == "/*":
                    end = text.find("*/", i + 2)
                    end = n if end < 0 else end + 2
                    out.append(re.sub(r"[^\n]", " ", text[i:end]))
                    i = end
                    continue
                out.append(" ")
                i += 1
            continue
        if c not in " \t\r\f\v":
            line_start = False
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
            continue
        if c == '"':
            # A raw string: R"delim( ... )delim", with any of the prefixes.
            prefix = re.search(r"\w*$", text[max(0, i - 4):i]).group()
            if prefix.endswith("R") and prefix in ("R", "LR", "uR", "UR", "u8R"):
                m = re.compile(r'"([^()\\\s]{0,16})\(').match(text, i)
                if m:
                    close = ")" + m.group(1) + '"'
                    end = text.find(close, m.end())
                    end = n if end < 0 else end + len(close)
                    out.append('"' + re.sub(r"[^\n]", " ", text[i + 1:end - 1]) + '"')
                    i = end
                    continue
            j = i + 1
            while j < n and text[j] != '"' and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            end = min(j + 1, n)
            out.append('"' + " " * max(0, end - i - 2) + '"')
            i = end
            continue
        if c == "'":
            # A digit separator (1'000) or a character literal.
            word = re.search(r"[\w.]*$", text[max(0, i - 64):i]).group()
            if word[:1].isdigit():
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != "'" and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            end = min(j + 1, n)
            out.append("'" + " " * max(0, end - i - 2) + "'")
            i = end
            continue
        out.append(c)
        i += 1
    return "".join(out)


class Source:
    """One file's tokens, its file-local names, its calls and directives."""

    def __init__(self, path):
        self.path = path
        with open(path, encoding="utf-8", errors="replace") as f:
            raw = f.read()
        self.includes = [(q == '"', inc) for q, inc in
                         re.findall(r'^\s*#\s*include\s+(["<])([^">]+)[">]', raw, re.M)]
        text = strip(raw)
        starts = [0] + [m.end() for m in re.finditer("\n", text)]
        self.tokens = []  # (text, line)
        for m in TOKEN.finditer(text):
            self.tokens.append((m.group(), bisect.bisect_right(starts, m.start())))
        self.locals = []       # (name, kind, line, named namespace): kind function, type, variable or alias
        self.ns_at = []        # token index -> the named namespaces around it
        self.aliased = {}      # (namespaces, alias) -> what it names
        self.usings = []       # (namespace, line) outside every named namespace
        self.namespaces = set()
        self.kinds = {}        # token index of a '{' -> the kind of its frame
        self.owner = {}        # token index of a body's '{' -> class whose member it is
        self.classes = collections.defaultdict(set)  # class or namespace -> names declared in it here
        self.bases = collections.defaultdict(set)    # class -> its bases' names
        self.unbalanced = False
        self._walk()
        self.words = {t for t, _ in self.tokens}

    # The walk keeps a frame a brace: its kind (file, ns, anon, extern, class,
    # body, init) and, at namespace level, the tokens of the declaration read
    # so far.
    def _walk(self):
        toks = self.tokens
        frames = [{"kind": "file", "stmt": [], "ns": ()}]
        for i, (t, line) in enumerate(toks):
            top = frames[-1]
            self.ns_at.append(top["ns"])
            at_ns = top["kind"] in ("file", "ns", "anon", "extern")
            if t == "{":
                stmt = top["stmt"] if at_ns else None
                kind, extra = self._open(top, stmt, i)
                frame = {"kind": kind, "stmt": [], "ns": top["ns"], "start": i}
                frame.update(extra)
                if kind == "class" and "name" in extra:
                    frame["members"] = self.classes[extra["name"]]
                    self.owner[i] = extra["name"]
                frames.append(frame)
                self.kinds[i] = kind
                if at_ns and kind in ("init", "class") and stmt is not None:
                    stmt.append(("{}", line))
                continue
            if t == "}":
                if len(frames) == 1:
                    self.unbalanced = True
                    continue
                frame = frames.pop()
                parent = frames[-1]
                if parent["kind"] in ("file", "ns", "anon", "extern") and frame["kind"] in ("ns", "anon", "extern", "body"):
                    parent["stmt"] = []
                continue
            if top["kind"] == "class":
                self._member(top, i)
            if not at_ns:
                continue
            if t == ";":
                self._declaration(top, top["stmt"], None)
                top["stmt"] = []
                continue
            top["stmt"].append((t, line))
        if len(frames) != 1:
            self.unbalanced = True

    def _member(self, frame, i):
        """Notes a name declared in a class body (a member function or datum)."""
        toks = self.tokens
        t = toks[i][0]
        if not re.match(r"[A-Za-z_]", t) or t in KEYWORDS or i + 1 >= len(toks):
            return
        nxt = toks[i + 1][0]
        prev = toks[i - 1][0] if i else ""
        if nxt in ("(", ";", "=", "{", "[", ",", ":") and (
                (re.match(r"[A-Za-z_]", prev) and prev not in NOT_TYPE) or prev in (">", "*", "&", "&&", "~")):
            if "members" in frame:
                frame["members"].add(t)

    def _open(self, top, stmt, i):
        """The kind of the brace at token i, and what it records."""
        toks = self.tokens
        if stmt is None:
            # Inside a class or a body: a nested class, or a block.
            k = i - 1
            depth = 0
            while k >= 0 and toks[k][0] not in (";", "{", "}") or depth:
                if toks[k][0] in (")", "]"):
                    depth += 1
                elif toks[k][0] in ("(", "["):
                    depth -= 1
                k -= 1
            words = [x for x, _ in toks[k + 1:i]]
            words = skip_templates(words)
            if words and words[0] in CLASS_KEYS and "(" not in words and "=" not in words:
                name = class_name(words)
                if name:
                    self.bases[name] |= base_names(words)
                return "class", ({"name": name} if name else {})
            if top["kind"] == "class":
                owner = top.get("name")
                if owner:
                    self.owner[i] = owner
            return "body", {}
        words = skip_leading([x for x, _ in stmt])
        if words[:1] == ["inline"] and words[1:2] == ["namespace"]:
            words = words[1:]
        if words[:1] == ["namespace"]:
            names = [w for w in words[1:] if w not in ("::", "inline")]
            if not names:
                return "anon", {}
            self.namespaces.add(top["ns"] + tuple(names))
            return "ns", {"ns": top["ns"] + tuple(names)}
        if words[:1] == ["extern"] and len(words) == 2 and words[1].startswith('"'):
            return "extern", {}
        bare = skip_templates(skip_leading(words))
        if bare and (bare[0] in CLASS_KEYS or (bare[0] == "typedef" and bare[1:2] and bare[1] in CLASS_KEYS)):
            body = bare[1:] if bare[0] == "typedef" else bare
            if "(" not in body and "=" not in body:
                name = class_name(body)
                if name:
                    self.bases[name] |= base_names(body)
                    if top["kind"] == "anon":
                        self.locals.append((name, "type", stmt[0][1], top["ns"]))
                    return "class", {"name": name}
                return "class", {}
        depth = top_level(words)
        if "=" in depth or "(" not in depth:
            # An initializer: `= {...}`, `T name{...}` or a lambda's body in one.
            if not any(w == "{}" for w in words):
                self._declaration(top, stmt, "{")
            return "init", {}
        # A constructor's member initializers (`) : a{1}, b{2} {`).
        if ":" in depth and words and (re.match(r"\w", words[-1]) or words[-1] == ">") and \
                depth.index(":") > depth.index("("):
            return "init", {}
        self._declaration(top, stmt, "{")
        owner = qualified_owner(words)
        if owner:
            self.owner[i] = owner
        return "body", {}

    def _declaration(self, top, stmt, end):
        """Records the file-local names a namespace-level declaration makes."""
        if not stmt:
            return
        words = [x for x, _ in stmt]
        line = stmt[0][1]
        if words[0] == "using":
            if words[1:2] == ["namespace"]:
                if not top["ns"]:
                    self.usings.append(("".join(words[2:]), line))
            elif top["kind"] == "anon" and len(words) > 2 and words[2] == "=":
                self.locals.append((words[1], "alias", line, top["ns"]))
                self.aliased[(top["ns"], words[1])] = " ".join(words[3:])
            elif top["ns"] and "=" not in words and len(words) > 1 and re.match(r"[A-Za-z_]", words[-1]):
                self.classes[top["ns"][-1]].add(words[-1])  # `using X::name;` declares it here
            return
        if top["kind"] == "anon" and words[0] == "namespace" and len(words) > 2 and words[2] == "=":
            self.locals.append((words[1], "alias", line, top["ns"]))
            return
        anon = top["kind"] == "anon"
        words = skip_templates(skip_leading(words))
        if not words:
            return
        if words[0] == "typedef":
            if anon:
                name = typedef_name(words)
                if name:
                    self.locals.append((name, "alias", line, top["ns"]))
            return
        if words[0] in CLASS_KEYS and "(" not in words and "{}" not in words:
            return  # a class declared ahead; its body, where it has one, records it
        if words[0] in ("static_assert", "extern", "friend", "template"):
            return
        specs = set(words)
        flat = top_level(words)
        if "(" in flat:
            k = flat.index("(")
            if k == 0:
                return
            name = flat[k - 1]
            before = flat[:k - 1]
            if not re.match(r"[A-Za-z_]\w*$", name) or name in KEYWORDS:
                return
            if before and before[-1] == "::":
                if len(before) > 1 and re.match(r"[A-Za-z_]", before[-2]):
                    self.classes[before[-2]].add(name)
                return
            if not any((re.match(r"[A-Za-z_]", w) and w not in NOT_TYPE) or w in (">", "*", "&", "&&")
                       for w in before):
                return  # no type before it: a macro's call (TEST(...)) or an expression
            if before and before[-1] == "operator":
                return
            if top["ns"]:
                self.classes[top["ns"][-1]].add(name)
            at = top_level_at(words)[k]
            inside = words[at + 1:at + 2]
            literal = inside and (inside[0][:1].isdigit() or inside[0][:1] in ('"', "'", "-", "{")
                                  or inside[0] in ("true", "false", "nullptr", "this"))
            if literal:
                kind = "variable"
            else:
                kind = "function"
            if kind == "function" and not (anon or "static" in before):
                return
            if kind == "variable" and not (anon or "static" in before or internal_const(before)):
                return
            self.locals.append((name, kind, line, top["ns"]))
            return
        # Variables: the first declarator's name, then each after a comma.
        for part in split_commas(flat):
            names = [w for w in part if re.match(r"[A-Za-z_]\w*$", w) and w not in KEYWORDS]
            cut = len(part)
            for stop in ("=", "[", "{}", ":"):
                if stop in part:
                    cut = min(cut, part.index(stop))
            names = [w for w in part[:cut] if re.match(r"[A-Za-z_]\w*$", w) and w not in KEYWORDS]
            if not names:
                continue
            name = names[-1]
            head = part[:cut]
            if head.index(name) > 0 and head[head.index(name) - 1] == "::":
                return
            if anon or "static" in specs or internal_const(flat[:flat.index(name)] if name in flat else []):
                self.locals.append((name, "variable", line, top["ns"]))

    def calls(self, name):
        """Token indexes where this file calls `name` unqualified (`name(`, `name<...>(`)."""
        toks = self.tokens
        found = []
        for i, (t, _) in enumerate(toks):
            if t != name or i + 1 >= len(toks):
                continue
            prev = toks[i - 1][0] if i else ""
            if prev in ("::", ".", "->", "~", "operator"):
                continue
            # A declaration of the name (a type before it): a member, a parameter, a local.
            if (re.match(r"[A-Za-z_]", prev) and prev not in NOT_TYPE) or prev in ("*", "&", "&&"):
                continue
            if prev == ">" and closes_template(toks, i - 1):
                continue
            j = i + 1
            if toks[j][0] == "<":
                depth = 0
                while j < len(toks):
                    x = toks[j][0]
                    if x == "<":
                        depth += 1
                    elif x == ">":
                        depth -= 1
                        if depth == 0:
                            break
                    elif x == ">>":
                        depth -= 2
                    elif x in (";", "{", "}"):
                        break
                    j += 1
                j += 1
            if j < len(toks) and toks[j][0] == "(":
                found.append(i)
        return found

    def shadowed(self, i, name, ns=()):
        """Whether the call at token i finds a declaration of `name` before the file-local one.

        A name declared in the enclosing function (a parameter, a local) hides
        a namespace-scope function, and so does a member of the class whose
        member function holds the call: member lookup stops before namespace
        scope, so a file-local function can never take such a call."""
        toks = self.tokens
        depth = 0
        k = i
        owners = []
        while k > 0:
            k -= 1
            t = toks[k][0]
            if t == "}":
                depth += 1
            elif t == "{":
                if depth:
                    depth -= 1
                    continue
                if k in self.owner:
                    owners.append(self.owner[k])
                if self.kinds.get(k) not in ("body", "init"):
                    continue
                # Declarations between the function's start and the call.
                start = k
                while start > 0 and toks[start - 1][0] not in (";", "{", "}"):
                    start -= 1
                for j in range(start, i):
                    if toks[j][0] == name and j != i:
                        prev = toks[j - 1][0] if j else ""
                        nxt = toks[j + 1][0] if j + 1 < len(toks) else ""
                        if ((re.match(r"[A-Za-z_]", prev) and prev not in NOT_TYPE) or prev in ("*", "&", "&&", ">")) \
                                and nxt in ("(", ")", ",", "=", ";", "{", "["):
                            if nxt != "(" or j > k:
                                return True
                        if prev in ("[", ",") and nxt == "=":
                            return True  # a lambda's init-capture
        # The named namespaces inside the file-local's own, innermost first.
        around = self.ns_at[i]
        owners += [around[k - 1] for k in range(len(around), len(ns), -1)]
        return any(name in INDEX.members(o, self) for o in owners)


class Index:
    """What classes and namespaces declare, from the files read and the
    headers they include: a member or a namespace's function hides a
    file-local function from the calls inside that class or namespace."""

    def __init__(self):
        self.scopes = collections.defaultdict(set)
        self.bases = collections.defaultdict(set)
        self.read = set()
        self.dirs = []

    def add(self, source, dirs):
        if source.path in self.read:
            return
        self.read.add(source.path)
        for k, v in source.classes.items():
            self.scopes[k] |= v
        for k, v in source.bases.items():
            self.bases[k] |= v
        for quoted, inc in source.includes:
            if not quoted:
                continue
            for d in [os.path.dirname(source.path)] + dirs:
                path = os.path.normpath(os.path.join(d, inc))
                if os.path.isfile(path):
                    if path not in self.read:
                        try:
                            self.add(Source(path), dirs)
                        except OSError:
                            pass
                    break
        for d in dirs:
            if d not in self.dirs:
                self.dirs.append(d)

    def members(self, name, source, seen=None):
        """The names class or namespace `name` declares, its bases' too."""
        seen = seen if seen is not None else set()
        if name in seen:
            return set()
        seen.add(name)
        if name not in self.scopes and re.fullmatch(r"Q[A-Z]\w*", name):
            # A Qt class: its header of the same name includes the real one.
            for d in self.dirs:
                path = os.path.join(d, name)
                if os.path.isfile(path):
                    self.add(Source(path), [])
                    break
        out = set(self.scopes.get(name, ()))
        for base in self.bases.get(name, ()):
            out |= self.members(base, source, seen)
        return out


INDEX = Index()


def closes_template(toks, k):
    """Whether the `>` at k closes the template arguments of a type (`std::vector<int> name`)."""
    depth = 0
    while k >= 0:
        t = toks[k][0]
        if t == ">":
            depth += 1
        elif t == ">>":
            depth += 2
        elif t == "<":
            depth -= 1
            if depth == 0:
                return k > 0 and re.match(r"[A-Za-z_]", toks[k - 1][0]) is not None
        elif t in (";", "{", "}", "(", ")"):
            return False
        k -= 1
    return False


def skip_leading(words):
    """Drops attributes and macro calls in capitals from a declaration's start."""
    while words:
        if words[0] == "[" and words[1:2] == ["["]:
            depth, k = 0, 0
            while k < len(words):
                if words[k] == "[":
                    depth += 1
                elif words[k] == "]":
                    depth -= 1
                    if depth == 0:
                        break
                k += 1
            words = words[k + 1:]
            continue
        if re.fullmatch(r"[A-Z][A-Z0-9_]+", words[0]) and words[1:2] == ["("] and len(words) > 2:
            k = matching(words, 1)
            if k + 1 < len(words):
                words = words[k + 1:]
                continue
        break
    return words


def skip_templates(words):
    while words[:2] == ["template", "<"]:
        depth, k = 0, 1
        while k < len(words):
            if words[k] == "<":
                depth += 1
            elif words[k] == ">":
                depth -= 1
                if depth == 0:
                    break
            k += 1
        words = words[k + 1:]
    return words


def matching(words, k):
    depth = 0
    while k < len(words):
        if words[k] in ("(", "[", "{"):
            depth += 1
        elif words[k] in (")", "]", "}"):
            depth -= 1
            if depth == 0:
                return k
        k += 1
    return k


def top_level(words):
    """The words outside parentheses, brackets and template arguments (each
    group's opening parenthesis kept), up to an initializer's `=`."""
    at, initialized = top_level_scan(words)
    return [words[k] for k in at] + (["="] if initialized else [])


def top_level_at(words):
    return top_level_scan(words)[0]


def top_level_scan(words):
    """The indexes top_level keeps, and whether an initializer's `=` ended them."""
    out = []
    depth = angle = 0
    prev = ""
    for k, w in enumerate(words):
        if depth == 0 and angle == 0:
            if w == "=":
                return out, True
            out.append(k)
        if w in ("(", "["):
            depth += 1
        elif w in (")", "]"):
            depth -= 1
        elif depth == 0 and w == "<" and prev != "operator" and (re.match(r"\w", prev) or prev == ">"):
            angle += 1
            if angle == 1:
                out.pop()
        elif depth == 0 and angle and w == ">":
            angle -= 1
        elif depth == 0 and angle and w == ">>":
            angle = max(0, angle - 2)
        prev = w
    return out, False


def split_commas(flat):
    parts, cur = [], []
    for w in flat:
        if w == ",":
            parts.append(cur)
            cur = []
        else:
            cur.append(w)
    parts.append(cur)
    first = parts[0]
    # The type words before the first name apply to the declarators after it.
    return [first] + [first[:1] + p for p in parts[1:]]


def internal_const(words):
    """Whether specifiers before a variable's name give it internal linkage
    (const or constexpr, not inline or extern, and not a pointer to const)."""
    if "inline" in words or "extern" in words:
        return False
    if "constexpr" in words:
        return True
    if "const" not in words:
        return False
    if any(w in ("*", "&", "&&") for w in words):
        return words[-1:] == ["const"] and "*" in words
    return True


def base_names(words):
    """The names of the bases in a class head `class X : public A, B<T>`."""
    flat = top_level(words)
    if ":" not in flat:
        return set()
    out = set()
    for part in split_commas(flat[flat.index(":") + 1:]):
        names = [w for w in part if re.fullmatch(r"[A-Za-z_]\w*", w) and w not in KEYWORDS]
        if names:
            out.add(names[-1])
    return out


def class_name(words):
    """The name of the class a `class X final : Base` head declares."""
    k = 1
    while k < len(words) and words[k] in ("class", "struct"):
        k += 1
    names = []
    while k < len(words) and words[k] not in (":", "{}", "final"):
        w = words[k]
        if w == "[" and words[k + 1:k + 2] == ["["]:
            k = matching(words, k) + 1
            continue
        if re.fullmatch(r"[A-Za-z_]\w*", w) and w not in KEYWORDS:
            names.append(w)
        elif w == "::":
            names = []
        k += 1
    return names[-1] if names else None


def typedef_name(words):
    if "(" in words:
        k = words.index("(")
        if words[k + 1:k + 2] == ["*"] and k + 2 < len(words):
            return words[k + 2]
    names = [w for w in words if re.match(r"[A-Za-z_]\w*$", w) and w not in KEYWORDS]
    return names[-1] if names else None


def qualified_owner(words):
    """`Foo` for a definition `R Foo::bar(...)`, else None."""
    flat = top_level(words)
    if "(" not in flat:
        return None
    k = flat.index("(")
    if k >= 3 and flat[k - 2] == "::" and re.match(r"[A-Za-z_]", flat[k - 3]):
        return flat[k - 3]
    return None


def spelled(ns, name):
    return "::".join(ns + (name,))


def output_of(args):
    for i, a in enumerate(args):
        if a == "-o" and i + 1 < len(args):
            return args[i + 1]
    return ""


def include_dirs(args, directory):
    dirs = []
    for i, a in enumerate(args):
        d = None
        if a in ("-I", "-isystem", "-iquote") and i + 1 < len(args):
            d = args[i + 1]
        elif a.startswith("-I") and len(a) > 2:
            d = a[2:]
        if d:
            dirs.append(os.path.normpath(os.path.join(directory, d)))
    return dirs


def targets_of(build):
    """target -> (sources in their batches' order, include folders)."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    batched = collections.defaultdict(list)
    alone = collections.defaultdict(list)
    incs = {}
    for e in entries:
        args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        m = re.search(r"(?:^|/)((?:[^/]+/)*?)CMakeFiles/([^/]+)\.dir/", output_of(args))
        if not m:
            continue
        target = m.group(1) + m.group(2)
        source = e["file"]
        if not os.path.isabs(source):
            source = os.path.normpath(os.path.join(e["directory"], source))
        incs.setdefault(target, include_dirs(args, e["directory"]))
        if "/Unity/unity_" in source:
            number = int(re.search(r"unity_(\d+)_", source).group(1))
            with open(source, encoding="utf-8") as f:
                files = re.findall(r'^#include "([^"]+)"', f.read(), re.M)
            batched[target].append((number, files))
        elif not os.path.realpath(source).startswith(os.path.realpath(build) + os.sep):
            alone[target].append(source)
    out = {}
    for target in set(batched) | set(alone):
        if batched[target]:
            files = [p for _, fs in sorted(batched[target]) for p in fs]
        else:
            files = sorted(alone[target])
        files = [p for p in files if not p.endswith((".c",))]
        out[target] = (files, incs.get(target, []))
    return out


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.realpath(argv[1])
    try:
        targets = targets_of(build)
    except (OSError, ValueError) as e:
        print("check-unity-names: cannot read the build folder's compile commands: %s" % e, file=sys.stderr)
        return 2
    wanted = argv[2:] or sorted(targets)
    missing = [t for t in wanted if t not in targets]
    if missing:
        print("check-unity-names: no sources of %s in the compile commands" % ", ".join(missing), file=sys.stderr)
        return 2
    root = ""
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
            m = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", f.read(), re.M)
            root = m.group(1) if m else ""
    except OSError:
        pass

    def show(path):
        return os.path.relpath(path, root) if root and path.startswith(root + os.sep) else path

    sources = {}
    findings = {}
    for target in wanted:
        files, dirs = targets[target]
        files = [p for p in files if p.endswith((".cpp", ".cc", ".cxx"))]
        for p in files:
            if p not in sources:
                s = sources[p] = Source(p)
                INDEX.add(s, dirs)
                if s.unbalanced:
                    findings[(p, 0, "braces")] = "%s:1: the check cannot match this file's braces; " \
                                                 "its names were read in part" % show(p)
        # (a) a file-local name in two files of the target. Anonymous
        # namespaces inside different named namespaces are different, so a
        # name is its named namespaces and its spelling.
        where = collections.defaultdict(list)
        for p in files:
            seen = set()
            for name, kind, line, ns in sources[p].locals:
                if (ns, name) not in seen:
                    seen.add((ns, name))
                    where[(ns, name)].append((p, kind, line))
        for (ns, name), places in where.items():
            q, qkind, qline = places[0]
            for p, kind, line in places[1:]:
                # The same alias of the same type is a redeclaration C++ allows.
                same = sources[q].aliased.get((ns, name))
                if kind == qkind == "alias" and same is not None and same == sources[p].aliased.get((ns, name)):
                    continue
                findings.setdefault(("a", ns, name, q, p),
                                    "%s:%d: file-local %s '%s' is also declared in %s:%d (%s, target %s): "
                                    "in one batch it is a redefinition or an overload of the other"
                                    % (show(p), line, kind, spelled(ns, name), show(q), qline, qkind, target))
        # (b) a file-local function that another file calls unqualified from
        # inside the same named namespace (or one within it)
        for (ns, name), places in where.items():
            owners = {r for r, _, _ in places}
            for p, kind, line in places:
                if kind != "function":
                    continue
                for q in files:
                    other = sources[q]
                    if q in owners or name not in other.words:
                        continue
                    calls = [i for i in other.calls(name)
                             if other.ns_at[i][:len(ns)] == ns and not other.shadowed(i, name, ns)]
                    if calls:
                        findings.setdefault(("b", ns, name, p, q),
                                            "%s:%d: calls '%s' unqualified, which the file-local function of "
                                            "%s:%d takes when the two share a batch (target %s)"
                                            % (show(q), other.tokens[calls[0]][1], spelled(ns, name), show(p),
                                               line, target))
        # (c) a using-directive that reaches the batch's later files
        for p in files:
            for ns, line in sources[p].usings:
                key = ("c", p, line)
                findings.setdefault(key, "%s:%d: 'using namespace %s;' outside a named namespace reaches the "
                                         "later files of its batch (target %s): put it in the functions "
                                         "that use it" % (show(p), line, ns, target))
    for text in sorted(findings.values()):
        print(text)
    count = len(findings)
    print("check-unity-names: %d files of %d targets, %d findings" % (len(sources), len(wanted), count))
    return 1 if count else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
