"""The zolv_access package on the built-in simulated target with the test project: typed reads,
texts, writes, ranges, checksums, the library's failures as AccessError, and the package's own
rules (released instances, values of a type it cannot write)."""
import pytest

import zolv_access as za


@pytest.mark.parametrize("item, value", [
    ("Pieces[1..8]", [1, 2, 3, 4, 5, 6, 7, 8]),
    ("Pieces[3]", 3),
    ("Position@2", -2.25),
    ("Position[1..2]", [1.5, -2.25]),
    ("Offset[2,1]", 21),
    ("Offset@2", 12),
    ("OS.par01", 42),
])
def test_read_gives_values_typed_by_their_declaration(lib, item, value):
    read = lib.read(item)
    assert read == value
    if isinstance(value, list):
        assert [type(v) for v in read] == [type(v) for v in value]
    else:
        assert type(read) is type(value)


def test_read_text_gives_the_library_s_own_texts(lib):
    assert lib.read_text("Position@2") == "-2.25"
    assert lib.read_text("Pieces[2..4]") == ["2", "3", "4"]
    assert lib.read_text("Seconds").isdigit()
    assert isinstance(lib.read("Seconds"), int)


@pytest.mark.parametrize("item, value, text", [
    ("Pieces[2]", 2000, "2000"),
    ("Seconds", 1000, None),
    ("Offset[1,2]", -12, "-12"),
    ("Position@1", 0.1, "0.1"),
    ("Position@2", 5, "5"),
    ("OS.par01", "-7", "-7"),
])
def test_a_write_lands_where_the_read_looks(lib, item, value, text):
    lib.write(item, value)
    if text is None:
        assert lib.read(item) >= value
    else:
        assert lib.read_text(item) == text


def test_a_range_write_takes_one_value_per_element(lib):
    lib.write("Pieces[1..3]", [10, 20, 30])
    lib.write("Position[1..2]", (0.5, -0.25))
    assert lib.read("Pieces[1..8]") == [10, 20, 30, 4, 5, 6, 7, 8]
    assert lib.read("Position[1..2]") == [0.5, -0.25]


def test_checksums_by_name_unsigned(lib, symbols_file):
    checksums = lib.checksums
    assert tuple(checksums) == za.CHECKSUMS
    assert checksums["ProjectChecksumCode"] == 0x9E3779B9
    assert checksums["ProjectChecksumSymbols"] == 0x5A17C0DE
    for kind in ("Code", "Configuration", "Sources", "Symbols"):
        assert checksums["Project" + "Checksum" + kind] == checksums["Target" + "Checksum" + kind]
    lib.close()
    assert not lib.is_open
    assert set(lib.checksums.values()) == {0}


@pytest.mark.parametrize("call, code, name, text", [
    (lambda l: l.read("Pieces[9]"), 13, "IndexOutOfBounds",
     "ReadArrayElement Pieces[9]: index 9 out of bounds 1..8"),
    (lambda l: l.read("Pieces"), 12, "WrongKind", None),
    (lambda l: l.read("Nothing"), 11, "UnknownName", None),
    (lambda l: l.read("Pieces["), 101, "BadItem",
     'item "Pieces[": expected index (a whole number) at the end'),
    (lambda l: l.write("Pieces[1]", 70000), 16, "BadValue",
     'WriteArrayElement Pieces[1]: "70000" is out of the range of INT (-32768..32767)'),
    (lambda l: l.write("Pieces[1..3]", [1, 2]), 15, "BadArray", None),
    (lambda l: l.write("Pieces[1]", [1, 2]), 100, "BadArgument",
     "zal_write_item: Pieces[1] is one element and takes 1 value; 2 are given"),
    (lambda l: l.write("Position@1", float("nan")), 16, "BadValue", None),
    (lambda l: l.open(za.TEST_TARGET), 9, "AlreadyOpen", None),
    (lambda l: l.load_symbols("/nonexistent/file.sym"), 3, "FileNotFound", None),
])
def test_a_failure_raises_access_error_with_code_name_and_text(lib, call, code, name, text):
    with pytest.raises(za.AccessError) as raised:
        call(lib)
    error = raised.value
    assert (error.code, error.name) == (code, name)
    assert error.text
    if text is not None:
        assert error.text == text
    assert str(error) == f"{name} ({code}): {error.text}"
    # Nothing was changed: the resource is still open and the values as they were.
    assert lib.is_open
    assert lib.read("Pieces[1..2]") == [1, 2]


def test_failures_while_nothing_is_open(symbols_file):
    with za.Library(resource_files=[]) as library:
        with pytest.raises(za.AccessError) as raised:
            library.open(za.TEST_TARGET)
        assert raised.value.name == "NoSymbols"
        library.load_symbols(symbols_file)
        with pytest.raises(za.AccessError) as raised:
            library.open("{6C053B0A}")
        assert raised.value.name == "MalformedResourceId"
        with pytest.raises(za.AccessError) as raised:
            library.read("Seconds")
        assert raised.value.name == "NotOpen"
        with pytest.raises(za.AccessError) as raised:
            library.close()
        assert raised.value.text == "Close: no resource is open"


@pytest.mark.parametrize("value", [None, b"1", {1: 2}, object()])
def test_a_value_of_another_python_type_is_refused_before_the_call(lib, value):
    with pytest.raises(TypeError):
        lib.write("Pieces[1]", value)
    with pytest.raises(TypeError):
        lib.write("Pieces[1..2]", [1, value])
    assert lib.read("Pieces[1..2]") == [1, 2]


def test_a_released_library_refuses_every_call(symbols_file):
    with za.Library(resource_files=[]) as library:
        library.load_symbols(symbols_file)
        library.open(za.TEST_TARGET)
    for call in (lambda: library.read("Seconds"), lambda: library.open(za.TEST_TARGET),
                 lambda: library.is_open, lambda: library.checksums,
                 lambda: library.write("Seconds", 0)):
        with pytest.raises(ValueError):
            call()
    library.release()  # a second release does nothing


def test_instances_are_independent_and_take_resource_files(symbols_file, tmp_path):
    identifier = "{11111111-2222-3333-4444-555555555555}"
    resources = tmp_path / "resources.toml"
    resources.write_text(f'[[resource]]\nid = "{identifier}"\ntarget = "simulated"\n'
                         'project = "TEST_ZOLVACCESSLIBRARY01"\n')
    with za.Library(resource_files=[resources]) as first, za.Library(resource_files=[]) as second:
        for library in (first, second):
            library.load_symbols(symbols_file)
        first.open(identifier)
        with pytest.raises(za.AccessError) as raised:
            second.open(identifier)
        assert raised.value.name == "UnknownResource"
        second.open(za.TEST_TARGET)
        first.write("Pieces[1]", 111)
        assert (first.read("Pieces[1]"), second.read("Pieces[1]")) == (111, 1)


def test_versions_and_declared_types(lib):
    assert za.library_version() == za.__version__
    assert za.__version__.count(".") == 2
    assert [lib.declared_type(i) for i in ("Seconds", "Pieces[1..8]", "Position@1")] == \
        ["DINT", "INT", "LREAL"]
