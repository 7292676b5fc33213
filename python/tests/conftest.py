"""What the tests of the zolv_access package share: the test project's symbols file, a library
open on the built-in target, and the target simulator serving a project with every type.

The package under test is the one on sys.path (PYTHONPATH: the source tree's python/ folder, or an
installed tree); the shared library is found as the package finds it (ZOLV_ACCESS_LIBRARY, or the
dynamic linker's search). The environment names the rest:
    ZAL_TEST_SYMBOLS_FILE   the test project's symbols file
    ZAL_TARGET_SIM          the target simulator (the simulator's tests are skipped without it)
"""
import os
import pathlib
import sys

import pytest

# The simulator helper of the peer tests, which starts it on a free port and stops it by its own
# process.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "peers"))
from simulator import Simulator  # noqa: E402

import zolv_access as za  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent


@pytest.fixture(scope="session")
def symbols_file():
    path = os.environ.get("ZAL_TEST_SYMBOLS_FILE")
    if not path:
        pytest.fail("ZAL_TEST_SYMBOLS_FILE names no symbols file")
    return path


@pytest.fixture
def lib(symbols_file):
    """The test project open on the built-in target, in a library that reads no resource file."""
    with za.Library(resource_files=[]) as library:
        library.load_symbols(symbols_file)
        library.open(za.TEST_TARGET)
        yield library


def resource_file(folder, identifier, port):
    path = folder / "resources.toml"
    path.write_text(f'''[[resource]]
id       = "{identifier}"
target   = "modbus-tcp"
host     = "127.0.0.1"
port     = {port}
identity = "IR 0"
timeout_ms = 2000
open_timeout_ms = 5000
''')
    return path


SIMULATED = "{0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0}"


@pytest.fixture
def served(tmp_path, monkeypatch):
    """The simulator serving typed.sym (every element type), and a library open on it."""
    program = os.environ.get("ZAL_TARGET_SIM")
    if not program:
        pytest.skip("ZAL_TARGET_SIM names no target simulator")
    # A sanitizer runtime preloaded into the interpreter is not the simulator's own.
    monkeypatch.delenv("LD_PRELOAD", raising=False)
    with Simulator(program, "--symbols", str(HERE / "typed.sym")) as simulator:
        with za.Library(resource_files=[resource_file(tmp_path, SIMULATED, simulator.port)]) as library:
            library.load_symbols(HERE / "typed.sym")
            library.open(SIMULATED)
            yield library, simulator


@pytest.fixture
def typed(served):
    """A library open on the simulator serving typed.sym: every element type."""
    return served[0]
