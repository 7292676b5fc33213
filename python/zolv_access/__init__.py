"""The Zolv access library for Python: the named, typed variables of a project's symbols file on a
resource, read and written through the library's C interface (libzolv-access.so.0) with ctypes.

    import zolv_access as za

    with za.Library() as lib:                       # released at the end of the block
        lib.load_symbols("/usr/lib/zolv-access/TEST_ZOLVACCESSLIBRARY01.SYM")
        lib.open("{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}")
        lib.read("Pieces[1..8]")                    # [1, 2, 3, 4, 5, 6, 7, 8]
        lib.read("Position@2")                      # -2.25
        lib.read_text("Seconds")                    # "12", the library's own text
        lib.write("Pieces[2]", 2000)
        lib.write("Pieces[1..3]", [10, 20, 30])
        lib.checksums["ProjectChecksumCode"]        # 0x9E3779B9
        lib.read_many(["Seconds", "Pieces[9]"])     # [12, AccessError(IndexOutOfBounds ...)]
        with lib.plan(["Seconds", "Offset[2,1]"]) as plan:
            for _ in range(100):
                values = plan.read()                # few requests for many items, each cycle

Items are written in the notation of the command-line tool zolv-access: "Seconds",
"Pieces[3]", "Offset[2,1]" (row, column), "Position@2" (position from 1 in storage order),
"Pieces[1..8]" (first and last index) and "OS.par01" (a parameter). Values are typed by their
declaration in the symbols file: BOOL as bool, INT and DINT as int, REAL and LREAL as float,
STRING as str; a range as a list of them.

Every failure raises AccessError with the library's code, its name and its text; a read of many
items gives, in place of the value of an item that failed, its AccessError. A Library may be used
from several threads; its calls, and those of its plans, take turns.
"""
import ctypes
import os
import threading

from . import _native

__all__ = ["AccessError", "Library", "ReadPlan", "CHECKSUMS", "TEST_TARGET", "library_version"]

_lib = _native.load()

# The resource identifier of the simulated target built into the library, which runs the test
# project TEST_ZOLVACCESSLIBRARY01.
TEST_TARGET = "{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}"

# The names of the eight checksums, in the library's order.
CHECKSUMS = tuple(_lib.zal_checksum_name(i).decode() for i in range(_native.CHECKSUM_COUNT))

# How a value text of each element type becomes a Python value.
_FROM_TEXT = {
    "BOOL": lambda text: text == "TRUE",
    "INT": int,
    "DINT": int,
    "REAL": float,
    "LREAL": float,
    "STRING": lambda text: text,
}


def library_version():
    """The version of the shared library, e.g. "0.2.0"."""
    return _lib.zal_version().decode()


__version__ = library_version()


class AccessError(Exception):
    """A failure of the library: `code` (e.g. 13), `name` ("IndexOutOfBounds") and `text`, the
    library's description ("ReadArrayElement Pieces[9]: index 9 out of bounds 1..8")."""

    def __init__(self, code, text):
        self.code = code
        self.name = _lib.zal_error_name(code).decode()
        self.text = text
        super().__init__(f"{self.name} ({code}): {text}")


def _bytes(text, what):
    if isinstance(text, os.PathLike):
        text = os.fspath(text)
    if not isinstance(text, str):
        raise TypeError(f"{what} must be a str, not {type(text).__name__}")
    return text.encode("utf-8")


def _value_text(value):
    """A Python value as the library's value text."""
    if isinstance(value, bool):
        return "TRUE" if value else "FALSE"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, str):
        return value
    raise TypeError(f"a value must be a bool, int, float or str, not {type(value).__name__}")


class _Owner:
    """What owns a handle of the C interface, which _free releases: released at the end of a
    `with` block (release()) and when it is collected, if it was not before."""

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.release()

    def __del__(self):
        if getattr(self, "_handle", None) is not None and _lib is not None:
            self._free(self._handle)
            self._handle = None


class Library(_Owner):
    """One instance of the access library, with its own symbols, resources and targets.

    Library() reads the resources of the files on the search path ($ZOLV_ACCESS_RESOURCES, else
    ~/.config/zolv-access/resources.toml and /etc/xdg/zolv-access/resources.toml);
    Library(resource_files=[...]) reads the files given instead. The built-in simulated target
    TEST_TARGET is always there. As a context manager it is released at the end of the block
    (closing its resource); release() does the same at any time.
    """

    def __init__(self, resource_files=None):
        # Re-entrant: a plan collected while its library's turn is taken frees itself in it.
        self._lock = threading.RLock()
        self._types = {}
        self._buffer = ctypes.create_string_buffer(256)
        handle = ctypes.c_void_p()
        if resource_files is None:
            code = _lib.zal_create(ctypes.byref(handle))
        else:
            files = [_bytes(f, "a resource file") for f in resource_files]
            array = (ctypes.c_char_p * max(len(files), 1))(*files)
            code = _lib.zal_create_with_resource_files(ctypes.byref(handle), array, len(files))
        if code != _native.OK:
            raise AccessError(code, "the library instance could not be created")
        self._handle = handle

    # ---- life ----------------------------------------------------------------------------

    def release(self):
        """Closes the open resource, if any, and releases the instance; later calls raise
        ValueError. Releasing twice does nothing."""
        with self._lock:
            if self._handle is not None:
                self._free(self._handle)
                self._handle = None

    @staticmethod
    def _free(handle):
        _lib.zal_destroy(handle)

    # ---- symbols and resources -----------------------------------------------------------

    def load_symbols(self, path):
        """Loads the symbols file (str or path) that names the variables of the project behind a
        resource; a relative name is relative to the working folder."""
        name = _bytes(path, "the symbols file name")
        with self._lock:
            self._check(_lib.zal_load_symbols(self._live(), name))
            self._types.clear()

    def open(self, resource_id):
        """Opens the resource of that identifier, e.g. TEST_TARGET."""
        identifier = _bytes(resource_id, "the resource identifier")
        with self._lock:
            self._check(_lib.zal_open(self._live(), identifier))

    def close(self):
        """Closes the open resource (AccessError NotOpen when none is open)."""
        with self._lock:
            self._check(_lib.zal_close(self._live()))

    @property
    def is_open(self):
        with self._lock:
            return _lib.zal_is_open(self._live()) == 1

    @property
    def checksums(self):
        """The eight checksums by name (CHECKSUMS), as unsigned 32-bit numbers; all 0 while
        nothing is open."""
        value = ctypes.c_int32()
        result = {}
        with self._lock:
            for which, name in enumerate(CHECKSUMS):
                self._check(_lib.zal_checksum(self._live(), which, ctypes.byref(value)))
                result[name] = value.value & 0xFFFFFFFF
        return result

    # ---- reads and writes ----------------------------------------------------------------

    def read_text(self, item):
        """The item's value as the library's text; a list of texts for a range."""
        return self._read(item, lambda text: text)

    def read(self, item):
        """The item's value typed by its declaration: bool, int, float or str; a list of them
        for a range."""
        return self._read(item, None)

    def plan(self, items, max_gap=_native.READ_MANY_DEFAULT_GAP, merge=True):
        """A ReadPlan that reads the items (a list of item texts) together, cycle after cycle.
        On a Modbus device, items whose registers lie at most `max_gap` registers apart (0 to
        120; eight times as many bits in coils and discrete inputs) share one request;
        merge=False reads every item with its own requests. A malformed item raises AccessError
        BadItem here, naming its place in the list ("items[1]: ...")."""
        return ReadPlan(self, items, max_gap, merge)

    def read_many(self, items, max_gap=_native.READ_MANY_DEFAULT_GAP, merge=True):
        """Reads the items together once, as plan(items).read() does: a list with each item's
        value typed by its declaration, or the AccessError of an item that failed."""
        with self.plan(items, max_gap, merge) as plan:
            return plan.read()

    def write(self, item, value):
        """Writes a value (bool, int, float or str) to an element item, or a sequence of them,
        one per element, to a range item."""
        encoded = _bytes(item, "the item")
        if isinstance(value, (list, tuple)):
            texts = [_value_text(v).encode("utf-8") for v in value]
        else:
            texts = [_value_text(value).encode("utf-8")]
        array = (ctypes.c_char_p * max(len(texts), 1))(*texts)
        with self._lock:
            self._check(_lib.zal_write_item(self._live(), encoded, array, len(texts)))

    def declared_type(self, item):
        """The element type the loaded symbols declare for the item's variable: "BOOL", "INT",
        "DINT", "REAL", "LREAL" or "STRING"."""
        with self._lock:
            return self._declared(_bytes(item, "the item"))[0]

    # ---- inside ----------------------------------------------------------------------------

    def _live(self):
        if self._handle is None:
            raise ValueError("the library instance is released")
        return self._handle

    def _check(self, code):
        """Raises AccessError for a failed call, with the last error text."""
        if code != _native.OK:
            raise self._error(code)

    def _error(self, code):
        """The AccessError of the call that just failed with `code`, with the last error text."""
        length = ctypes.c_size_t()
        text = ctypes.create_string_buffer(1100)
        _lib.zal_last_error_text(self._handle, text, len(text), ctypes.byref(length))
        return AccessError(code, text.value.decode("utf-8", "replace"))

    def _output(self, call):
        """The text output of call(buffer, size, length) into the instance's buffer, which grows
        as needed; the call's code with it."""
        length = ctypes.c_size_t()
        for _ in range(4):
            code = call(self._buffer, len(self._buffer), ctypes.byref(length))
            if code != _native.BUFFER_TOO_SMALL:
                break
            # A value read again may be longer still; a few rounds settle it.
            self._buffer = ctypes.create_string_buffer(length.value * 2 + 1)
        if code != _native.OK:
            return code, None
        return code, self._buffer.raw[:length.value].decode("utf-8", "replace")

    def _value(self, item, data, convert):
        """An item's output as its value: each text made a value by `convert` (None: by the
        declared type), a list of them for a range."""
        type_name, is_range = self._declared(item)
        convert = convert or _FROM_TEXT[type_name]
        if is_range:
            return [convert(text) for text in data.split("\0")]
        return convert(data)

    def _declared(self, item):
        """The element type's name and whether the item is a range, as the loaded symbols say;
        kept until other symbols are loaded."""
        if item not in self._types:
            kind = ctypes.c_int32()
            is_range = ctypes.c_int()
            self._check(_lib.zal_item_type(self._live(), item, ctypes.byref(kind),
                                           ctypes.byref(is_range)))
            self._types[item] = (_lib.zal_type_name(kind.value).decode(), is_range.value == 1)
        return self._types[item]

    def _read(self, item, convert):
        """The item's value, each text made a value by `convert` (None: by the declared type),
        read into a buffer that grows as needed."""
        encoded = _bytes(item, "the item")
        with self._lock:
            handle = self._live()
            code, data = self._output(
                lambda buffer, size, length: _lib.zal_read_item(handle, encoded, buffer, size,
                                                                length))
            self._check(code)
            return self._value(encoded, data, convert)


class ReadPlan(_Owner):
    """A list of items read together through a Library, made by Library.plan(items): planned at
    its first read and again after the library opened, closed or loaded symbols, reused by every
    other read. It reads whatever the library has open when it reads.

    read() gives one entry per item, in the order of the items: the value typed by its
    declaration (as Library.read gives it), or for an item that failed its AccessError, not
    raised; the other items still get their values. read_text() gives the library's texts.
    `requests` is the number of requests the last read sent. As a context manager the plan is
    released at the end of the block; release() does the same at any time, and a plan is
    released when it is collected.
    """

    def __init__(self, library, items, max_gap, merge):
        if isinstance(items, (str, bytes)):
            raise TypeError("items must be a list of item texts, not one text")
        self.items = tuple(items)
        encoded = [_bytes(item, "an item") for item in self.items]
        if not isinstance(max_gap, int) or isinstance(max_gap, bool):
            raise TypeError(f"max_gap must be an int, not {type(max_gap).__name__}")
        if max_gap < 0:
            raise ValueError(f"max_gap {max_gap}: give the largest hole in registers, 0 to "
                             f"{_native.READ_MANY_LARGEST_GAP}")
        self._library = library
        self._encoded = encoded
        self._handle = None
        array = (ctypes.c_char_p * max(len(encoded), 1))(*encoded)
        flags = 0 if merge else _native.READ_MANY_NO_MERGE
        handle = ctypes.c_void_p()
        with library._lock:
            library._check(_lib.zal_read_many_prepare(library._live(), array, len(encoded),
                                                      min(max_gap, 0xFFFFFFFF), flags,
                                                      ctypes.byref(handle)))
        self._handle = handle

    def read(self):
        """Reads every item once: a list of values, or AccessError for the items that failed."""
        return self._read(None)

    def read_text(self):
        """Reads every item once: a list of the library's texts (a list of texts for a range),
        or AccessError for the items that failed."""
        return self._read(lambda text: text)

    @property
    def requests(self):
        """The requests the last read sent: the shared requests of the plan, and one for each
        item read by its own call (every item on a target without registers); 0 before the
        first read."""
        with self._library._lock:
            self._library._live()
            return _lib.zal_read_many_requests(self._live())

    def release(self):
        """Releases the plan; later reads raise ValueError. Releasing twice does nothing."""
        with self._library._lock:
            if self._handle is not None:
                self._free(self._handle)
                self._handle = None

    def __len__(self):
        return len(self.items)

    def _free(self, handle):
        # Freeing is a call on the library's handle (it lets go of the plan), so it takes the
        # library's turn, also when the plan is collected; the C interface lets a plan go after
        # its library's release as well as before.
        with self._library._lock:
            _lib.zal_read_many_free(handle)

    def _live(self):
        if self._handle is None:
            raise ValueError("the read plan is released")
        return self._handle

    def _read(self, convert):
        library = self._library
        results = []
        with library._lock:
            library._live()
            plan = self._live()
            library._check(_lib.zal_read_many(plan, None))
            for index, item in enumerate(self._encoded):
                code, data = library._output(
                    lambda buffer, size, length: _lib.zal_read_many_value(plan, index, buffer,
                                                                          size, length))
                if code != _native.OK:
                    results.append(library._error(code))
                else:
                    results.append(library._value(item, data, convert))
        return results
