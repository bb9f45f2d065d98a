#!/usr/bin/env python3
"""The main job's exports read by standard parsers: every HTML file is well formed for Python's
HTML parser (UTF-8, every element closed in order), every CSV file is UTF-16 with a byte-order
mark that Python's CSV reader reads into sections of equal width, and the CSV totals agree with
the summary the main job read back from the service's report tables.

usage: check_exports.py <output folder of tools/run> <connection with traffic>...
"""
import csv
import glob
import html.parser
import io
import os
import sys

VOID_ELEMENTS = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}


class WellFormedness(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.open = []
        self.errors = []
        self.text = []
        self.charset = None

    def handle_starttag(self, tag, attrs):
        if tag == "meta":
            content = dict(attrs).get("content", "")
            if "charset=" in content:
                self.charset = content.split("charset=")[1].strip().lower()
        if tag not in VOID_ELEMENTS:
            self.open.append((tag, self.getpos()))

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in VOID_ELEMENTS:
            self.open.pop()

    def handle_endtag(self, tag):
        if not self.open or self.open[-1][0] != tag:
            self.errors.append(f"</{tag}> at {self.getpos()} closes {self.open[-1] if self.open else 'nothing'}")
        else:
            self.open.pop()

    def handle_data(self, data):
        if data.strip():
            self.text.append(data.strip())


def check_html(path):
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"\xef\xbb\xbf"):
        return ["has a byte-order mark"]
    try:
        text = data.decode("utf-8", errors="strict")
    except UnicodeDecodeError as e:
        return [f"is not UTF-8: {e}"]
    parser = WellFormedness()
    parser.feed(text)
    parser.close()
    errors = list(parser.errors)
    errors += [f"<{tag}> at {pos} is never closed" for tag, pos in parser.open]
    if parser.charset != "utf-8":
        errors.append(f"declares the charset {parser.charset!r}")
    if not parser.text:
        errors.append("holds no text")
    return errors


def read_csv(path):
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(b"\xff\xfe"):
        raise ValueError("does not start with the UTF-16 little-endian byte-order mark")
    text = data[2:].decode("utf-16-le", errors="strict")
    return list(csv.reader(io.StringIO(text, newline=""), strict=True))


def sections(rows):
    """Runs of non-empty rows."""
    run = []
    for row in rows:
        if row:
            run.append(row)
        elif run:
            yield run
            run = []
    if run:
        yield run


def number(text):
    return int(text) if text else 0


def check_section(rows, width, date_fields, what):
    errors = [f"{what}: a row of {len(r)} fields where the section has {width}: {r}" for r in rows if len(r) != width]
    errors += [f"{what}: a row with other date fields than {date_fields}: {r}"
               for r in rows if len(r) >= 4 and tuple(bool(v) for v in r[:4]) != date_fields]
    return errors


def check_csv(path):
    """The traffic section (header and total, then months, days, hours, apart by empty rows) and
    the cost section of the same shape when there is one. Returns errors and (sent, received)."""
    try:
        parts = list(sections(read_csv(path)))
    except (ValueError, UnicodeDecodeError, csv.Error) as e:
        return [str(e)], None
    if len(parts) not in (4, 8) or len(parts[0]) != 2:
        return [f"has {len(parts)} sections, not the 4 of traffic and maybe 4 of cost"], None
    width = len(parts[0][0])
    if width < 8:
        return [f"its traffic header has {width} fields, fewer than 4 date, 3 value and 1 application"], None
    shapes = [(True, True, False, False), (True, True, True, False), (True, True, True, True)]
    errors = check_section(parts[0][1:], width, (False, False, False, False), "traffic total")
    for rows, shape in zip(parts[1:4], shapes):
        errors += check_section(rows, width, shape, "traffic")
    if errors:
        return errors, None
    total = parts[0][1]
    t, sent, received = number(total[4]), number(total[5]), number(total[6])
    if t != sent + received:
        errors.append(f"total {t} is not sent {sent} + received {received}")
    if sum(number(v) for v in total[7:]) != t:
        errors.append("the applications' columns do not add up to the total")
    for rows, name in zip(parts[1:4], ("months", "days", "hours")):
        if sum(number(r[4]) for r in rows) != t or sum(number(r[5]) for r in rows) != sent:
            errors.append(f"the {name} do not add up to the total")
    if len(parts) == 8:
        cost_width = width - 2
        if len(parts[4]) != 2 or len(parts[4][0]) != cost_width:
            return errors + ["the cost section's header does not have the traffic section's columns"], None
        errors += check_section(parts[4][1:], cost_width, (False, False, False, False), "cost total")
        for rows, shape in zip(parts[5:8], shapes):
            errors += check_section(rows, cost_width, shape, "cost")
        if not errors:
            cost = parts[4][1]
            apps = sum(float(v) for v in cost[5:] if v)
            if abs(float(cost[4]) - apps) > 0.0001 * len(cost):
                errors.append(f"the applications' costs {apps} do not add up to the total cost {cost[4]}")
    return errors, (sent, received)


def read_summary(folder):
    connections = {}
    with open(os.path.join(folder, "summary.tsv"), encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "connection":
                connections[fields[1]] = (int(fields[2]), int(fields[3]))
    return connections


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    folder, expected = sys.argv[1], sys.argv[2:]
    summary = read_summary(folder)
    failures = 0
    for connection in expected:
        for extension in ("html", "csv"):
            found = glob.glob(os.path.join(folder, f"{connection}-*.{extension}"))
            if len(found) != 1:
                print(f"{connection}: expected one .{extension} export, found {found}")
                failures += 1
    for path in sorted(glob.glob(os.path.join(folder, "*.html"))):
        for error in check_html(path):
            print(f"{os.path.basename(path)}: {error}")
            failures += 1
    for path in sorted(glob.glob(os.path.join(folder, "*.csv"))):
        errors, totals = check_csv(path)
        connection = os.path.basename(path).rsplit("-", 2)[0]
        if totals is not None and summary.get(connection) != totals:
            errors.append(f"sent and received {totals} differ from the summary's {summary.get(connection)}")
        for error in errors:
            print(f"{os.path.basename(path)}: {error}")
            failures += 1
    if failures:
        return 1
    print(f"exports of {', '.join(expected)} read well: HTML well formed, CSV of equal-width sections, totals as summarised")
    return 0


if __name__ == "__main__":
    sys.exit(main())
