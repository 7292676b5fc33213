"""Reads a CSV file with Python's own csv module, strictly (RFC 4180 quoting, as Excel writes it),
and prints it as one JSON document: {"header": [...], "rows": [[...], ...]}. A file that is no
valid CSV, or no UTF-8, ends it with status 1 and the reader's error on stderr.

    python3 read_csv.py FILE
"""

import csv
import json
import sys


def main() -> int:
    try:
        with open(sys.argv[1], newline="", encoding="utf-8") as file:
            rows = list(csv.reader(file, strict=True))
    except (csv.Error, UnicodeDecodeError) as error:
        print(f"{sys.argv[1]}: not valid CSV: {error}", file=sys.stderr)
        return 1
    json.dump({"header": rows[0] if rows else [], "rows": rows[1:]}, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
