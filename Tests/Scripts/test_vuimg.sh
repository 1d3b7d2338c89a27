#!/usr/bin/env bash
# test_vuimg.sh BUILD_DIR - vuimg against ImageMagick and PIL over a matrix of image files.
#
# Every file is made at test time: by ImageMagick (/usr/bin/convert), by PIL (/usr/bin/python3),
# or by the small writers below for what neither writes (RLE4 and top-down BMPs, core and V4
# headers, TGA right-to-left rows, DDS cube maps and numeric formats, raw "BGRA"). Each file goes
# through `vuimg convert` and its RGBA is compared with `/usr/bin/convert FILE -depth 8 rgba:-`
# exactly, except for these documented cases:
#   - TGA: ImageMagick keeps bottom-up rows as they are and records the orientation, so its
#     reference is taken with -auto-orient (PIL agrees with that).
#   - BMP channels narrower than 8 bits: ImageMagick shifts 4- and 1-bit channels up without
#     scaling and rounds 5- and 6-bit ones; the library scales (v x 255 / max, truncated). The
#     reference is ImageMagick's value brought back to the channel's width and scaled that way.
#   - DXT: the reference is the block formulas coded below (exact); ImageMagick rounds the
#     endpoints and must be within 1, colour ignored where both say alpha 0.
#   - TIFF through libtiff's RGBA interface (separate planes, tiles) and associated alpha: the
#     un-premultiplied colour is within the rounding of c x 255 / a.
#   - Files of our own writers compare with the pixels they were written from.
set -euo pipefail

build=${1:?usage: test_vuimg.sh BUILD_DIR}
vuimg=$build/Tools/vuimg/vuimg
[[ -x $vuimg ]] || vuimg=$build/Tools/vuimg
for tool in "$vuimg" /usr/bin/convert /usr/bin/python3; do
    if [[ ! -x $tool ]]; then
        echo "test_vuimg: $tool is missing (scripts/deps.sh installs the oracles)" >&2
        exit 1
    fi
done
/usr/bin/python3 -c 'import PIL' || { echo "test_vuimg: PIL is missing (python3-pil)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

exec /usr/bin/python3 - "$vuimg" "$work" <<'PYTHON'
import os
import random
import struct
import subprocess
import sys

from PIL import Image

VUIMG, WORK = sys.argv[1], sys.argv[2]
CONVERT = '/usr/bin/convert'
failures = []
checked = 0


def run(args):
    return subprocess.run(args, check=True, capture_output=True).stdout


def path(name):
    return os.path.join(WORK, name)


def im(*args):
    run([CONVERT, *[str(a) for a in args]])


def im_rgba(file, *extra):
    return run([CONVERT, file, *extra, '-depth', '8', 'rgba:-'])


def read_pam(file):
    data = open(file, 'rb').read()
    end = data.index(b'ENDHDR\n') + 7
    fields = dict(line.split(' ', 1) for line in data[:end].decode().splitlines()[1:-1])
    assert fields['TUPLTYPE'] == 'RGB_ALPHA' and fields['DEPTH'] == '4' and fields['MAXVAL'] == '255'
    return int(fields['WIDTH']), int(fields['HEIGHT']), data[end:]


def vu_convert(file, *options):
    out = file + '.pam'
    result = subprocess.run([VUIMG, 'convert', file, out, *options], capture_output=True)
    if result.returncode != 0:
        return None, result
    return read_pam(out), result


def vu_info(file):
    result = subprocess.run([VUIMG, 'info', file], capture_output=True, text=True)
    return result.returncode, result.stdout.strip()


def fail(name, message):
    failures.append(f'{name}: {message}')


def first_difference(got, want, width):
    for i in range(min(len(got), len(want))):
        if got[i] != want[i]:
            p = i // 4
            return f'pixel ({p % width}, {p // width}) channel {"RGBA"[i % 4]}: {got[i]} != {want[i]}'
    return f'{len(got)} bytes != {len(want)} bytes'


# ---- Comparisons ----------------------------------------------------------------------------------

def same(got, want, width):
    return None if got == want else first_difference(got, want, width)


def within(tolerance, ignore_clear=False):
    def compare(got, want, width):
        if len(got) != len(want):
            return f'{len(got)} bytes != {len(want)} bytes'
        for p in range(0, len(got), 4):
            if ignore_clear and got[p + 3] == 0 and want[p + 3] == 0:
                continue
            for c in range(4):
                if abs(got[p + c] - want[p + c]) > tolerance:
                    return first_difference(got[p:p + 4], want[p:p + 4], 1) + f' at pixel ({p // 4 % width}, {p // 4 // width})'
        return None
    return compare


def unpremultiplied(got, want, width):
    # libtiff premultiplies 8-bit colour and the reader divides it back: the error is the
    # rounding of c x a / 255 seen through x 255 / a.
    if len(got) != len(want):
        return f'{len(got)} bytes != {len(want)} bytes'
    for p in range(0, len(got), 4):
        a = want[p + 3]
        if got[p + 3] != a:
            return f'alpha at pixel {p // 4}: {got[p + 3]} != {a}'
        if a == 0:
            continue
        tolerance = 255 // (2 * a) + 1
        for c in range(3):
            if abs(got[p + c] - want[p + c]) > tolerance:
                return f'pixel ({p // 4 % width}, {p // 4 // width}) channel {"RGB"[c]}: {got[p + c]} != {want[p + c]}'
    return None


def check(name, file, want, compare=same, options=(), info=None, size=None):
    global checked
    checked += 1
    if info is not None:
        status, text = vu_info(file)
        if status != 0 or not text.startswith(info):
            fail(name, f'info "{text}" does not start with "{info}"')
    result, process = vu_convert(file, *options)
    if result is None:
        fail(name, f'vuimg convert failed: {process.stderr.decode().strip()}')
        return
    width, height, got = result
    if size is not None and (width, height) != size:
        fail(name, f'size {width} x {height}, expected {size[0]} x {size[1]}')
        return
    message = compare(got, want, width)
    if message:
        fail(name, message)


def check_im(name, file, compare=same, options=(), info=None, reference_options=()):
    try:
        want = im_rgba(file, *reference_options)
    except subprocess.CalledProcessError as error:
        fail(name, 'ImageMagick cannot read it: ' + error.stderr.decode().strip())
        return
    check(name, file, want, compare, options, info)


def expect_failure(name, file, options=()):
    global checked
    checked += 1
    result = subprocess.run([VUIMG, 'convert', file, file + '.pam', *options], capture_output=True)
    if result.returncode != 1:
        fail(name, f'exit status {result.returncode}, expected 1')


# ---- Sources --------------------------------------------------------------------------------------

rng = random.Random(5)
W, H = 13, 7  # odd sides: padded rows, partial DXT blocks


def random_rgba(w, h, alpha=True):
    pixels = []
    for _ in range(w * h):
        a = rng.choice([0, 255, rng.randrange(256)]) if alpha else 255
        pixels.append((rng.randrange(256), rng.randrange(256), rng.randrange(256), a))
    return pixels


def smooth_rgb(w, h):
    return [(x * 255 // (w - 1), y * 255 // (h - 1), (x + y) * 255 // (w + h - 2), 255) for y in range(h) for x in range(w)]


def image_from(pixels, w, h, mode='RGBA'):
    image = Image.new('RGBA', (w, h))
    image.putdata(pixels)
    return image if mode == 'RGBA' else image.convert(mode)


def rgba_bytes(pixels):
    return bytes(c for p in pixels for c in p)


rgba = random_rgba(W, H)
opaque = [(r, g, b, 255) for r, g, b, _ in rgba]
image_from(rgba, W, H).save(path('rgba.png'))
image_from(opaque, W, H, 'RGB').save(path('rgb.png'))
image_from(opaque, W, H, 'L').save(path('grey.png'))
image_from(rgba, W, H, 'LA').save(path('greyalpha.png'))
palette_image = image_from(opaque, W, H, 'RGB').quantize(40)
palette_image.save(path('pal40.png'))
for colors in (2, 4, 16):
    image_from(opaque, W, H, 'RGB').quantize(colors).save(path(f'pal{colors}.png'))
smooth = smooth_rgb(40, 30)
image_from(smooth, 40, 30, 'RGB').save(path('smooth.png'))

# ---- BMP ----------------------------------------------------------------------------------------

def narrow_reference(file, widths):
    # ImageMagick's channel value brought back to the channel's width, then scaled as the
    # library does (v x 255 / max, truncated).
    data = bytearray(im_rgba(file))
    for i in range(len(data)):
        w = widths[i % 4]
        if 0 < w < 8:
            v = data[i] >> (8 - w)
            data[i] = v * 255 // ((1 << w) - 1)
        elif w == 0:
            data[i] = 255
    return bytes(data)


for header, prefix in (('BMP3:', 'v3'), ('BMP:', 'v5')):
    for colors in (2, 16, 40):
        source = path(f'pal{colors}.png')
        file = path(f'bmp_{prefix}_pal{colors}.bmp')
        im(source, '-type', 'Palette', header + file)
        check_im(f'BMP {prefix} palette {colors}', file, info=f'BMP {W} x {H} P8')
    file = path(f'bmp_{prefix}_24.bmp')
    im(path('rgb.png'), '-type', 'TrueColor', header + file)
    check_im(f'BMP {prefix} 24-bit', file, info=f'BMP {W} x {H} R8G8B8')
    file = path(f'bmp_{prefix}_rle8.bmp')
    im(path('pal40.png'), '-type', 'Palette', '-compress', 'RLE', header + file)
    check_im(f'BMP {prefix} RLE8', file, info=f'BMP {W} x {H} P8')
file = path('bmp_v5_32.bmp')
im(path('rgba.png'), '-type', 'TrueColorAlpha', 'BMP:' + file)
check_im('BMP v5 32-bit bit fields with alpha', file, info=f'BMP {W} x {H} A8R8G8B8')
file = path('bmp_pil_32.bmp')
image_from(rgba, W, H).save(file)
check_im('BMP 32-bit BI_RGB (PIL)', file, info=f'BMP {W} x {H} A8R8G8B8')
for subtype, widths, source, info in (('RGB565', (5, 6, 5, 0), 'rgb.png', 'R5G6B5'),
                                      ('RGB555', (5, 5, 5, 0), 'rgb.png', 'X1R5G5B5'),
                                      ('ARGB1555', (5, 5, 5, 1), 'rgba.png', 'A1R5G5B5'),
                                      ('ARGB4444', (4, 4, 4, 4), 'rgba.png', 'A4R4G4B4')):
    file = path(f'bmp_{subtype}.bmp')
    im(path(source), '-type', 'TrueColorAlpha' if widths[3] else 'TrueColor', '-define', f'bmp:subtype={subtype}',
       'BMP:' + file)
    check(f'BMP 16-bit {subtype}', file, narrow_reference(file, widths), info=f'BMP {W} x {H} {info}')


def bmp_file(width, height, bits, rows, compression=0, palette=None, masks=None, info_size=40, colors_used=0,
             top_down=False, core=False):
    # rows: the pixel data exactly as stored (already in file order and padded).
    data = bytes(rows)
    if core:
        info = struct.pack('<IHHHH', 12, width, height, 1, bits)
        # Core palettes have no count: 2^bits entries.
        entries = b''.join(bytes((b, g, r)) for r, g, b in (palette or [])).ljust(3 << bits, b'\0')
    else:
        info = struct.pack('<IiiHHIIiiII', info_size, width, -height if top_down else height, 1, bits,
                           compression, len(data), 2835, 2835, colors_used, 0)
        if masks is not None:
            info += struct.pack('<IIII', *masks) if info_size >= 56 else struct.pack('<III', *masks[:3])
        info = info.ljust(info_size if info_size > 40 else len(info), b'\0')
        entries = b''.join(bytes((b, g, r, 0)) for r, g, b in (palette or []))
    offset = 14 + len(info) + len(entries)
    return b'BM' + struct.pack('<IHHI', offset + len(data), 0, 0, offset) + info + entries + data


def pad4(row):
    return bytes(row) + b'\0' * (-len(row) % 4)


def bgr_rows(pixels, width, height, bytes_per_pixel, top_down=False):
    rows = []
    order = range(height) if top_down else range(height - 1, -1, -1)
    for y in order:
        row = []
        for r, g, b, a in pixels[y * width:(y + 1) * width]:
            row += [b, g, r, a][:bytes_per_pixel]
        rows.append(pad4(row))
    return b''.join(rows)


def write(name, data):
    file = path(name)
    open(file, 'wb').write(data)
    return file


# Top-down 24-bit, and a bottom-up one of width 3 (rows of 12 bytes).
file = write('bmp_topdown.bmp', bmp_file(W, H, 24, bgr_rows(opaque, W, H, 3, True), top_down=True))
check('BMP top-down 24-bit', file, rgba_bytes(opaque), info=f'BMP {W} x {H} R8G8B8')
narrow = opaque[:3 * 4]
file = write('bmp_w3.bmp', bmp_file(3, 4, 24, bgr_rows(narrow, 3, 4, 3)))
check('BMP bottom-up width 3', file, rgba_bytes(narrow))

# 32-bit BI_RGB whose fourth bytes are all 0: alpha 0, or opaque with --bmp32-check.
clear = [(r, g, b, 0) for r, g, b, _ in opaque]
file = write('bmp_32_zero.bmp', bmp_file(W, H, 32, bgr_rows(clear, W, H, 4)))
check('BMP 32-bit zero alpha', file, rgba_bytes(clear))
check('BMP 32-bit zero alpha, --bmp32-check', file, rgba_bytes(opaque), options=['--bmp32-check'])

# A V4 header with masks in A8B8G8R8 order, and a 56-byte header with a 16-bit alpha mask.
def packed_pixels(pixels, width, height, bits, masks):
    rows = []
    for y in range(height - 1, -1, -1):
        row = b''
        for p in pixels[y * width:(y + 1) * width]:
            value = 0
            for channel, mask in zip(p, masks):
                if mask:
                    shift = (mask & -mask).bit_length() - 1
                    value |= (channel >> (8 - bin(mask).count('1'))) << shift
            row += value.to_bytes(bits // 8, 'little')
        rows.append(pad4(row))
    return b''.join(rows)


masks = (0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000)
file = write('bmp_v4_abgr.bmp', bmp_file(W, H, 32, packed_pixels(rgba, W, H, 32, masks), 3, masks=masks,
                                         info_size=108))
check('BMP V4 A8B8G8R8 masks', file, rgba_bytes(rgba), info=f'BMP {W} x {H} A8B8G8R8')
check_im('BMP V4 A8B8G8R8 masks (ImageMagick)', file)
masks = (0x0F00, 0x00F0, 0x000F, 0xF000)
quantised = [tuple((c >> 4) * 17 for c in p) for p in rgba]
file = write('bmp_v56_4444.bmp', bmp_file(W, H, 16, packed_pixels(rgba, W, H, 16, masks), 3, masks=masks,
                                          info_size=56))
check('BMP 56-byte header A4R4G4B4', file, rgba_bytes(quantised), info=f'BMP {W} x {H} A4R4G4B4')

# Core (12-byte) headers with 3-byte palette entries.
pal16 = Image.open(path('pal16.png'))
indices = list(pal16.getdata())
colors = [tuple(pal16.getpalette()[i * 3:i * 3 + 3]) for i in range(16)]
index_rows = b''.join(pad4(indices[y * W:(y + 1) * W]) for y in range(H - 1, -1, -1))
file = write('bmp_core_8.bmp', bmp_file(W, H, 8, index_rows, palette=colors, core=True))
want = rgba_bytes([colors[i] + (255,) for i in indices])
check('BMP core header 8-bit', file, want, info=f'BMP {W} x {H} P8')
check_im('BMP core header 8-bit (ImageMagick)', file)

# biClrUsed: 16 entries of an 8-bit image, the pixel data right after them.
file = write('bmp_clrused.bmp', bmp_file(W, H, 8, index_rows, palette=colors, colors_used=16))
check('BMP biClrUsed 16', file, want)

# 2- and 4-bit packed rows.
pal4 = Image.open(path('pal4.png'))
idx4 = list(pal4.getdata())
colors4 = [tuple(pal4.getpalette()[i * 3:i * 3 + 3]) for i in range(4)]
def packed_index_rows(indices, width, height, bits):
    rows = []
    for y in range(height - 1, -1, -1):
        value, count, row = 0, 0, []
        for i in indices[y * width:(y + 1) * width]:
            value = value << bits | i
            count += bits
            if count == 8:
                row.append(value)
                value, count = 0, 0
        if count:
            row.append(value << (8 - count))
        rows.append(pad4(row))
    return b''.join(rows)
file = write('bmp_2bit.bmp', bmp_file(W, H, 2, packed_index_rows(idx4, W, H, 2), palette=colors4))
check('BMP 2-bit', file, rgba_bytes([colors4[i] + (255,) for i in idx4]))
file = write('bmp_4bit_own.bmp', bmp_file(W, H, 4, packed_index_rows(indices, W, H, 4), palette=colors))
check('BMP 4-bit', file, want)

# RLE4 and RLE8 of our own: runs, odd literals (padded), a delta and early line ends. Skipped
# pixels are index 0.
def rle_stream(rows, rle4):
    # rows: bottom-up lists of indices, None for pixels left out by a delta.
    out = bytearray()
    for y, row in enumerate(rows):
        x = 0
        while x < len(row):
            if row[x] is None:
                skip = 0
                while x + skip < len(row) and row[x + skip] is None:
                    skip += 1
                if x + skip == len(row):
                    break
                out += bytes((0, 2, skip, 0))
                x += skip
                continue
            run = 1
            while x + run < len(row) and row[x + run] is not None and row[x + run] == row[x] and run < 255:
                run += 1
            if run >= 3 or x + run == len(row):
                value = row[x] << 4 | row[x] if rle4 else row[x]
                out += bytes((run, value))
                x += run
                continue
            literal = []
            while x < len(row) and row[x] is not None and len(literal) < 255:
                literal.append(row[x])
                x += 1
            if len(literal) < 3:
                for value in literal:
                    out += bytes((1, value << 4 if rle4 else value))
                continue
            if rle4:
                data = bytes((literal[i] << 4 | (literal[i + 1] if i + 1 < len(literal) else 0))
                             for i in range(0, len(literal), 2))
            else:
                data = bytes(literal)
            out += bytes((0, len(literal))) + data + (b'\0' if len(data) % 2 else b'')
        out += bytes((0, 0)) if y + 1 < len(rows) else b''
    return bytes(out + bytes((0, 1)))


for rle4, bits in ((True, 4), (False, 8)):
    rows = []
    for y in range(H - 1, -1, -1):
        row = list(indices[y * W:(y + 1) * W])
        if y == 2:
            row[4:8] = [None] * 4    # a delta inside the row
        if y == 5:
            row[9:] = [None] * (W - 9)  # the line ends early
        rows.append(row)
    expected = []
    for y in range(H):
        for x in range(W):
            value = rows[H - 1 - y][x]
            expected.append(colors[value if value is not None else 0] + (255,))
    name = 'rle4' if rle4 else 'rle8'
    file = write(f'bmp_{name}_own.bmp', bmp_file(W, H, bits, rle_stream(rows, rle4), 2 if rle4 else 1,
                                                 palette=colors, colors_used=16))
    check(f'BMP {name.upper()} with delta', file, rgba_bytes(expected), info=f'BMP {W} x {H} P8')
    check_im(f'BMP {name.upper()} with delta (ImageMagick)', file)

# Damaged BMPs decline.
good = open(path('bmp_v3_24.bmp'), 'rb').read()
expect_failure('BMP data cut short', write('bmp_short.bmp', good[:-10]))
expect_failure('BMP header size 99', write('bmp_bad_size.bmp', good[:14] + struct.pack('<I', 99) + good[18:]))
bad_masks = bmp_file(W, H, 16, packed_pixels(rgba, W, H, 16, (0x0F00, 0x00F0, 0x000F, 0xF000)), 3,
                     masks=(0x0F0F, 0x00F0, 0x000F, 0), info_size=56)
expect_failure('BMP non-contiguous mask', write('bmp_bad_mask.bmp', bad_masks))

# ---- TGA ----------------------------------------------------------------------------------------

for compress, label in (('None', 'plain'), ('RLE', 'RLE')):
    for source, kind, info in (('rgb.png', 'TrueColor', 'R8G8B8'), ('rgba.png', 'TrueColorAlpha', 'A8R8G8B8'),
                               ('pal40.png', 'Palette', 'R8G8B8')):
        file = path(f'tga_{label}_{kind}.tga')
        im(path(source), '-type', kind, '-compress', compress, file)
        check_im(f'TGA {label} {kind} (ImageMagick, no footer)', file, info=f'TGA {W} x {H} {info}',
                 reference_options=['-auto-orient'])
    file = path(f'tga_{label}_16.tga')
    im(path('rgb.png'), '-type', 'TrueColor', '-depth', '5', '-compress', compress, file)
    check_im(f'TGA {label} 16-bit', file, info=f'TGA {W} x {H} X1R5G5B5', reference_options=['-auto-orient'])
    file = path(f'tga_{label}_topleft.tga')
    im(path('rgba.png'), '-orient', 'TopLeft', '-compress', compress, file)
    check_im(f'TGA {label} top-left rows', file, reference_options=['-auto-orient'])
for mode, source in (('RGBA', rgba), ('RGB', opaque), ('P', None)):
    for compression in (None, 'tga_rle'):
        image = palette_image if mode == 'P' else image_from(source, W, H, mode)
        file = path(f'tga_pil_{mode}_{compression}.tga')
        image.save(file, compression=compression) if compression else image.save(file)
        want = rgba_bytes(list(image.convert('RGBA').getdata()))
        check(f'TGA {mode} {compression or "plain"} (PIL, footer)', file, want)
        check_im(f'TGA {mode} {compression or "plain"} (PIL, ImageMagick)', file, reference_options=['-auto-orient'])

# Right-to-left columns (descriptor bit 4), bottom-up.
def tga_file(width, height, bits, pixels, descriptor):
    header = struct.pack('<BBBHHBHHHHBB', 0, 0, 2, 0, 0, 0, 0, 0, width, height, bits, descriptor)
    data = b''
    rows = range(height) if descriptor & 0x20 else range(height - 1, -1, -1)
    for y in rows:
        row = pixels[y * width:(y + 1) * width]
        if descriptor & 0x10:
            row = row[::-1]
        data += b''.join(bytes((b, g, r, a)[:bits // 8]) for r, g, b, a in row)
    return header + data


file = write('tga_right_to_left.tga', tga_file(W, H, 32, rgba, 0x18))
check('TGA right-to-left columns', file, rgba_bytes(rgba))
data = bytearray(tga_file(W, H, 32, rgba, 0x28))
data[8] = 1  # x origin 1
expect_failure('TGA x origin 1', write('tga_origin.tga', bytes(data)))

# ---- PNG ----------------------------------------------------------------------------------------

for depth in (1, 2, 4, 8, 16):
    file = path(f'png_grey{depth}.png')
    im(path('grey.png'), '-define', f'png:bit-depth={depth}', '-define', 'png:color-type=0', file)
    check_im(f'PNG grey {depth}-bit', file, info=f'PNG {W} x {H} P8')
for depth in (8, 16):
    for kind, source, info in (('4', 'greyalpha.png', 'A8R8G8B8'), ('2', 'rgb.png', 'R8G8B8'),
                               ('6', 'rgba.png', 'A8R8G8B8')):
        file = path(f'png_type{kind}_{depth}.png')
        im(path(source), '-define', f'png:bit-depth={depth}', '-define', f'png:color-type={kind}', file)
        check_im(f'PNG colour type {kind} {depth}-bit', file, info=f'PNG {W} x {H} {info}')
for colors, bits in ((2, 1), (4, 2), (16, 4), (40, 8)):
    file = path(f'png_pal{bits}.png')
    Image.open(path(f'pal{colors}.png')).save(file, bits=bits)
    check_im(f'PNG palette {bits}-bit', file, info=f'PNG {W} x {H} P8')
# tRNS: palette entries, a grey value and an RGB colour.
file = path('png_pal_trns.png')
palette_image.save(file, transparency=bytes([0, 128, 255, 7]))
check_im('PNG palette tRNS', file, info=f'PNG {W} x {H} P8A')
grey = Image.open(path('grey.png'))
file = path('png_grey_trns.png')
grey.save(file, transparency=grey.getpixel((3, 2)))
check_im('PNG grey tRNS', file, info=f'PNG {W} x {H} A8R8G8B8')
for depth in (8, 16):
    file = path(f'png_grey{depth}_trns_im.png')
    im(file.replace(f'_grey{depth}_trns_im', '_grey_trns'), '-define', f'png:bit-depth={depth}', file)
    check_im(f'PNG grey tRNS {depth}-bit (ImageMagick)', file)
file = path('png_rgb_trns.png')
image_from(opaque, W, H, 'RGB').save(file, transparency=opaque[5][:3])
check_im('PNG RGB tRNS', file, info=f'PNG {W} x {H} A8R8G8B8')
file = path('png_rgb16_trns.png')
im(path('png_rgb_trns.png'), '-define', 'png:bit-depth=16', file)
check_im('PNG RGB tRNS 16-bit', file)
for source in ('rgba.png', 'pal40.png', 'grey.png'):
    file = path(f'png_interlaced_{source}')
    im(path(source), '-interlace', 'PNG', file)
    check_im(f'PNG interlaced {source}', file)
# 16-bit samples from other than 8-bit data keep their high byte; ImageMagick rounds.
file = path('png_rgb16_fine.png')
im('-size', '37x5', 'gradient:#000000-#FF7F3F', '-depth', '16', 'PNG48:' + file)
check_im('PNG 16-bit gradient', file, within(1))
check_im('PNG mirrored', path('rgba.png'), options=['--mirror'], reference_options=['-flop'])
premultiplied = rgba_bytes([(r * a // 255, g * a // 255, b * a // 255, a) for r, g, b, a in rgba])
check('PNG premultiplied', path('rgba.png'), premultiplied, options=['--premultiply'])

# ---- JPEG ---------------------------------------------------------------------------------------

for label, options, info in (('baseline', [], 'R8G8B8'), ('progressive', ['-interlace', 'JPEG'], 'R8G8B8'),
                             ('grey', ['-colorspace', 'Gray'], 'P8'), ('444', ['-sampling-factor', '1x1'], 'R8G8B8')):
    file = path(f'jpeg_{label}.jpg')
    im(path('smooth.png'), *options, '-quality', '90', file)
    check_im(f'JPEG {label}', file, info=f'JPEG 40 x 30 {info}')


def cmyk_reference(file):
    # ImageMagick's CMYK samples are the file's inverted ones: the file's bytes are 255 - v.
    # B = Y x K / 255 and so on, truncated.
    samples = run([CONVERT, file, '-depth', '8', 'cmyk:-'])
    out = bytearray()
    for i in range(0, len(samples), 4):
        c, m, y, k = (255 - v for v in samples[i:i + 4])
        out += bytes((c * k // 255, m * k // 255, y * k // 255, 255))
    return bytes(out)


# ImageMagick rounds the CMYK product where the library truncates: exact against the formula on
# the decoded samples, within 1 of ImageMagick.
file = path('jpeg_cmyk.jpg')
im(path('smooth.png'), '-colorspace', 'CMYK', '-quality', '90', file)
check('JPEG CMYK', file, cmyk_reference(file), info='JPEG 40 x 30 R8G8B8')
check_im('JPEG CMYK (ImageMagick within 1)', file, within(1))
file = path('jpeg_pil_cmyk.jpg')
image_from(smooth, 40, 30, 'CMYK').save(file, quality=90)
check('JPEG CMYK (PIL)', file, cmyk_reference(file))
check_im('JPEG CMYK (PIL, ImageMagick within 1)', file, within(1))
file = path('jpeg_noise.jpg')
image_from(rgba, W, H, 'RGB').save(file, quality=75)
check_im('JPEG odd size (PIL)', file)

# ---- TIFF ---------------------------------------------------------------------------------------

for source, label in (('rgb.png', 'RGB'), ('rgba.png', 'RGBA'), ('grey.png', 'grey'), ('greyalpha.png', 'grey+alpha')):
    for compress in ('None', 'LZW', 'Zip'):
        file = path(f'tiff_{label}_{compress}.tif')
        im(path(source), '-compress', compress, file)
        check_im(f'TIFF {label} {compress}', file, info=f'TIFF {W} x {H}')
    file = path(f'tiff_{label}_16.tif')
    im(path(source), '-depth', '16', '-compress', 'LZW', file)
    check_im(f'TIFF {label} 16-bit', file)
    file = path(f'tiff_{label}_strips.tif')
    im(path(source), '-define', 'tiff:rows-per-strip=3', '-compress', 'LZW', file)
    check_im(f'TIFF {label} strips of 3 rows', file)
file = path('tiff_msb16.tif')
im(path('rgba.png'), '-endian', 'MSB', '-depth', '16', file)
check_im('TIFF big-endian 16-bit', file)
file = path('tiff_palette.tif')
im(path('pal40.png'), '-type', 'Palette', file)
check_im('TIFF palette (RGBA interface)', file, info=f'TIFF {W} x {H} A8R8G8B8')
for label, options in (('separate planes', ['-interlace', 'Plane']),
                       ('tiles', ['-define', 'tiff:tile-geometry=16x16']),
                       ('associated alpha', ['-define', 'tiff:alpha=associated'])):
    file = path(f'tiff_{label.replace(" ", "_")}.tif')
    im(path('rgba.png'), *options, file)
    check(f'TIFF RGBA {label}', file, rgba_bytes(rgba), unpremultiplied)
file = path('tiff_rgb_planes.tif')
im(path('rgb.png'), '-interlace', 'Plane', file)
check_im('TIFF RGB separate planes', file)

# ---- DDS ----------------------------------------------------------------------------------------

def expand565(c):
    return ((c >> 11) * 255 // 31, (c >> 5 & 63) * 255 // 63, (c & 31) * 255 // 31)


def decode_block(kind, block):
    # The block formulas: 5/6-bit endpoints x 255 / max, mixes by integer division.
    color = block[8:] if kind != 1 else block
    c0, c1, bits = struct.unpack('<HHI', color[:8])
    e0, e1 = expand565(c0), expand565(c1)
    if kind != 1 or c0 > c1:
        table = [e0 + (255,), e1 + (255,), tuple((2 * a + b) // 3 for a, b in zip(e0, e1)) + (255,),
                 tuple((a + 2 * b) // 3 for a, b in zip(e0, e1)) + (255,)]
    else:
        mean = tuple((a + b) // 2 for a, b in zip(e0, e1))
        table = [e0 + (255,), e1 + (255,), mean + (255,), mean + (0,)]
    texels = [list(table[bits >> (2 * i) & 3]) for i in range(16)]
    if kind == 3:
        for i in range(16):
            texels[i][3] = (block[i // 2] >> (4 * (i & 1)) & 15) * 17
    elif kind == 5:
        a0, a1 = block[0], block[1]
        if a1 < a0:
            alphas = [a0, a1] + [((7 - i) * a0 + i * a1) // 7 for i in range(1, 7)]
        else:
            alphas = [a0, a1] + [((5 - i) * a0 + i * a1) // 5 for i in range(1, 5)] + [0, 255]
        index_bits = int.from_bytes(block[2:8], 'little')
        for i in range(16):
            texels[i][3] = alphas[index_bits >> (3 * i) & 7]
    return texels


def decode_dxt(kind, data, width, height):
    block_bytes = 8 if kind == 1 else 16
    out = [None] * (width * height)
    pos = 0
    for by in range(0, height, 4):
        for bx in range(0, width, 4):
            texels = decode_block(kind, data[pos:pos + block_bytes])
            pos += block_bytes
            for y in range(4):
                for x in range(4):
                    if bx + x < width and by + y < height:
                        out[(by + y) * width + bx + x] = tuple(texels[y * 4 + x])
    return rgba_bytes(out), pos


def dds_payload(file):
    data = open(file, 'rb').read()
    return data[128:]


# ImageMagick makes mip maps of power-of-two images only, and writes no DXT3.
image_from(random_rgba(16, 8), 16, 8).save(path('rgba16x8.png'))
image_from(random_rgba(16, 8, False), 16, 8, 'RGB').save(path('rgb16x8.png'))
for kind in (1, 5):
    for mips in (0, 3):
        file = path(f'dds_dxt{kind}_{mips}.dds')
        source, width, height = ('rgb' if kind == 1 else 'rgba') + ('16x8.png' if mips else '.png'), *((16, 8) if mips else (W, H))
        im(path(source), '-define', f'dds:compression=dxt{kind}', '-define', f'dds:mipmaps={mips}', file)
        want, _ = decode_dxt(kind, dds_payload(file), width, height)
        info = f'DDS {width} x {height} DXT{kind}' + (f' mips {mips + 1}' if mips else '')
        check(f'DDS DXT{kind} mips {mips}', file, want, info=info)
        check_im(f'DDS DXT{kind} mips {mips} (ImageMagick within 1)', file, within(1, ignore_clear=True))
for mips in (0, 2):
    for source in ('rgb', 'rgba'):
        file = path(f'dds_none_{source}_{mips}.dds')
        im(path(source + ('16x8.png' if mips else '.png')), '-define', 'dds:compression=none', '-define',
           f'dds:mipmaps={mips}', file)
        check_im(f'DDS uncompressed {source} mips {mips}', file, info='DDS' + (f' 16 x 8 ' if mips else f' {W} x {H} '))


def dds_header(width, height, flags_pf, fourcc=0, bits=0, masks=(0, 0, 0, 0), mips=0, cube=False, pitch=0):
    flags = 0x1007 | (0x20000 if mips else 0) | (0x8 if pitch else 0)
    caps = 0x1000 | (0x400008 if mips else 0) | (0x8 if cube else 0)
    caps2 = 0xFE00 if cube else 0
    pf = struct.pack('<IIIIIIII', 32, flags_pf, fourcc, bits, *masks)
    header = struct.pack('<IIIIIII', 124, flags, height, width, pitch, 0, mips) + b'\0' * 44 + pf
    header += struct.pack('<IIIII', caps, caps2, 0, 0, 0)
    return b'DDS ' + header


def level_sides(width, height, level):
    return max(1, width >> level), max(1, height >> level)


# Cube maps: each face followed by its own mip chain; sides that are not multiples of 4 count
# whole blocks at every level.
for kind, width, height, mips in ((1, 8, 8, 4), (5, 6, 6, 3), (3, 13, 7, 4)):
    block_bytes = 8 if kind == 1 else 16
    payload = b''
    for face in range(6):
        for level in range(mips):
            w, h = level_sides(width, height, level)
            blocks = ((w + 3) // 4) * ((h + 3) // 4)
            payload += bytes(rng.randrange(256) for _ in range(blocks * block_bytes))
    fourcc = struct.unpack('<I', f'DXT{kind}'.encode())[0]
    file = write(f'dds_cube_dxt{kind}.dds', dds_header(width, height, 4, fourcc, mips=mips, cube=True) + payload)
    want, _ = decode_dxt(kind, payload, width, height)
    check(f'DDS cube map DXT{kind} {width} x {height} mips {mips}', file, want,
          info=f'DDS {width} x {height} DXT{kind} mips {mips} cube')
    if kind == 3:
        # The first face alone, as a flat DXT3 file, for ImageMagick.
        flat_want, used = decode_dxt(3, payload, width, height)
        flat = write('dds_flat_dxt3.dds', dds_header(width, height, 4, fourcc) + payload[:used])
        check('DDS DXT3', flat, flat_want, info=f'DDS {width} x {height} DXT3')
        check_im('DDS DXT3 (ImageMagick within 1)', flat, within(1))
    expect_failure(f'DDS cube map DXT{kind} cut short', write(f'dds_cube_short{kind}.dds',
                                                              dds_header(width, height, 4, fourcc, mips=mips,
                                                                         cube=True) + payload[:-1]))
payload = b''
faces = []
for face in range(6):
    for level in range(2):
        w, h = level_sides(5, 3, level)
        pixels = random_rgba(w, h)
        if level == 0:
            faces.append(pixels)
        payload += b''.join(bytes((b, g, r, a)) for r, g, b, a in pixels)
masks = (0xFF0000, 0xFF00, 0xFF, 0xFF000000)
file = write('dds_cube_argb.dds', dds_header(5, 3, 0x41, bits=32, masks=masks, mips=2, cube=True) + payload)
check('DDS cube map A8R8G8B8 with mips', file, rgba_bytes(faces[0]), info='DDS 5 x 3 A8R8G8B8 mips 2 cube')

# Numeric format codes.
def half(value):
    return struct.unpack('<H', struct.pack('<e', value))[0]


source = random_rgba(5, 3)
cases = [
    (21, lambda p: bytes((p[2], p[1], p[0], p[3])), lambda p: p),
    (32, lambda p: bytes(p), lambda p: p),
    (23, lambda p: struct.pack('<H', (p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3),
     lambda p: ((p[0] >> 3) * 255 // 31, (p[1] >> 2) * 255 // 63, (p[2] >> 3) * 255 // 31, 255)),
    (36, lambda p: struct.pack('<HHHH', *(c * 256 + 100 for c in p[:3]), p[3] * 257), lambda p: p),
    (116, lambda p: struct.pack('<ffff', *(c / 255 for c in p)), None),
    (113, lambda p: struct.pack('<HHHH', *(half(c / 255) for c in p)), None),
]
for code, encode, expected in cases:
    payload = b''.join(encode(p) for p in source)
    file = write(f'dds_code{code}.dds', dds_header(5, 3, 4, code) + payload)
    if expected is None:
        # Floats back to bytes: x 255 truncated (1.0 gives 255).
        if code == 116:
            values = [struct.unpack('<ffff', encode(p)) for p in source]
        else:
            values = [tuple(struct.unpack('<e', struct.pack('<H', h))[0] for h in struct.unpack('<HHHH', encode(p)))
                      for p in source]
        want = rgba_bytes([tuple(255 if v > 1.0 else int(v * 255) if v > 0 else 0 for v in p) for p in values])
        check(f'DDS format code {code}', file, want, within(1))
    else:
        check(f'DDS format code {code}', file, rgba_bytes([expected(p) for p in source]))
expect_failure('DDS header size 100', write('dds_bad_header.dds', b'DDS ' + struct.pack('<I', 100) +
                                            dds_header(5, 3, 4, 21)[8:] + bytes(60)))

# ---- BGRA ---------------------------------------------------------------------------------------

for depth, word in ((8, 0x08080808), (16, 0x10101010)):
    if depth == 8:
        data = b''.join(bytes((b, g, r, a)) for r, g, b, a in rgba)
    else:
        data = b''.join(struct.pack('<HHHH', b * 256 + 17, g * 256 + 200, r * 256, a * 256 + 255) for r, g, b, a in rgba)
    file = write(f'bgra{depth}.bgra', b'BGRA' + struct.pack('<III', word, W, H) + data)
    check(f'BGRA {depth}-bit', file, rgba_bytes(rgba), info=f'BGRA {W} x {H} A8R8G8B8')

# ---- Alpha companions ---------------------------------------------------------------------------

folder = path('v1.2')
os.makedirs(folder)
alpha_values = [rng.randrange(256) for _ in range(W * H)]
image_from(opaque, W, H, 'RGB').save(os.path.join(folder, 'chara.png'))
companion = Image.new('L', (W, H))
companion.putdata(alpha_values)
companion.save(os.path.join(folder, 'chara_a.png'))
want = rgba_bytes([(r, g, b, a) for (r, g, b, _), a in zip(opaque, alpha_values)])
check('alpha companion in a folder with a dot', os.path.join(folder, 'chara.png'), want)
image_from(opaque, W, H, 'RGB').save(os.path.join(folder, 'plain.bmp'))
check('no alpha companion', os.path.join(folder, 'plain.bmp'), rgba_bytes(opaque))
companion.save(path('explicit_mask.png'))
check('alpha file given', os.path.join(folder, 'plain.bmp'), want, options=['--alpha', path('explicit_mask.png')])
image_from(opaque, W, H, 'RGB').save(os.path.join(folder, 'wrong.png'))
Image.new('L', (W + 1, H)).save(os.path.join(folder, 'wrong_a.png'))
check('alpha companion of another size is refused', os.path.join(folder, 'wrong.png'), rgba_bytes(opaque))
mirrored = [p for y in range(H) for p in reversed(list(zip(opaque, alpha_values))[y * W:(y + 1) * W])]
check('alpha companion mirrored', os.path.join(folder, 'chara.png'),
      rgba_bytes([(r, g, b, a) for (r, g, b, _), a in mirrored]), options=['--mirror'])

# ---- Not images ---------------------------------------------------------------------------------

expect_failure('empty file', write('empty.png', b''))
expect_failure('text file', write('text.txt', b'this is not an image\n' * 4))

for line in failures:
    print('FAIL', line)
print(f'test_vuimg: {checked - len(failures)} of {checked} checks passed')
sys.exit(1 if failures else 0)
PYTHON
