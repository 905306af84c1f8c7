#!/usr/bin/python3
"""Font files for the system-font list tests, and the entries the list must hold.

Fixtures are Debian's fonts (Liberation, Nanum) cut down to a few glyphs and given
naming tables of their own with fontTools, plus broken files made from them.

    font_fixtures.py make DIR [NAME...]   writes the named fixtures (all when none) into DIR
    font_fixtures.py expect DIR...        prints the entries a list built from the folders
                                          must hold, in order: NAME<TAB>INDEX<TAB>PATH

The expected entries are worked out here from fontTools' reading of each file, by the
rules of the list: naming-table records of language 0, 0x409 or Chinese (primary
language 4, family only), the last record of a kind wins, strings of 256 bytes or more
and strings that do not decode lose only that name, a broken face loses the rest of its
file, PostScript name then family-style then Chinese family-style, equal names dropped,
a stable sort by name without case.
"""
import io
import logging
import os
import stat
import struct
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.subset import Options, Subsetter
from fontTools.ttLib import TTCollection, TTFont
from fontTools.ttLib.tables.DefaultTable import DefaultTable

logging.getLogger("fontTools").setLevel(logging.ERROR)

LIB = "/usr/share/fonts/truetype/liberation2/"
NANUM = "/usr/share/fonts/truetype/nanum/"


# ---------------------------------------------------------------------------------------
# Naming tables written record by record, in the order given (fontTools would sort them).

def win(name_id, text, lang=0x409, enc=1):
    return (3, enc, lang, name_id, text.encode("utf_16_be"))


def mac(name_id, text):
    return (1, 0, 0, name_id, text.encode("latin-1"))


def raw(platform, enc, lang, name_id, data):
    return (platform, enc, lang, name_id, data)


def standard(family, style, ps):
    """The records an ordinary font has: Macintosh and Windows family, style, full and
    PostScript names."""
    full = family if style == "Regular" else family + " " + style
    return [mac(1, family), mac(2, style), mac(4, full), mac(6, ps),
            win(1, family), win(2, style), win(4, full), win(6, ps)]


def name_table(records):
    storage = b""
    head = struct.pack(">HHH", 0, len(records), 6 + 12 * len(records))
    body = b""
    for platform, enc, lang, name_id, data in records:
        body += struct.pack(">HHHHHH", platform, enc, lang, name_id, len(data), len(storage))
        storage += data
    table = DefaultTable("name")
    table.data = head + body + storage
    return table


_bases = {}


def base(path, text):
    """A font file cut down to the glyphs of text (kept small), as bytes."""
    key = (path, text)
    if key not in _bases:
        font = TTFont(path)
        options = Options()
        options.name_IDs = ["*"]
        options.name_languages = ["*"]
        options.name_legacy = True
        options.notdef_outline = True
        sub = Subsetter(options)
        sub.populate(text=text)
        sub.subset(font)
        out = io.BytesIO()
        font.save(out)
        _bases[key] = out.getvalue()
    return _bases[key]


LATIN = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 "
HANGUL = LATIN + "가나다"


def renamed(path, records, text=LATIN):
    font = TTFont(io.BytesIO(base(path, text)))
    font["name"] = name_table(records)
    return font


def font_bytes(font):
    out = io.BytesIO()
    font.save(out, reorderTables=True)
    return out.getvalue()


def collection(fonts):
    ttc = TTCollection()
    ttc.fonts = list(fonts)
    out = io.BytesIO()
    ttc.save(out)
    return out.getvalue()


def cff_font(family, style, ps):
    """A small OpenType font with CFF outlines ("OTTO")."""
    fb = FontBuilder(1000, isTTF=False)
    glyphs = [".notdef", "A"]
    fb.setupGlyphOrder(glyphs)
    fb.setupCharacterMap({ord("A"): "A"})
    strings = {}
    for g in glyphs:
        pen = T2CharStringPen(600, None)
        pen.moveTo((100, 0))
        pen.lineTo((500, 0))
        pen.lineTo((300, 700))
        pen.closePath()
        strings[g] = pen.getCharString()
    fb.setupCFF(ps, {"FullName": family}, strings, {})
    fb.setupHorizontalMetrics({g: (600, 100) for g in glyphs})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": family, "styleName": style})
    fb.setupOS2()
    fb.setupPost()
    fb.font["name"] = name_table(standard(family, style, ps))
    return fb.font


# ---------------------------------------------------------------------------------------
# The fixtures.

def sans(family, style, ps, extra=()):
    return renamed(LIB + "LiberationSans-Regular.ttf", standard(family, style, ps) + list(extra))


def nanum(records):
    return renamed(NANUM + "NanumGothic.ttf", records, HANGUL)


def name_offset(data):
    tables = struct.unpack(">H", data[4:6])[0]
    for i in range(tables):
        entry = data[12 + 16 * i: 28 + 16 * i]
        if entry[:4] == b"name":
            return struct.unpack(">I", entry[8:12])[0]
    raise ValueError("no name table")


def make_fixtures():
    """name -> bytes of every fixture."""
    f = {}
    f["arial.ttf"] = font_bytes(sans("Arial", "Regular", "ArialMT"))
    f["arialbd.ttf"] = font_bytes(renamed(LIB + "LiberationSans-Bold.ttf", standard("Arial", "Bold", "Arial-BoldMT")))
    # Arial's small capitals carry the PostScript name of Arial itself.
    f["ArialCaps.ttf"] = f["arial.ttf"]
    f["arialbold.ttf"] = font_bytes(sans("Arial Bold Face", "Regular", "ArialBold"))
    f["times.ttf"] = font_bytes(renamed(LIB + "LiberationSerif-Regular.ttf",
                                        standard("Times New Roman", "Regular", "TimesNewRomanPSMT")))
    f["timesbd.ttf"] = font_bytes(renamed(LIB + "LiberationSerif-Bold.ttf",
                                          standard("Times New Roman", "Bold", "TimesNewRomanPS-BoldMT")))
    f["timesbi.ttf"] = font_bytes(renamed(LIB + "LiberationSerif-BoldItalic.ttf",
                                          standard("Times New Roman", "Bold Italic", "TimesNewRomanPS-BoldItalicMT")))
    f["zapf.ttf"] = font_bytes(sans("Zapf Dingbats", "Regular", "ZapfDingbats"))
    for file, style, ps in [("gara.ttf", "Regular", "Garamond"), ("garabd.ttf", "Bold", "Garamond-Bold"),
                            ("garabi.ttf", "Bold Italic", "Garamond-BoldItalic"),
                            ("garait.ttf", "Italic", "Garamond-Italic")]:
        f[file] = font_bytes(sans("Garamond", style, ps))
    # Three faces; the upper-case extension is still a collection.
    faces = [
        nanum(standard("Batang", "Regular", "Batang")),
        nanum(standard("SimSun", "Regular", "SimSun") + [win(1, "宋体", 0x0804)]),
        nanum(standard("KaiTi_GB2312", "Regular", "KaiTi_GB2312") + [win(1, "楷体_GB2312", 0x0804)]),
    ]
    f["cjk3.TTC"] = collection(faces)
    f["kaiti.ttf"] = font_bytes(nanum(standard("KaiTi", "Regular", "KaiTi")))
    f["simsunbd.ttf"] = font_bytes(nanum(standard("SimSun", "Bold", "SimSun-Bold") + [win(1, "宋体", 0x0804)]))
    # A Traditional Chinese family record (0x0404) counts as well; a later record of a kind
    # replaces an earlier one.
    f["mingliu.ttf"] = font_bytes(nanum(standard("MingLiU", "Regular", "MingLiU") +
                                        [win(1, "舊名", 0x0404), win(1, "細明體", 0x0404)]))
    f["Otto.Otf"] = font_bytes(cff_font("Otto Sans", "Regular", "OttoSans-Regular"))
    f["droid.ttf"] = font_bytes(sans("Droid Sans Fallback", "Regular", "DroidSansFallback"))

    # Name records that lose only their own name.
    hangul43 = "가" * 43                 # 86 bytes in UTF-16, 129 in UTF-8
    f["records.ttf"] = font_bytes(renamed(LIB + "LiberationSans-Regular.ttf", [
        mac(6, "EdgeCases-Mac"),
        raw(3, 1, 0x409, 6, b"\x00L" * 128),            # 256 bytes: ignored, no warning
        raw(1, 0, 0, 1, b"M" * 128),                   # fonterror : overlong fontname
        win(1, "Edge Cases"),
        raw(3, 1, 0x409, 2, b"\x00B\x00"),             # odd length
        win(2, "Semi Bold"),
        raw(3, 2, 0x409, 1, b"\x00S"),                 # unsupported encodings
        raw(0, 4, 0, 1, b"\x00U"),
        raw(2, 0, 0, 1, b"I"),
        raw(1, 1, 0, 1, b"J"),
        win(1, "Famille", 0x040C),                     # another language: not read
        win(3, "Unique ID"),                           # another name id: not read
        win(1, hangul43),                              # too long as UTF-8
    ]))
    # The longest names that still fit: 127 bytes of a Macintosh name and 127 bytes of UTF-8.
    f["bounds.ttf"] = font_bytes(renamed(LIB + "LiberationSans-Regular.ttf", [
        raw(1, 0, 0, 6, b"P" * 127),
        win(1, "가" * 42 + "A"),
    ]))
    # Encodings that decode: Unicode platform 0 and 3, Windows symbol (0) and UCS-4 (10);
    # a zero unit ends the name.
    f["encodings.ttf"] = font_bytes(renamed(LIB + "LiberationSans-Regular.ttf", [
        raw(0, 0, 0, 6, "Uni-Zero".encode("utf_16_be")),
        raw(0, 3, 0, 1, "Uni Three".encode("utf_16_be")),
        raw(3, 0, 0x409, 2, "Sym".encode("utf_16_be")),
        raw(3, 10, 0x409, 2, "Wide\0Cut".encode("utf_16_be")),
    ]))

    # A naming table larger than any read buffer: the names read first have their strings
    # at the far end of it, the last record's string at the near end.
    f["manynames.ttf"] = font_bytes(renamed(LIB + "LiberationSans-Regular.ttf",
                                            standard("Many Names", "Regular", "ManyNames-Regular") +
                                            [win(1, "Name %d" % i, 0x0407) for i in range(2000)] +
                                            [win(2, "Heavy")]))

    # Broken files.
    arial = f["arial.ttf"]
    f["cut5.ttf"] = arial[:5]
    f["cutdir.ttf"] = arial[:12 + 16 + 7]
    off = name_offset(arial)
    f["cutname.ttf"] = arial[:off + 6 + 5]
    # The first record read is the Macintosh family "Arial" at the start of the storage.
    storage = off + struct.unpack(">H", arial[off + 4:off + 6])[0]
    f["cutstring.ttf"] = arial[:storage + 3]
    f["true.ttf"] = b"true" + arial[4:]
    f["empty.ttf"] = b""
    noname = TTFont(io.BytesIO(arial))
    del noname["name"]
    f["noname.ttf"] = font_bytes(noname)
    # A directory entry with tag 0 ends the search for the naming table.
    zero = bytearray(arial)
    zero[12:16] = b"\0\0\0\0"
    f["zerotag.ttf"] = bytes(zero)
    f["plain.ttc"] = arial
    ttc = f["cjk3.TTC"]
    f["v3.ttc"] = ttc[:4] + struct.pack(">I", 0x00030000) + ttc[8:]
    f["v2.ttc"] = ttc[:4] + struct.pack(">I", 0x00020000) + ttc[8:]
    f["wrongtag.ttc"] = b"ttcx" + ttc[4:]
    f["huge.ttc"] = ttc[:8] + struct.pack(">I", 0x7FFFFFFF) + ttc[12:]
    # The second face's offset lies beyond the file: the first face stays.
    f["brokenface.ttc"] = ttc[:16] + struct.pack(">I", 0xFFFFFF00) + ttc[20:]
    f["notes.txt"] = b"not a font"
    f["arial.ttf.bak"] = arial
    return f


# ---------------------------------------------------------------------------------------
# The entries a folder must give.

FONT_EXTENSIONS = (b".ttf", b".otf", b".ttc")


def lower(name):
    return name.lower()  # bytes: ASCII letters only


def name_cmp_equal(a, b):
    """The list's name comparison, equality only."""
    if len(a) != len(b):
        shorter, longer = (a, b) if len(a) < len(b) else (b, a)
        rest = longer[len(shorter):]
        if rest[:1] == b"," or lower(rest) == b"-roman":
            return lower(a[:len(shorter)]) == lower(b[:len(shorter)])
    return lower(a) == lower(b)


class Undecodable(Exception):
    pass


def decode(platform, enc, data):
    def utf16(data):
        if len(data) % 2:
            raise Undecodable()
        units = data.decode("utf_16_be", errors="surrogatepass")
        units = units.split("\0")[0]
        out = units.encode("utf_16_be", errors="surrogatepass").decode("utf_16_be", errors="replace").encode("utf-8")
        if len(out) > 127:
            raise Undecodable()
        return out

    if platform == 0 and enc in (0, 3):
        return utf16(data)
    if platform == 1 and enc == 0:
        if len(data) + 1 > 128:
            raise Undecodable()
        return data.split(b"\0")[0]
    if platform == 3 and enc in (0, 1, 5, 10):
        return utf16(data)
    raise Undecodable()


def join(family, style):
    name = family
    if style and lower(style) != b"regular":
        name = (name + b"-" + style)[:127]
    return name.replace(b" ", b"")


class Broken(Exception):
    pass


def u16(data, at):
    if at + 2 > len(data):
        raise Broken()
    return struct.unpack(">H", data[at:at + 2])[0]


def u32(data, at):
    if at + 4 > len(data):
        raise Broken()
    return struct.unpack(">I", data[at:at + 4])[0]


def face_entries(path, data, offset, font):
    """The names of the face at offset (font: fontTools' reading of it), or Broken when
    reading the face must fail."""
    # The structure the list reads: offset table, table directory up to the naming table
    # (an entry with tag 0 ends it), the naming table's header, records and strings.
    if offset + 12 > len(data) or data[offset:offset + 4] not in (b"\0\1\0\0", b"OTTO"):
        raise Broken()
    name_at = None
    for i in range(u16(data, offset + 4)):
        entry = offset + 12 + 16 * i
        if entry + 16 > len(data):
            raise Broken()
        tag = data[entry:entry + 4]
        if tag == b"\0\0\0\0":
            break
        if tag == b"name":
            name_at = u32(data, entry + 8)
            break
    if name_at is None or name_at + 6 > len(data):
        raise Broken()
    count = u16(data, name_at + 2)
    storage = name_at + u16(data, name_at + 4)
    if name_at + 6 + 12 * count > len(data):
        raise Broken()
    records = font["name"].names
    if len(records) != count:
        raise Broken()

    ps = family = style = chinese = b""
    for i, rec in enumerate(records):
        chinese_family = rec.nameID == 1 and (rec.langID & 0x3FF) == 4
        if rec.langID not in (0, 0x409) and not chinese_family:
            continue
        if not chinese_family and rec.nameID not in (1, 2, 6):
            continue
        length = len(rec.string)
        if length == 0 or length >= 256:
            continue
        if storage + u16(data, name_at + 6 + 12 * i + 10) + length > len(data):
            raise Broken()
        try:
            text = decode(rec.platformID, rec.platEncID, rec.string)
        except Undecodable:
            continue
        if chinese_family:
            chinese = text
        elif rec.nameID == 1:
            family = text
        elif rec.nameID == 2:
            style = text
        else:
            ps = text
    name = os.path.basename(path)
    if ps == b"ArialMT" and (b"caps" in name or b"Caps" in name):
        raise Broken()
    out = []
    if ps:
        out.append(ps)
    joined = b""
    if family:
        joined = join(family, style)
        if not name_cmp_equal(joined, ps):
            out.append(joined)
    if chinese:
        cj = join(chinese, style)
        if not name_cmp_equal(cj, ps) and not name_cmp_equal(cj, joined):
            out.append(cj)
    return out


def file_entries(path):
    with open(path, "rb") as fh:
        data = fh.read()
    entries = []
    try:
        if lower(path).endswith(b".ttc"):
            if data[:4] != b"ttcf" or data[4:8] not in (b"\0\1\0\0", b"\0\2\0\0"):
                return entries
            count = u32(data, 8)
            if 12 + 4 * count > len(data):
                return entries
            for index in range(count):
                offset = u32(data, 12 + 4 * index)
                font = TTFont(io.BytesIO(data), fontNumber=index, lazy=True)
                entries += [(n, index) for n in face_entries(path, data, offset, font)]
        else:
            font = TTFont(io.BytesIO(data), lazy=True)
            entries += [(n, 0) for n in face_entries(path, data, 0, font)]
    except Exception:
        pass  # a broken face ends its file
    return entries


def expected(folders):
    entries = []
    for folder in folders:
        for name in sorted(os.listdir(os.fsencode(folder))):
            if not lower(name[-4:]) in FONT_EXTENSIONS:
                continue
            path = os.path.join(os.fsencode(folder), name)
            if not stat.S_ISREG(os.stat(path).st_mode):
                continue
            entries += [(n, i, path) for n, i in file_entries(path)]
    return sorted(entries, key=lambda e: lower(e[0]))


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "make":
        fixtures = make_fixtures()
        for name in sys.argv[3:] or sorted(fixtures):
            with open(os.path.join(sys.argv[2], name), "wb") as fh:
                fh.write(fixtures[name])
    elif len(sys.argv) >= 2 and sys.argv[1] == "expect":
        out = sys.stdout.buffer
        for name, index, path in expected(sys.argv[2:]):
            out.write(name + b"\t" + str(index).encode() + b"\t" + path + b"\n")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
