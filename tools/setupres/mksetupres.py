#!/usr/bin/env python3
"""Makes the installer's FILE resources from a build description.

usage: mksetupres.py DESCRIPTION OUTDIR [--package DIR] [--file ID=PATH]...
       mksetupres.py --cab-name DESCRIPTION
Writes OUTDIR/config.bin (the configuration record), LangsData.bin, LangNames.txt, the welcome,
licence and localisation files of each language, and setupfiles.rc naming them as FILE resources.
With --package, DIR holds the built device cabinets: the main package becomes FILE 103, each
component's package FILE 0x100+k, and their application-manager inis (install.ini, FILE 104, and
FILE 0x200+k) are written beside them, so DIR is a ready install folder. A cabinet that is not
there is left out. Each --file adds a built file (a program, a library) as FILE ID, by its path.
--cab-name prints the main package's file name. A description's languages are read from lang/
beside it, or from LanguageFolder (relative to it).
"""
import os
import struct
import sys

CONFIG_SIZE = 5720
# Text fields: offset, size in bytes. Number fields: offset.
TEXTS = {
    'ProductName': (0x0000, 512), 'CabFileName': (0x0A04, 512), 'AppFolderName': (0x0C04, 512),
    'DesktopPartName': (0x0E14, 512), 'WelcomeHeading': (0x1238, 512), 'LanguageKey': (0x143C, 520),
}
NUMBERS = {
    'ProductId': 0x0A00, 'HasDesktopPart': 0x0E04, 'SingleLanguageFile': 0x0E08,
    'DesktopPartOptional': 0x0E0C, 'OfferShortcuts': 0x0E10, 'CheckSyncVersion': 0x1014,
    'HideMakerLinks': 0x1230, 'ChooseLanguage': 0x1234, 'LanguageRoot': 0x1438,
    'SkipToInstall': 0x1644, 'ScreenQueryFlagA': 0x1648, 'ScreenQueryFlagB': 0x164C,
    'AutoDetectLanguage': 0x1654,
}
BOM = b'\xff\xfe'
# The maker's addresses (FILE 150) and the language list.
SINGLES = {'Languages', 'MakerSite', 'MakerSubscribe', 'MakerProducts', 'LanguageFolder'}
# Repeated: "Variant = name width height"; "Component = level | changeable | default | name |
# description | package | ini | setting key | setting value | dependencies | sizes";
# "Product = name | description | icon file | package file | package address | ini address |
# platform mask" (the maker's other products, FILE 131, icons FILE 140 + n);
# "Digest = sha256 address" (FILE 151: every file the build may fetch, by address).
LISTS = {'Variant', 'Component', 'Product', 'Digest'}
PRODUCT_RECORD_SIZE = 10020
PRODUCT_ICON_BASE = 140
RECORD_SIZE = 11584 + 16


def field(text, size):
    encoded = text.encode('utf-16-le')
    if len(encoded) + 2 > size:
        fail(f'"{text}" does not fit its {size // 2 - 1} characters')
    return encoded.ljust(size, b'\0')


def make_components(values, files):
    variants = [v.split() for v in values.get('Variant', [])]
    if variants:
        files[127] = ('variants.bin', struct.pack('<I', len(variants))
                      + b''.join(field(v[0], 64) for v in variants))
        files[132] = ('screens.bin', struct.pack('<I', len(variants))
                      + b''.join(struct.pack('<ii', int(v[1]), int(v[2])) for v in variants))
    records, sizes = [], []
    for line in values.get('Component', []):
        parts = [p.strip() for p in line.split('|')]
        if len(parts) != 11:
            fail(f'component "{line}" needs 11 fields')
        level, changeable, default, name, text, package, ini, key, value, deps, size = parts
        deps = [int(d) for d in deps.split()]
        record = (b'\0' * 4 + field(name, 128) + field(text, 1024)
                  + bytes((int(changeable), int(default), 0, 0)) + struct.pack('<i', int(level))
                  + field(package, 520) + b"\0" * 4 + field(ini, 520) + field(key, 520)
                  + field(value, 520) + b'\0' * 4168 * 2)
        record += bytes(deps + [0xFF]).ljust(RECORD_SIZE - len(record), b'\xff')
        records.append(record)
        size = [int(x) for x in size.split()]
        if len(size) != len(variants):
            fail(f'component "{name}" needs one size per variant')
        sizes += size
    if records:
        files[126] = ('components.bin', struct.pack('<II', RECORD_SIZE, len(records)) + b''.join(records))
        if variants:
            files[128] = ('sizes.bin', struct.pack('<I', len(sizes)) + b''.join(struct.pack('<I', x) for x in sizes))
    addresses = [f'{key}={values[name]}' for key, name in
                 (('site', 'MakerSite'), ('subscribe', 'MakerSubscribe'), ('products', 'MakerProducts'))
                 if name in values]
    if addresses:
        files[150] = ('addresses.txt', utf16('\r\n'.join(addresses) + '\r\n'))


def main_cab_name(values):
    name = values.get('CabFileName', '')
    return name if '.cab' in name.lower() else name + '.arm.cab'


def manager_ini(component, cab):
    """The application manager's ini for one package (plain text in the system code page)."""
    lines = ['[CEAppManager]', 'Version=1.0', f'Component={component}', '',
             f'[{component}]', f'Description={component}', f'Uninstall={component}', f'CabFiles={cab}', '']
    return '\r\n'.join(lines).encode('cp1252')


def write_if_changed(path, data):
    old = open(path, 'rb').read() if os.path.exists(path) else None
    if old != data:
        with open(path, 'wb') as f:
            f.write(data)


def file_part(path):
    return path.replace('/', '\\').split('\\')[-1]


def add_package(values, package, files):
    main = main_cab_name(values)
    if os.path.exists(os.path.join(package, main)):
        ini = os.path.join(package, 'install.ini')
        write_if_changed(ini, manager_ini(values.get('ProductName', ''), main))
        files[103] = ('', os.path.join(package, main))
        files[104] = ('', ini)
    for k, line in enumerate(values.get('Component', [])):
        parts = [p.strip() for p in line.split('|')]
        name, cab, ini_name = parts[3], file_part(parts[5]), file_part(parts[6])
        if not cab or not ini_name or not os.path.exists(os.path.join(package, cab)):
            continue
        ini = os.path.join(package, ini_name)
        write_if_changed(ini, manager_ini(name, cab))
        files[0x100 + k] = ('', os.path.join(package, cab))
        files[0x200 + k] = ('', ini)


def make_products(values, files, folder):
    records = []
    for n, line in enumerate(values.get('Product', [])):
        parts = [p.strip() for p in line.split('|')]
        if len(parts) != 7:
            fail(f'product "{line}" needs 7 fields')
        name, text, icon, package, address, ini, mask = parts
        icon_id = 0
        if icon:
            icon_id = PRODUCT_ICON_BASE + n
            with open(os.path.join(folder, icon), 'rb') as f:
                files[icon_id] = (f'product{n}.ico', f.read())
        record = (field(name, 128) + field(text, 1024) + struct.pack('<II', icon_id, 0) + field(package, 516)
                  + field(address, 4168) + field(ini, 4168) + struct.pack('<II', int(mask, 0), 0))
        assert len(record) == PRODUCT_RECORD_SIZE
        records.append(record)
    if records:
        files[131] = ('products.bin', struct.pack('<I', len(records)) + b''.join(records))
    lines = []
    for line in values.get('Digest', []):
        digest, _, address = line.partition(' ')
        address = address.strip()
        if len(digest) != 64 or any(c not in '0123456789abcdefABCDEF' for c in digest) or not address:
            fail(f'digest "{line}" needs 64 hex digits and an address')
        lines.append(f'{digest.lower()} {address}')
    if lines:
        files[151] = ('digests.txt', utf16('\r\n'.join(lines) + '\r\n'))


def fail(message):
    sys.stderr.write(f'mksetupres: {message}\n')
    sys.exit(1)


def read_description(path):
    values = {}
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            if '=' not in line:
                fail(f'{path}:{number}: expected "name = value"')
            name, value = (part.strip() for part in line.split('=', 1))
            if name in LISTS:
                values.setdefault(name, []).append(value)
                continue
            if name not in TEXTS and name not in NUMBERS and name not in SINGLES:
                fail(f'{path}:{number}: unknown field {name}')
            values[name] = value
    return values


def make_config(values):
    record = bytearray(CONFIG_SIZE)
    for name, (offset, size) in TEXTS.items():
        encoded = values.get(name, '').encode('utf-16-le')
        if len(encoded) + 2 > size:
            fail(f'{name} does not fit its {size // 2 - 1} characters')
        record[offset:offset + len(encoded)] = encoded
    for name, offset in NUMBERS.items():
        record[offset:offset + 4] = struct.pack('<I', int(values.get(name, '0'), 0))
    return bytes(record)


def read_language(path):
    sections = {'': []}
    current = ''
    with open(path, encoding='utf-8') as f:
        for line in f.read().splitlines():
            if line.startswith('[') and line.endswith(']'):
                current = line[1:-1]
                sections[current] = []
            else:
                sections[current].append(line)
    name = next((l[5:] for l in sections[''] if l.startswith('name=')), None)
    if name is None:
        fail(f'{path}: no name= line')
    texts = {key: '\r\n'.join(lines).strip('\r\n') for key, lines in sections.items() if key}
    return name, texts


def utf16(text):
    return BOM + text.encode('utf-16-le')


def main():
    if len(sys.argv) == 3 and sys.argv[1] == '--cab-name':
        print(main_cab_name(read_description(sys.argv[2])))
        return
    usage = 'usage: mksetupres.py DESCRIPTION OUTDIR [--package DIR] [--file ID=PATH]...'
    args = sys.argv[1:]
    if len(args) < 2 or args[0].startswith('--') or args[1].startswith('--'):
        fail(usage)
    description, out = args[0], args[1]
    package = None
    extra = {}
    rest = args[2:]
    while rest:
        if len(rest) < 2 or rest[0] not in ('--package', '--file'):
            fail(usage)
        option, value, rest = rest[0], rest[1], rest[2:]
        if option == '--package':
            package = value
            continue
        rid, _, path = value.partition('=')
        if not rid or not path:
            fail(f'--file {value}: expected ID=PATH')
        extra[int(rid, 0)] = path
    values = read_description(description)
    os.makedirs(out, exist_ok=True)
    files = {111: ('config.bin', make_config(values))}
    codes = values.get('Languages', '').split()
    langdir = os.path.join(os.path.dirname(description), values.get('LanguageFolder', 'lang'))
    records = []
    names = []
    for i, code in enumerate(codes):
        if len(code) > 3:
            fail(f'language code {code} is longer than 3 characters')
        name, texts = read_language(os.path.join(langdir, code + '.txt'))
        for part in ('welcome', 'licence'):
            if part not in texts:
                fail(f'{code}: no [{part}] text')
        files[0x300 + i] = (f'welcome_{code}.txt', utf16(texts['welcome']))
        files[0x400 + i] = (f'licence_{code}.txt', utf16(texts['licence']))
        if 'loc' in texts:
            files[0x500 + i] = (f'loc_{code}.txt', utf16(texts['loc'] + '\r\n'))
        elif code != 'en':
            fail(f'{code}: no [loc] section')
        records.append(code.encode('utf-16-le').ljust(8, b'\0')
                       + struct.pack('<III', 0x300 + i, 0x400 + i, 0x500 + i))
        names.append(f'{code}={name}')
    make_components(values, files)
    if package:
        add_package(values, package, files)
    make_products(values, files, os.path.dirname(description))
    if codes:
        files[129] = ('LangsData.bin', struct.pack('<I', len(records)) + b''.join(records))
        files[130] = ('LangNames.txt', utf16('\r\n'.join(names) + '\r\n'))
    rc = ['// Generated by tools/setupres/mksetupres.py from the build description.']
    for rid, (name, data) in sorted(files.items()):
        if name:
            path = os.path.join(out, name)
            write_if_changed(path, data)
        else:
            path = data  # a file made elsewhere, carried as it is
        rc.append(f'{rid} FILE "{os.path.abspath(path)}"'.replace('\\', '/'))
    for rid, path in sorted(extra.items()):
        if rid in files:
            fail(f'--file {rid}: the description makes that resource already')
        if not os.path.isfile(path):
            fail(f'--file {rid}: no file {path}')
        rc.append(f'{rid} FILE "{os.path.abspath(path)}"'.replace('\\', '/'))
    text = '\n'.join(rc) + '\n'
    rc_path = os.path.join(out, 'setupfiles.rc')
    if not os.path.exists(rc_path) or open(rc_path).read() != text:
        with open(rc_path, 'w') as f:
            f.write(text)
    else:
        # A rebuilt file keeps its path: the resource script must still be compiled again.
        os.utime(rc_path)


if __name__ == '__main__':
    main()
