"""The C interface of libzolv-access.so.0 (zolv_access.h) as ctypes declares it.

The shared library is found by the dynamic linker's search (its SONAME, libzolv-access.so.0), or at
the path in the environment variable ZOLV_ACCESS_LIBRARY when that is set (a build tree, an
unpacked package).
"""
import ctypes
import os

SONAME = "libzolv-access.so.0"

# Error codes of this interface's own (zolv_access.h); the library's are 1 to 22.
OK = 0
BAD_ARGUMENT = 100
BAD_ITEM = 101
BUFFER_TOO_SMALL = 102

CHECKSUM_COUNT = 8

# Reading many items together: the default and largest hole, the flag that merges nothing.
READ_MANY_DEFAULT_GAP = 8
READ_MANY_LARGEST_GAP = 120
READ_MANY_NO_MERGE = 1

_handle = ctypes.c_void_p
_text = ctypes.c_char_p
_size = ctypes.c_size_t
_code = ctypes.c_int32
_texts = ctypes.POINTER(ctypes.c_char_p)

# name: (result, argument types)
_FUNCTIONS = {
    "zal_version": (_text, []),
    "zal_error_name": (_text, [_code]),
    "zal_create": (_code, [ctypes.POINTER(_handle)]),
    "zal_create_with_resource_files": (_code, [ctypes.POINTER(_handle), _texts, _size]),
    "zal_destroy": (None, [_handle]),
    "zal_load_symbols": (_code, [_handle, _text]),
    "zal_open": (_code, [_handle, _text]),
    "zal_close": (_code, [_handle]),
    "zal_is_open": (ctypes.c_int, [_handle]),
    "zal_checksum": (_code, [_handle, _code, ctypes.POINTER(ctypes.c_int32)]),
    "zal_checksum_name": (_text, [_code]),
    "zal_last_error_text": (_code, [_handle, ctypes.c_char_p, _size, ctypes.POINTER(_size)]),
    "zal_read_item": (_code, [_handle, _text, ctypes.c_char_p, _size, ctypes.POINTER(_size)]),
    "zal_write_item": (_code, [_handle, _text, _texts, _size]),
    "zal_item_type": (_code, [_handle, _text, ctypes.POINTER(ctypes.c_int32),
                              ctypes.POINTER(ctypes.c_int)]),
    "zal_type_name": (_text, [_code]),
    "zal_read_many_prepare": (_code, [_handle, _texts, _size, ctypes.c_uint32, ctypes.c_uint32,
                                      ctypes.POINTER(_handle)]),
    "zal_read_many": (_code, [_handle, ctypes.POINTER(_size)]),
    "zal_read_many_value": (_code, [_handle, _size, ctypes.c_char_p, _size,
                                    ctypes.POINTER(_size)]),
    "zal_read_many_requests": (_size, [_handle]),
    "zal_read_many_free": (None, [_handle]),
}


def load():
    """The shared library with the functions this package calls declared."""
    library = ctypes.CDLL(os.environ.get("ZOLV_ACCESS_LIBRARY") or SONAME)
    for name, (result, arguments) in _FUNCTIONS.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    return library
