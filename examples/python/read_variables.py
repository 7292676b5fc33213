#!/usr/bin/python3
"""Reads the test project's variables through the Python package.
Usage: read_variables.py [RESOURCE-ID [SYMBOLS-FILE]]"""
import sys

import zolv_access as za

resource = sys.argv[1] if len(sys.argv) > 1 else za.TEST_TARGET
symbols = sys.argv[2] if len(sys.argv) > 2 else "/usr/lib/zolv-access/TEST_ZOLVACCESSLIBRARY01.SYM"
try:
    with za.Library() as lib:
        lib.load_symbols(symbols)
        lib.open(resource)
        for item in ("Seconds", "Pieces[1..8]", "Offset[2,1]", "Position@2", "OS.par01"):
            value = lib.read(item)
            print(item, "=", " ".join(map(str, value)) if isinstance(value, list) else value)
except za.AccessError as error:
    sys.exit(f"read_variables.py: {error}")
