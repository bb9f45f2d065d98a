#!/usr/bin/env python3
"""The files the Export view saved on each device screen, read by standard parsers as the main
job's exports are: HTML well formed UTF-8, CSV UTF-16 with a byte-order mark in equal-width
sections.

usage: check_saved.py <captures folder> <screen name>...
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mainjob"))
from check_exports import check_csv, check_html  # noqa: E402


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    folder, screens = sys.argv[1], sys.argv[2:]
    failures = 0
    for screen in screens:
        base = os.path.join(folder, f"exportview_{screen}")
        for extension, check in (("html", check_html), ("csv", lambda p: check_csv(p)[0])):
            path = f"{base}.{extension}"
            if not os.path.exists(path):
                print(f"{path}: not saved")
                failures += 1
                continue
            for error in check(path):
                print(f"{os.path.basename(path)}: {error}")
                failures += 1
    if failures:
        return 1
    print(f"saved exports of {', '.join(screens)} read well")
    return 0


if __name__ == "__main__":
    sys.exit(main())
