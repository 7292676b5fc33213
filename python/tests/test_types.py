"""Every element type, through the target simulator serving typed.sym: BOOL as bool, INT and DINT
as int, REAL and LREAL as float, STRING as str (Latin-1 on Modbus registers, UTF-8 in Python), a
value longer than the package's first buffer, and ranges of them."""
import pytest

import zolv_access as za


@pytest.mark.parametrize("item, value", [
    ("Running", True),
    ("Running", False),
    ("Flags[1..4]", [True, False, False, True]),
    ("Count", -32768),
    ("Total", 2147483647),
    ("Speed", 0.5),
    ("Length", -1e-07),
    ("Ratios[1..3]", [0.25, 1e+15, -3.0]),
    ("Label", "Grüße, Zolv"),
    ("Label", ""),
    ("Label", "é" * 200),
])
def test_each_type_reads_back_as_its_python_type(typed, item, value):
    typed.write(item, value)
    read = typed.read(item)
    assert read == value
    if isinstance(value, list):
        assert [type(v) for v in read] == [type(v) for v in value]
    else:
        assert type(read) is type(value)


def test_declared_types(typed):
    assert [typed.declared_type(i) for i in
            ("Running", "Flags[2]", "Count", "Total", "Speed", "Length", "Label")] == \
        ["BOOL", "BOOL", "INT", "DINT", "REAL", "LREAL", "STRING"]


def test_texts_of_the_types(typed):
    typed.write("Flags[1..4]", [1, 0, True, "FALSE"])
    assert typed.read_text("Flags[1..4]") == ["TRUE", "FALSE", "TRUE", "FALSE"]
    typed.write("Speed", 0.1)
    assert typed.read_text("Speed") == "0.1"


@pytest.mark.parametrize("item, value, name", [
    ("Count", 40000, "BadValue"),
    ("Running", 2, "BadValue"),
    ("Label", "x" * 201, "BadValue"),
    ("Label", "\u20ac", "BadValue"),
    ("Speed", 1e39, "BadValue"),
])
def test_values_that_do_not_fit_are_refused(typed, item, value, name):
    before = typed.read(item)
    with pytest.raises(za.AccessError) as raised:
        typed.write(item, value)
    assert raised.value.name == name
    assert typed.read(item) == before


def test_checksums_are_the_served_project_s(typed):
    assert typed.checksums["TargetChecksumCode"] == 0xC0DE
    assert typed.checksums["ProjectChecksumSymbols"] == 0x5E55
