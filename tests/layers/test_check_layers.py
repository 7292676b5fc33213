"""The layer check on small trees: the includes it lets pass and the ones it reports."""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(__file__))
import check_layers  # noqa: E402

CHECKER = os.path.join(os.path.dirname(__file__), "check_layers.py")

# Three layers and two folders side by side: base <- model <- (left, right) <- top.
TABLE = """\
# folder  uses
lib/base
lib/model     lib/base
lib/left      lib/model
lib/right     lib/model
lib           lib/left lib/right
"""

# One file per folder, each with a public header and including what its layer may.
FILES = {
    "lib/base/include/lib/base/Base.h": "#pragma once\n",
    "lib/base/src/Base.cpp": '#include "lib/base/Base.h"\n#include <vector>\n',
    "lib/model/include/lib/model/Model.h": '#pragma once\n#include "lib/base/Base.h"\n',
    "lib/model/src/Private.h": "#pragma once\n",
    "lib/model/src/Model.cpp": '#include "lib/model/Model.h"\n#include "Private.h"\n',
    "lib/left/include/lib/left/Left.h": '#pragma once\n#include "lib/model/Model.h"\n',
    "lib/left/src/Left.cpp": '#include "lib/left/Left.h"\n',
    "lib/right/include/lib/right/Right.h": "#pragma once\n",
    "lib/right/src/Right.cpp": '#include "lib/right/Right.h"\n',
    "lib/include/lib/Top.h": "#pragma once\n",
    "lib/include/Bare.h": "#pragma once\n",
    "lib/src/Top.cpp": '#include "lib/Top.h"\n#include "lib/left/Left.h"\n'
                       '#include "lib/base/Base.h"\n#include "Bare.h"\n',
    "lib/CMakeLists.txt": "",
    "lib/base/CMakeLists.txt": "",
}


def make_tree(root, table=TABLE, changes=None):
    files = dict(FILES)
    files.update(changes or {})
    for path, text in files.items():
        if text is None:
            continue
        full = root / path
        full.parent.mkdir(parents=True, exist_ok=True)
        full.write_text(text)
    (root / "layers.txt").write_text(table)
    return root


# Each case breaks the tree in one place; the check must name the file and line (or the table
# line) and say why.
CASES = [
    # A lower folder reaches up to one that uses it.
    ("upward", {"lib/base/src/Base.cpp": '#include "lib/base/Base.h"\n#include "lib/model/Model.h"\n'},
     ["lib/base/src/Base.cpp:2: lib/model/Model.h: lib/base does not use lib/model"]),
    # A public header reaching up counts as well.
    ("upward from a header", {"lib/model/include/lib/model/Model.h": '#include "lib/Top.h"\n'},
     ["lib/model/include/lib/model/Model.h:1: lib/Top.h: lib/model does not use lib"]),
    # Two folders on the same level know nothing of each other.
    ("sideways", {"lib/left/src/Left.cpp": '#include "lib/left/Left.h"\n\n  #  include "lib/right/Right.h"\n'},
     ["lib/left/src/Left.cpp:3: lib/right/Right.h: lib/left does not use lib/right"]),
    # Angle brackets do not hide an include of a product folder.
    ("angle brackets", {"lib/base/src/Base.cpp": "#include <lib/left/Left.h>\n"},
     ["lib/base/src/Base.cpp:1: lib/left/Left.h: lib/base does not use lib/left"]),
    # A header under src/ is private: it has no public path.
    ("private header by a public path", {"lib/left/src/Left.cpp": '#include "lib/model/Private.h"\n'},
     ["lib/left/src/Left.cpp:1: lib/model/Private.h: not a public header of lib/model"]),
    # ... nor a path from beside the including file.
    ("private header by a relative path",
     {"lib/left/src/Left.cpp": '#include "../../model/src/Private.h"\n'},
     ["lib/left/src/Left.cpp:1: ../../model/src/Private.h: a header of lib/model"]),
    # A bare name of another folder's header is not found from here.
    ("bare name of another folder", {"lib/left/src/Left.cpp": '#include "Bare.h"\n'},
     ["lib/left/src/Left.cpp:1: Bare.h: neither beside the file"]),
    # A quoted name found nowhere.
    ("unknown header", {"lib/src/Top.cpp": '#include "Missing.h"\n'},
     ["lib/src/Top.cpp:1: Missing.h: neither beside the file"]),
    # A folder that builds a target of its own must have its line.
    ("folder without a line", {"lib/extra/CMakeLists.txt": "", "lib/extra/src/Extra.cpp": ""},
     ["lib/extra: has a CMakeLists.txt but no line in layers.txt"]),
]

TABLE_CASES = [
    ("cycle", TABLE.replace("lib/base\n", "lib/base      lib\n"), "is part of a cycle of uses"),
    ("unknown folder used", TABLE.replace("lib/right     lib/model", "lib/right     lib/nowhere"),
     "lib/right uses lib/nowhere, which has no line of its own"),
    ("folder missing", TABLE + "lib/gone      lib/base\n", "the folder lib/gone does not exist"),
    ("listed twice", TABLE + "lib/left      lib/base\n", "lib/left is listed twice"),
]


class LayerCheck(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)

    def tree(self, table=TABLE, changes=None):
        root = Path(self.directory.name) / str(len(os.listdir(self.directory.name)))
        return make_tree(root, table, changes)

    def problems(self, root):
        return check_layers.check(str(root), str(root / "layers.txt"))

    def test_a_tree_that_keeps_the_layers_passes(self):
        self.assertEqual(self.problems(self.tree()), [])

    def test_an_include_against_the_layers_is_reported(self):
        for name, changes, expected in CASES:
            with self.subTest(name):
                problems = self.problems(self.tree(changes=changes))
                self.assertEqual(len(problems), len(expected), problems)
                for problem, start in zip(problems, expected):
                    self.assertTrue(problem.startswith(start), problem)

    def test_a_faulty_table_is_reported(self):
        for name, table, expected in TABLE_CASES:
            with self.subTest(name):
                self.assertNotEqual(table, TABLE)
                problems = self.problems(self.tree(table=table))
                self.assertTrue(any(expected in problem for problem in problems), problems)

    def test_the_program_fails_on_a_wrong_include_and_passes_once_it_is_gone(self):
        root = self.tree(changes={"lib/base/src/Base.cpp": '#include "lib/Top.h"\n'})
        run = subprocess.run([sys.executable, CHECKER, str(root)], capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        self.assertIn("lib/base/src/Base.cpp:1: lib/Top.h: lib/base does not use lib", run.stdout)
        (root / "lib/base/src/Base.cpp").write_text('#include "lib/base/Base.h"\n')
        run = subprocess.run([sys.executable, CHECKER, str(root)], capture_output=True, text=True)
        self.assertEqual((run.returncode, run.stdout), (0, ""))


if __name__ == "__main__":
    unittest.main()
