#!/usr/bin/env python3
"""The unity name check on small planted targets, one row each.

Each row is a target of one batch holding a.cpp and b.cpp; a row that must
fail names what each finding must mention (its file:line and the other file),
a row that must pass names nothing. Usage: catches-names.py CHECK-UNITY-NAMES.PY
"""
import json
import os
import subprocess
import sys
import tempfile

# (row, a.cpp, b.cpp, what the findings must mention: [] for a clean target)
ROWS = [
    ("silent_rebinding",
     """namespace {
template <class C> QColor withAlpha(C c, double alpha) { return c; }
}  // namespace
""",
     """namespace StorageStyle { QColor withAlpha(const QColor& c, double alpha); }
void paintRow() {
  using namespace StorageStyle;
  const QColor c = withAlpha(QColor(1, 2, 3), 0.5);
}
""",
     [["b.cpp:4:", "'withAlpha'", "a.cpp:2"]]),
    ("redefinition",
     "namespace {\nint fileIn(int x) { return x; }\n}\nint a() { return fileIn(1); }\n",
     "namespace {\nint fileIn(int x) { return x + 1; }\n}\nint b() { return fileIn(2); }\n",
     [["b.cpp:2:", "'fileIn'", "a.cpp:2"]]),
    ("constant_repeated",
     "static constexpr int kPadding = 4;\nint a() { return kPadding; }\n",
     "namespace {\nconstexpr double kPadding = 8;\n}\ndouble b() { return kPadding; }\n",
     [["b.cpp:2:", "'kPadding'", "a.cpp:1"]]),
    ("using_at_file_scope",
     "namespace Style { inline int blue() { return 1; } }\nusing namespace Style;\nint a() { return blue(); }\n",
     "int b() { return 2; }\n",
     [["a.cpp:2:", "using namespace Style"]]),
    ("distinct_names",
     "namespace {\nint aFileIn(int x) { return x; }\n}\nint a() { return aFileIn(1); }\n",
     "namespace {\nint bFileIn(int x) { return x; }\n}\nint b() { return bFileIn(2); }\n",
     []),
    ("member_of_the_same_name",
     "namespace {\nQColor withAlpha(QColor c, double alpha) { return c; }\n}\n",
     """class Swatch : public QWidget {
 public:
  QColor withAlpha(double alpha) const;
  void paint() { fill(withAlpha(0.5)); }
  void draw();
};
void Swatch::draw() { fill(withAlpha(1.0)); }
""",
     []),
    ("qualified_call",
     "namespace {\nQColor withAlpha(QColor c, double alpha) { return c; }\n}\n",
     """// withAlpha(c, 0.5) in a comment, and in strings:
const char* kNote = "withAlpha(c)";
const char* kRaw = R"x(withAlpha("c"))x";
QColor row() { return StorageStyle::withAlpha(QColor(), 0.5); }
""",
     []),
    ("using_inside_a_function",
     "namespace Style { inline int blue() { return 1; } }\nint a() {\n  using namespace Style;\n  return blue();\n}\n",
     "namespace Mine {\nusing namespace std::chrono_literals;\n}\nint b() { return 2; }\n",
     []),
]


def run_row(check, root, row, a, b):
    folder = os.path.join(root, row)
    batch = os.path.join(folder, "build", "CMakeFiles", "plant.dir", "Unity", "unity_0_cxx.cxx")
    os.makedirs(os.path.dirname(batch))
    paths = []
    for name, text in (("a.cpp", a), ("b.cpp", b)):
        path = os.path.join(folder, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        paths.append(path)
    with open(batch, "w", encoding="utf-8") as f:
        f.write("".join('#include "%s"\n' % p for p in paths))
    build = os.path.join(folder, "build")
    entry = {"directory": build, "file": batch,
             "command": "c++ -std=c++20 -o CMakeFiles/plant.dir/Unity/unity_0_cxx.cxx.o -c %s" % batch}
    with open(os.path.join(build, "compile_commands.json"), "w", encoding="utf-8") as f:
        json.dump([entry], f)
    done = subprocess.run([sys.executable, check, build, "plant"], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def main():
    check = sys.argv[1]
    bad = 0
    with tempfile.TemporaryDirectory() as root:
        for row, a, b, wanted in ROWS:
            code, out = run_row(check, root, row, a, b)
            lines = [line for line in out.splitlines() if ".cpp:" in line]
            if code != (1 if wanted else 0):
                print("row %s: the check answered %d, not %d:\n%s" % (row, code, 1 if wanted else 0, out))
                bad = 1
                continue
            for words in wanted:
                if not any(all(w in line for w in words) for line in lines):
                    print("row %s: no finding mentions %s:\n%s" % (row, " and ".join(words), out))
                    bad = 1
            if len(lines) != len(wanted):
                print("row %s: %d findings, not %d:\n%s" % (row, len(lines), len(wanted), out))
                bad = 1
    if not bad:
        print("unity name check: every planted clash named, every clean target passed")
    return bad


if __name__ == "__main__":
    sys.exit(main())
