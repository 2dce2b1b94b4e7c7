#!/usr/bin/env python3
"""splitter-sizes.py CONFIG_FILE [KEY]: the sizes of a splitter's panes, as its saved state
(KEY, default window/divider) holds them in a settings file of INI form; prints them on
one line, or exits 1 when the key is missing or is no splitter state."""
import re
import struct
import sys

SPLITTER_MARKER = 0xFF
SIMPLE_ESCAPES = {"a": 7, "b": 8, "f": 12, "n": 10, "r": 13, "t": 9, "v": 11}


def unescaped(text):
    """The characters a value's escapes stand for (\\xHH..., \\ooo, \\n and such)."""
    out, i = [], 0
    while i < len(text):
        char = text[i]
        i += 1
        if char != "\\" or i == len(text):
            out.append(ord(char))
            continue
        char = text[i]
        i += 1
        if char == "x":
            digits = re.match(r"[0-9a-fA-F]*", text[i:]).group()
            out.append(int(digits or "0", 16))
            i += len(digits)
        elif char in "01234567":
            digits = re.match(r"[0-7]{0,2}", text[i:]).group()
            out.append(int(char + digits, 8))
            i += len(digits)
        else:
            out.append(SIMPLE_ESCAPES.get(char, ord(char)))
    return out


def raw_value(path, key):
    section, name = key.split("/", 1)
    current = None
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                current = line[1:-1]
            elif current == section and "=" in line:
                left, right = line.split("=", 1)
                if left.strip() == name:
                    return right.strip()
    return None


def main():
    path = sys.argv[1]
    key = sys.argv[2] if len(sys.argv) > 2 else "window/divider"
    value = raw_value(path, key)
    if value is None:
        sys.exit(f"splitter-sizes: no {key} in {path}")
    if value.startswith('"') and value.endswith('"'):
        value = value[1:-1]
    match = re.fullmatch(r"@ByteArray\((.*)\)", value)
    if not match:
        sys.exit(f"splitter-sizes: {key} is no byte array: {value}")
    data = bytes(code & 0xFF for code in unescaped(match.group(1)))
    # A marker, a version, then the sizes as a counted list of 32-bit integers (big-endian).
    if len(data) < 12:
        sys.exit(f"splitter-sizes: {key} is too short for a splitter state")
    marker, _version, count = struct.unpack(">iiI", data[:12])
    if marker != SPLITTER_MARKER or len(data) < 12 + 4 * count:
        sys.exit(f"splitter-sizes: {key} is no splitter state")
    print(" ".join(str(size) for size in struct.unpack(f">{count}i", data[12:12 + 4 * count])))


main()
