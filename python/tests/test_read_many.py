"""Reading many items together: Library.read_many and the reusable Library.plan, on the built-in
target (every item its own call) and on a Modbus device (the target simulator serving typed.sym),
with each item's value or AccessError, the requests counted, and the plan's life beside its
library's."""
import re

import pytest

import zolv_access as za

# Items of the test project: their values as Library.read gives them, or the failure it raises.
ITEMS = ["Pieces[1..8]", "Offset[2,1]", "Position@2", "OS.par01", "Pieces[9]", "Nothing", "Pieces",
         "Position[1..2]"]


def own_reads(lib, items):
    """What each item's own read gives: its value or the AccessError it raises."""
    results = []
    for item in items:
        try:
            results.append(lib.read(item))
        except za.AccessError as error:
            results.append(error)
    return results


def same(got, expected):
    """The same value of the same type, or an AccessError of the same code and text."""
    if isinstance(expected, za.AccessError):
        return isinstance(got, za.AccessError) and (got.code, got.name, got.text) == \
            (expected.code, expected.name, expected.text)
    return got == expected and type(got) is type(expected)


@pytest.mark.parametrize("merge", [True, False])
def test_each_item_gets_what_its_own_read_gives(lib, merge):
    expected = own_reads(lib, ITEMS)
    assert [type(e).__name__ for e in expected].count("AccessError") == 3
    got = lib.read_many(ITEMS, merge=merge)
    assert len(got) == len(ITEMS)
    for item, value, own in zip(ITEMS, got, expected):
        assert same(value, own), (item, value, own)
    assert got[4].text == "ReadArrayElement Pieces[9]: index 9 out of bounds 1..8"
    assert isinstance(lib.read_many(["Seconds"])[0], int)


def test_a_plan_is_read_cycle_after_cycle(lib):
    with lib.plan(ITEMS, max_gap=0) as plan:
        assert plan.items == tuple(ITEMS) and len(plan) == len(ITEMS)
        assert plan.requests == 0
        first = plan.read()
        # The built-in target has no registers: every item is its own call and request.
        assert plan.requests == len(ITEMS)
        lib.write("Offset[2,1]", -321)
        lib.write("Pieces[1..2]", [10, 20])
        again = plan.read()
        assert (first[1], again[1]) == (21, -321)
        assert again[0] == [10, 20, 3, 4, 5, 6, 7, 8]
        texts = plan.read_text()
        assert texts[:4] == [["10", "20", "3", "4", "5", "6", "7", "8"], "-321", "-2.25", "42"]
        assert isinstance(texts[4], za.AccessError) and texts[4].name == "IndexOutOfBounds"
    assert lib.read_many([]) == []


def test_a_plan_reads_what_its_library_has_open(lib, symbols_file):
    plan = lib.plan(["Pieces[3]", "Position@2"])
    lib.close()
    closed = plan.read()
    assert [e.name for e in closed] == ["NotOpen", "NotOpen"]
    assert all(e.text for e in closed)
    lib.open(za.TEST_TARGET)
    assert plan.read() == [3, -2.25]
    lib.load_symbols(symbols_file)
    assert plan.read() == [3, -2.25]
    lib.release()
    for call in (plan.read, plan.read_text, lambda: plan.requests):
        with pytest.raises(ValueError):
            call()
    plan.release()
    plan.release()  # a second release does nothing
    with pytest.raises(ValueError, match="released"):
        lib.plan(["Seconds"])


def test_a_released_plan_refuses_reads(lib):
    plan = lib.plan(["Pieces[3]"])
    assert plan.read() == [3]
    plan.release()
    with pytest.raises(ValueError, match="the read plan is released"):
        plan.read()
    assert lib.read("Pieces[3]") == 3


@pytest.mark.parametrize("items, options, raised, text", [
    (["Seconds", "Pieces["], {}, za.AccessError,
     'items[1]: item "Pieces[": expected index (a whole number) at the end'),
    (["Seconds=5"], {}, za.AccessError,
     'items[0]: item "Seconds=5": "=" at position 8: a value is given only to write'),
    (["Seconds"], {"max_gap": 121}, za.AccessError,
     "zal_read_many_prepare: max_gap 121 is larger than the largest hole a request bridges, "
     "120 registers"),
    (["Seconds"], {"max_gap": -1}, ValueError, "max_gap -1: give the largest hole in registers, "
     "0 to 120"),
    (["Seconds"], {"max_gap": 2.5}, TypeError, "max_gap must be an int, not float"),
    ("Seconds", {}, TypeError, "items must be a list of item texts, not one text"),
    (["Seconds", None], {}, TypeError, "an item must be a str, not NoneType"),
    ([b"Seconds"], {}, TypeError, "an item must be a str, not bytes"),
])
def test_a_bad_list_is_refused_before_anything_is_read(lib, items, options, raised, text):
    with pytest.raises(raised, match=re.escape(text)) as caught:
        lib.plan(items, **options)
    if raised is za.AccessError:
        assert caught.value.text == text
        assert caught.value.name == ("BadItem" if "items[" in text else "BadArgument")
    with pytest.raises(raised):
        lib.read_many(items, **options)
    assert lib.read("Pieces[1..2]") == [1, 2]


# Every element type of typed.sym, each with the value written before the read.
TYPED = [("Running", True), ("Flags[1..4]", [True, False, False, True]), ("Count", -32768),
         ("Total", 2147483647), ("Speed", 0.5), ("Length", -1e-07),
         ("Ratios[1..3]", [0.25, 1e+15, -3.0]), ("Label", "Grüße, Zolv"), ("Ratios[2]", 1e+15)]


def served_requests(simulator):
    answer = simulator.send("stats")
    found = re.search(r"\brequests=(\d+)", answer)
    assert found, answer
    return int(found.group(1))


def test_many_items_of_a_modbus_device(served):
    library, simulator = served
    items = [item for item, _ in TYPED]
    for item, value in TYPED:
        library.write(item, value)
    counts = {}
    for merge in (True, False):
        with library.plan(items, merge=merge) as plan:
            for _ in range(2):
                before = served_requests(simulator)
                got = plan.read()
                # The requests the plan reports are the requests the device served.
                assert plan.requests == served_requests(simulator) - before
                for (item, value), read in zip(TYPED, got):
                    assert read == value and type(read) is type(value), (item, read)
            counts[merge] = plan.requests
    # One request per item without merging, fewer with it.
    assert counts[False] == len(items)
    assert counts[True] < counts[False]


def test_a_failed_item_of_a_modbus_device_fails_alone(typed):
    typed.write("Count", 7)
    typed.write("Ratios[1..3]", [1.0, 2.0, 3.0])
    got = typed.read_many(["Count", "Ratios[4]", "Missing", "Ratios[1..3]", "Flags[0]"])
    assert got[0] == 7 and got[3] == [1.0, 2.0, 3.0]
    assert [(e.name, e.text) for e in (got[1], got[2], got[4])] == [
        (own.name, own.text) for own in own_reads(typed, ["Ratios[4]", "Missing", "Flags[0]"])]
    assert [e.name for e in (got[1], got[2], got[4])] == \
        ["IndexOutOfBounds", "UnknownName", "IndexOutOfBounds"]
