#!/usr/bin/env python3
"""Generate src/market/pinyin_table.inc, the pinyin initial of every CJK ideograph
U+4E00..U+9FA5, and src/market/pinyin_alternatives.inc, the initials of the other
readings of the ideographs that have more than one, from Unicode's Unihan readings.

Regenerate (from the repository root or anywhere else):

    python3 tools/gen_pinyin_table.py

The source is /usr/share/unicode/Unihan_Readings.txt.bz2 (Debian package
unicode-data); --source, --output and --alternatives override the paths. Standard
library only.

How a character gets its letter:
  1. STOCK_NAME_READINGS below, if it lists the character;
  2. otherwise the first letter of its first kMandarin reading (the customary one);
  3. otherwise the most frequent kHanyuPinlu reading, then the first reading of
     kTGHZ2013, kXHC1983 and kHanyuPinyin, in that order;
  4. a character with no Mandarin reading at all takes 'U', a letter no pinyin
     syllable starts with, so it can be told apart.
Four characters take no letter at all (NO_INITIAL).

The other letters of a character are the first letters of every reading that
kMandarin, kXHC1983 and kHanyuPinyin give it, in that order of the fields and in
each field's own order, less the character's letter above. Names are looked up by
these too, so 重庆 is found by CQ as well as ZQ.
"""

import argparse
import bz2
import os
import re
import sys
import unicodedata

FIRST = 0x4E00
LAST = 0x9FA5

NO_INITIAL = (0x5416, 0x5C44, 0x808F, 0x80D4)

NO_READING_LETTER = 'U'

# Characters whose reading in stock names is not the customary one that kMandarin
# lists first. Each entry is the reading used by the names given beside it; users
# type those initials in the stock lookup, so the table follows the names.
STOCK_NAME_READINGS = {
    '长': 'C',  # cháng: 长城, 长江, 长春, 长园
    '行': 'H',  # háng: 银行, 商行
    '厦': 'X',  # xià: 厦门
    '藏': 'Z',  # zàng: 西藏
    '晟': 'S',  # shèng: 广晟, 大晟, 荣晟, 天晟
    '调': 'T',  # tiáo: 空调
    '参': 'S',  # shēn: 大参林
    '珀': 'B',  # bó as names are typed: 珀莱雅
    '泊': 'B',  # bó: 苏泊尔
    '朝': 'Z',  # zhāo: 朝阳
    '鹄': 'H',  # hú: 瑞鹄
    '埔': 'P',  # pǔ: 金埔
}

FALLBACK_FIELDS = ('kHanyuPinlu', 'kTGHZ2013', 'kXHC1983', 'kHanyuPinyin')
FIELDS = ('kMandarin',) + FALLBACK_FIELDS
ALTERNATIVE_FIELDS = ('kMandarin', 'kXHC1983', 'kHanyuPinyin')
# Longest list of other letters one character may have; the C++ side sizes its entries by it.
MAX_ALTERNATIVE_LETTERS = 7

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_SOURCE = '/usr/share/unicode/Unihan_Readings.txt.bz2'
DEFAULT_OUTPUT = os.path.join(HERE, '..', 'src', 'market', 'pinyin_table.inc')
DEFAULT_ALTERNATIVES = os.path.join(HERE, '..', 'src', 'market', 'pinyin_alternatives.inc')


def initial_of(reading):
    """First letter of a pinyin reading with its tone marks removed, upper case."""
    for ch in unicodedata.normalize('NFD', reading):
        if 'a' <= ch <= 'z' or 'A' <= ch <= 'Z':
            return ch.upper()
    return None


def readings_of(field, value):
    """The readings of one Unihan field value, in the order the field gives them."""
    tokens = value.split()
    if field == 'kMandarin':
        return tokens
    if field == 'kHanyuPinlu':
        # "xíng(2943) háng(218)": most frequent first.
        counted = []
        for tok in tokens:
            m = re.fullmatch(r'([^()]+)\((\d+)\)', tok)
            if m:
                counted.append((-int(m.group(2)), len(counted), m.group(1)))
        return [r for _, _, r in sorted(counted)]
    if field in ('kTGHZ2013', 'kXHC1983'):
        # "0442.080:háng 0443.050:hàng"
        return [tok.split(':', 1)[1] for tok in tokens if ':' in tok]
    if field == 'kHanyuPinyin':
        # "20811.060:háng,xìng,xíng"
        out = []
        for tok in tokens:
            if ':' in tok:
                out.extend(tok.split(':', 1)[1].split(','))
        return out
    return []


def load_readings(path):
    readings = {}
    version = 'unknown'
    with bz2.open(path, 'rt', encoding='utf-8') as f:
        for line in f:
            if line.startswith('#'):
                m = re.match(r'#\s*Unicode version:\s*(\S+)', line)
                if m:
                    version = m.group(1)
                continue
            parts = line.rstrip('\n').split('\t')
            if len(parts) != 3 or parts[1] not in FIELDS:
                continue
            cp = int(parts[0][2:], 16)
            if FIRST <= cp <= LAST:
                readings.setdefault(cp, {})[parts[1]] = parts[2]
    return readings, version


def build_table(readings):
    table = {}
    for cp in range(FIRST, LAST + 1):
        if cp in NO_INITIAL:
            table[cp] = None
            continue
        letter = None
        fields = readings.get(cp, {})
        for field in FIELDS:
            if field in fields:
                for r in readings_of(field, fields[field]):
                    letter = initial_of(r)
                    if letter:
                        break
            if letter:
                break
        table[cp] = letter or NO_READING_LETTER
    for ch, letter in STOCK_NAME_READINGS.items():
        table[ord(ch)] = letter
    return table


def build_alternatives(readings, table):
    """Per character, the initials of its other readings (those not its table letter)."""
    alternatives = {}
    for cp in range(FIRST, LAST + 1):
        if table[cp] is None:
            continue
        letters = []
        fields = readings.get(cp, {})
        for field in ALTERNATIVE_FIELDS:
            if field not in fields:
                continue
            for r in readings_of(field, fields[field]):
                letter = initial_of(r)
                if letter and letter != table[cp] and letter not in letters:
                    letters.append(letter)
        if letters:
            alternatives[cp] = ''.join(letters)
    return alternatives


def check_alternatives(alternatives):
    for cp, letters in alternatives.items():
        assert 0 < len(letters) <= MAX_ALTERNATIVE_LETTERS, 'U+%04X: %r' % (cp, letters)
        assert all('A' <= l <= 'Z' and l not in 'IUV' for l in letters), \
            'U+%04X has bad other initials %r' % (cp, letters)


def check_table(table):
    for cp, letter in table.items():
        if cp in NO_INITIAL:
            assert letter is None
        else:
            assert letter is not None and 'A' <= letter <= 'Z' and letter not in 'IV', \
                'U+%04X has bad initial %r' % (cp, letter)


def render(table, version):
    out = []
    out.append('// Generated by tools/gen_pinyin_table.py from Unihan_Readings.txt '
               '(Unicode %s). Do not edit;' % version)
    out.append('// regenerate with: python3 tools/gen_pinyin_table.py')
    out.append('//')
    out.append('// PinyinInitialTable[c - 0x%04X] is the pinyin initial (A..Z) of the ideograph c '
               'in U+%04X..U+%04X,' % (FIRST, FIRST, LAST))
    out.append('// or 0 for the few characters that have none. The extra last element is the '
               'literal\'s terminator.')
    out.append('')
    out.append('inline constexpr char PinyinInitialTable[0x%04X - 0x%04X + 2] =' % (LAST, FIRST))
    per_line = 64
    cps = list(range(FIRST, LAST + 1))
    for i in range(0, len(cps), per_line):
        chunk = cps[i:i + per_line]
        text = ''.join(table[cp] if table[cp] else '\\000' for cp in chunk)
        out.append('    /* %04X */ "%s"' % (chunk[0], text))
    out[-1] += ';'
    out.append('')
    return '\n'.join(out)


def render_alternatives(alternatives, version):
    out = []
    out.append('// Generated by tools/gen_pinyin_table.py from Unihan_Readings.txt '
               '(Unicode %s). Do not edit;' % version)
    out.append('// regenerate with: python3 tools/gen_pinyin_table.py')
    out.append('//')
    out.append('// The ideographs of U+%04X..U+%04X that have readings beginning with other letters '
               'than their' % (FIRST, LAST))
    out.append('// PinyinInitialTable letter (kMandarin, kXHC1983, kHanyuPinyin), in code order, '
               'with those')
    out.append('// letters, the more customary first.')
    out.append('')
    out.append('inline constexpr size_t kMaxAlternativeLetters = %d;' % MAX_ALTERNATIVE_LETTERS)
    out.append('')
    out.append('struct PinyinAlternative {')
    out.append('    char16_t ideograph;')
    out.append('    char letters[kMaxAlternativeLetters + 1];')
    out.append('};')
    out.append('')
    out.append('inline constexpr PinyinAlternative PinyinAlternativeTable[] = {')
    items = ['{0x%04X, "%s"}' % (cp, alternatives[cp]) for cp in sorted(alternatives)]
    per_line = 8
    for i in range(0, len(items), per_line):
        out.append('    ' + ', '.join(items[i:i + per_line]) + ',')
    out.append('};')
    out.append('')
    return '\n'.join(out)


def write_file(path, text):
    path = os.path.normpath(path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + '.tmp', 'w', encoding='ascii', newline='\n') as f:
        f.write(text)
    os.replace(path + '.tmp', path)
    return path


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--source', default=DEFAULT_SOURCE)
    ap.add_argument('--output', default=DEFAULT_OUTPUT)
    ap.add_argument('--alternatives', default=DEFAULT_ALTERNATIVES)
    args = ap.parse_args()

    readings, version = load_readings(args.source)
    table = build_table(readings)
    check_table(table)

    alternatives = build_alternatives(readings, table)
    check_alternatives(alternatives)

    output = write_file(args.output, render(table, version))
    alt_output = write_file(args.alternatives, render_alternatives(alternatives, version))

    no_reading = sorted(cp for cp, l in table.items()
                        if l == NO_READING_LETTER and not fields_with_reading(readings, cp))
    print('wrote %s: %d characters, %d without an initial, %d without any Mandarin reading (%s)'
          % (output, LAST - FIRST + 1, len(NO_INITIAL), len(no_reading),
             ' '.join('U+%04X' % cp for cp in no_reading)))
    print('wrote %s: %d characters with readings of other letters'
          % (alt_output, len(alternatives)))
    return 0


def fields_with_reading(readings, cp):
    return any(f in readings.get(cp, {}) for f in FIELDS)


if __name__ == '__main__':
    sys.exit(main())
