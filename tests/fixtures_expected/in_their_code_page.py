#!/usr/bin/python3
# Writes NAME.jsonl here for every fixture table whose language mark names a
# code page other than 437, from python3-dbfread's reading of it with the
# encoding it chooses from that mark. A Visual FoxPro table with an
# expectation here is first read by from_dbfread.py (code page 437), and all
# its text re-decoded as below. Values that are not text (numbers,
# dates, logicals, binary memos) are taken from the shared expectation beside
# the table; text values and field names are dbfread's. Memo texts (dbfread
# reads some memo files otherwise) and the system fields are the shared
# expectation's text (code page 437) taken back to bytes and decoded with the
# encoding dbfread chooses; so is all text of a table dbfread cannot
# read for reasons other than its text.
#
#   tests/fixtures_expected/in_their_code_page.py ../shared/fixtures
import json, os, subprocess, sys
import dbfread

KEEP_437 = {0x00, 0x01, 0x1B}
# Written from the table's bytes (see README.md) and ASCII only: kept as it is.
HAND_MADE = {'javadbf/myfileafter-corrupted.dbf'}

def main(root):
    here = os.path.dirname(os.path.abspath(__file__))
    for base, _, files in os.walk(root):
        for name in sorted(files):
            if not name.lower().endswith('.dbf'):
                continue
            path = os.path.join(base, name)
            expected = os.path.splitext(path)[0] + '.jsonl'
            with open(path, 'rb') as f:
                header = f.read(32)
            ours = os.path.join(here, os.path.relpath(expected, root))
            if os.path.relpath(path, root) in HAND_MADE:
                continue
            if len(header) < 32 or header[29] in KEEP_437 or not (os.path.exists(expected) or os.path.exists(ours)):
                continue
            vfp = header[0] in (0x30, 0x31, 0x32) and os.path.exists(ours)
            if vfp and header[29] in dbfread.codepages.codepages:
                subprocess.run([sys.executable, os.path.join(here, 'from_dbfread.py'), path, '/tmp/in437.jsonl'],
                               check=True)
                expected = '/tmp/in437.jsonl'
            if header[29] not in dbfread.codepages.codepages:
                print('dbfread knows no code page for mark 0x%02X: %s (checked by hand)' % (header[29], path))
                continue
            try:
                if vfp:
                    raise ValueError('Visual FoxPro fields read by from_dbfread.py')
                table = dbfread.DBF(path, ignore_missing_memofile=True, char_decode_errors='replace')
                list(table._iter_records(b' '))
            except Exception as e:  # noqa: BLE001
                encoding = dbfread.codepages.guess_encoding(header[29])
                print('%s (%s): its text decoded as %s' % (path, e, encoding))
                redo = lambda t: t.encode('cp437').decode(encoding, 'replace')
                out = []
                with open(expected, encoding='utf-8') as f:
                    for line in f:
                        if line.strip():
                            row = json.loads(line, object_pairs_hook=list)
                            row = [row[0]] + [(redo(k), redo(v) if isinstance(v, str) else v) for k, v in row[1:]]
                            out.append(line_of(row))
                write(here, root, path, out)
                continue
            types = {f.name: f.type for f in table.fields}
            redo = lambda t: t.encode('cp437').decode(table.encoding, 'replace')
            live = iter(table._iter_records(b' '))
            gone = iter(table._iter_records(b'*'))
            out = []
            with open(expected, encoding='utf-8') as f:
                for line in f:
                    if not line.strip():
                        continue
                    shared = json.loads(line, object_pairs_hook=list)
                    deleted = shared[0][1]
                    record = list(next(gone if deleted else live).items())
                    row = [shared[0]]
                    for (key, value), (dkey, dvalue) in zip(shared[1:], record):
                        if types.get(dkey) in ('C', 'V') and isinstance(value, str) and isinstance(dvalue, str):
                            value = dvalue
                        elif isinstance(value, str):
                            value = redo(value)
                        row.append((dkey, value))
                    out.append(line_of(row))
            write(here, root, path, out)
            print('%s: mark 0x%02X, %s, %d records' % (path, header[29], table.encoding, len(out)))

def line_of(row):
    return '{' + ', '.join(json.dumps(k, ensure_ascii=False) + ': ' + json.dumps(v, ensure_ascii=False)
                           for k, v in row) + '}'

def write(here, root, path, lines):
    target = os.path.join(here, os.path.relpath(os.path.splitext(path)[0] + '.jsonl', root))
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, 'w', encoding='utf-8') as f:
        f.write(''.join(l + '\n' for l in lines))

main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '../../../shared/fixtures'))
