"""The files and paths the program is given in the command-line tables
(cli_test, hostile_test), with the whole output each must give, for the runs that get no
X display: a file that loads ends in the no-window error right after its
counter line. Memcheck runs them again, and the fuzzer starts from them."""

import os
import struct

from .bitmaps import (BGRX_MASKS, BI_ALPHABITFIELDS, BI_BITFIELDS, BI_RLE8, NOT_A_BITMAP, make_bmp, make_os2_bmp,
                      patched)
from .texts import (IMAGE_TOO_LARGE, NOT_32_BIT, NOT_BITMAP, OPEN_FAILED, PATH_TOO_LONG, PIXEL_OFFSET_INVALID,
                    PIXELS_OUTSIDE_FILE, READ_FAILED, SIZE_NOT_POSITIVE, WIDTH_NOT_MULTIPLE_OF_4, refused, unshown_run)

__all__ = ["FILE_CASES", "HOSTILE_CASES", "PIPE_CASES", "PIPE_NEAR_4_GIB", "PATH_CASES", "loader_inputs"]

# Each table's rows: name, file contents, expected standard output, expected
# standard error, status.

# Files that a well-meaning writer may make, and the boundaries of each check.
FILE_CASES = [
    ("short file", b"BM\x36\x00\x00", *refused(READ_FAILED, "f.bmp")),
    ("empty file", b"", *refused(READ_FAILED, "f.bmp")),
    ("text file, not BM", NOT_A_BITMAP, *refused(NOT_BITMAP, "f.bmp")),
    ("BA signature", make_bmp(8, 2, signature=b"BA"), *refused(NOT_BITMAP, "f.bmp")),
    ("bfSize 14", make_bmp(8, 2, bfsize=14), *refused(READ_FAILED, "f.bmp")),
    ("bfSize below 14", make_bmp(8, 2, bfsize=13), *refused(READ_FAILED, "f.bmp")),
    ("bfSize below the info header", make_bmp(8, 2, bfsize=40), *refused(READ_FAILED, "f.bmp")),
    ("bfSize larger than the file", make_bmp(8, 2, bfsize=54 + 64 + 100), *refused(READ_FAILED, "f.bmp")),
    ("bfSize near 4 GiB", make_bmp(8, 2, bfsize=0xFFFFFFF0), *refused(READ_FAILED, "f.bmp")),
    ("24-bit", make_bmp(8, 2, bits=24), *refused(NOT_32_BIT, "f.bmp")),
    ("24-bit, odd width", make_bmp(5, 2, bits=24), *refused(NOT_32_BIT, "f.bmp")),
    ("8-bit, odd width", make_bmp(7, 3, bits=8), *refused(NOT_32_BIT, "f.bmp")),
    # Its pixel bytes 2 and 3 lie where a 40-byte header has its bit count: 32.
    ("OS/2 12-byte header, 24-bit", make_os2_bmp(32, 16, pixels=b"\x00\x00\x20\x00" + bytes(1532)),
     *refused(NOT_32_BIT, "f.bmp")),
    ("OS/2 header size on a 32-bit 40-byte header", make_bmp(8, 2, info_size=12), *refused(NOT_32_BIT, "f.bmp")),
    ("width 6", make_bmp(6, 2), *refused(WIDTH_NOT_MULTIPLE_OF_4, "f.bmp")),
    ("width -6", make_bmp(-6, 2), *refused(WIDTH_NOT_MULTIPLE_OF_4, "f.bmp")),
    ("width 8", make_bmp(8, 2), *unshown_run("f.bmp", 8, 2)),
    ("width 4, one step", make_bmp(4, 1), *unshown_run("f.bmp", 4, 1)),
    ("top-down height", make_bmp(8, -2), *refused(SIZE_NOT_POSITIVE, "f.bmp")),
    ("width -8", make_bmp(-8, 2), *refused(SIZE_NOT_POSITIVE, "f.bmp")),
    ("width 0", make_bmp(0, 2), *refused(SIZE_NOT_POSITIVE, "f.bmp")),
    ("height 0", make_bmp(8, 0), *refused(SIZE_NOT_POSITIVE, "f.bmp")),
    ("most negative height", make_bmp(8, -2**31, pixels=bytes(64)), *refused(SIZE_NOT_POSITIVE, "f.bmp")),
    ("byte size wraps in 32 bits", make_bmp(65536, 16384, pixels=bytes(64)), *refused(IMAGE_TOO_LARGE, "f.bmp")),
    ("extra bytes after bfSize", make_bmp(8, 2, extra=b"\xff" * 100), *unshown_run("f.bmp", 8, 2)),
    ("bfOffBits beyond 54", make_bmp(8, 2, offbits=54 + 84, info_size=124), *unshown_run("f.bmp", 8, 2)),
    ("bfOffBits 0", make_bmp(8, 2, offbits=0), *refused(PIXEL_OFFSET_INVALID, "f.bmp")),
    ("bfOffBits inside the info header", make_bmp(8, 2, offbits=40), *refused(PIXEL_OFFSET_INVALID, "f.bmp")),
    ("bfOffBits beyond bfSize", make_bmp(8, 2, offbits=0x7FFFFFF0, gap=b""), *refused(PIXELS_OUTSIDE_FILE, "f.bmp")),
    # After a 40-byte info header come the masks that the display reads: 12
    # bytes of them, 16 with an alpha mask; copied back over them, the gray
    # would change how the image is drawn.
    ("masks under the pixels", make_bmp(8, 2, compression=BI_BITFIELDS, offbits=54),
     *refused(PIXEL_OFFSET_INVALID, "f.bmp")),
    ("pixels one byte into the masks", make_bmp(8, 2, compression=BI_BITFIELDS, offbits=54 + 11),
     *refused(PIXEL_OFFSET_INVALID, "f.bmp")),
    ("pixels right after the masks", make_bmp(8, 2, compression=BI_BITFIELDS, offbits=54 + 12,
                                              gap=struct.pack("<3I", *BGRX_MASKS)), *unshown_run("f.bmp", 8, 2)),
    ("pixels on the alpha mask", make_bmp(8, 2, compression=BI_ALPHABITFIELDS, offbits=54 + 12,
                                          gap=struct.pack("<3I", *BGRX_MASKS)),
     *refused(PIXEL_OFFSET_INVALID, "f.bmp")),
    ("pixels right after the alpha mask", make_bmp(8, 2, compression=BI_ALPHABITFIELDS, offbits=54 + 16,
                                                   gap=struct.pack("<4I", *BGRX_MASKS, 0xFF000000)),
     *unshown_run("f.bmp", 8, 2)),
    # A larger header holds the masks itself, and the display reads it whole:
    # the pixels start at or after its end, as every writer puts them.
    ("masks in a V5 header", make_bmp(8, 2, compression=BI_BITFIELDS, offbits=14 + 124, info_size=124),
     *unshown_run("f.bmp", 8, 2)),
    ("pixels right after a V4 header", make_bmp(8, 2, compression=BI_BITFIELDS, offbits=14 + 108, info_size=108),
     *unshown_run("f.bmp", 8, 2)),
    ("pixels at 54 under a V4 header", make_bmp(8, 2, offbits=54, info_size=108),
     *refused(PIXEL_OFFSET_INVALID, "f.bmp")),
    ("pixels at 54 under a V5 header", make_bmp(8, 2, compression=BI_BITFIELDS, offbits=54, info_size=124),
     *refused(PIXEL_OFFSET_INVALID, "f.bmp")),
    ("pixels one byte into the end of a V5 header", make_bmp(8, 2, offbits=14 + 123, info_size=124),
     *refused(PIXEL_OFFSET_INVALID, "f.bmp")),
    ("pixels cut short", make_bmp(8, 2, pixels=bytes(60)), *refused(PIXELS_OUTSIDE_FILE, "f.bmp")),
    ("file cut in the info header", make_bmp(8, 2)[:30], *refused(READ_FAILED, "f.bmp")),
    ("file cut in the pixels", make_bmp(8, 2)[:80], *refused(READ_FAILED, "f.bmp")),
]

# Offsets in the file of the info header fields the cases lie about.
BI_SIZE, BI_BIT_COUNT, BI_COMPRESSION, BI_SIZE_IMAGE, BI_CLR_USED = 14, 28, 30, 34, 46

# Files made to break BMP readers: sizes and offsets that wrap in 32 bits,
# boundaries one byte either side of a limit, header fields that other
# readers trust and this one must not.
HOSTILE_CASES = [
    # A body of bfSize - 14 bytes wraps to nearly 4 GiB when bfSize is below 14.
    ("bfSize 0", make_bmp(8, 2, bfsize=0), *refused(READ_FAILED, "f.bmp")),
    ("bfSize 0xFFFFFFFF", make_bmp(8, 2, bfsize=0xFFFFFFFF), *refused(READ_FAILED, "f.bmp")),
    ("the file header alone", make_bmp(8, 2)[:14], *refused(READ_FAILED, "f.bmp")),
    ("headers only, no pixels", make_bmp(4, 1, pixels=b""), *refused(PIXELS_OUTSIDE_FILE, "f.bmp")),
    ("bfSize one byte short of the pixels", make_bmp(8, 2, bfsize=54 + 63),
     *refused(PIXELS_OUTSIDE_FILE, "f.bmp")),
    # Bytes after bfSize are never used, even when the pixels would fit the file.
    ("pixels past bfSize but inside the file", make_bmp(8, 2, bfsize=54 + 32),
     *refused(PIXELS_OUTSIDE_FILE, "f.bmp")),
    ("bfOffBits 53", make_bmp(8, 2, offbits=53), *refused(PIXEL_OFFSET_INVALID, "f.bmp")),
    ("bfOffBits 13, below the file header", make_bmp(8, 2, offbits=13, gap=b""),
     *refused(PIXEL_OFFSET_INVALID, "f.bmp")),
    ("bfOffBits 0xFFFFFFFF", make_bmp(8, 2, offbits=0xFFFFFFFF, gap=b""),
     *refused(PIXELS_OUTSIDE_FILE, "f.bmp")),
    # bfOffBits - 14 + 64 is 4 in 32 bits: a check done in 32 bits passes.
    ("end of the pixels wraps in 32 bits", make_bmp(8, 2, offbits=0xFFFFFFD2, gap=b""),
     *refused(PIXELS_OUTSIDE_FILE, "f.bmp")),
    ("most negative width", make_bmp(-2**31, 2, pixels=bytes(64)), *refused(SIZE_NOT_POSITIVE, "f.bmp")),
    ("byte size exactly 4 GiB", make_bmp(2**30, 1, pixels=bytes(64)), *refused(IMAGE_TOO_LARGE, "f.bmp")),
    ("largest width", make_bmp(0x7FFFFFFC, 1, pixels=bytes(64)), *refused(IMAGE_TOO_LARGE, "f.bmp")),
    ("largest height", make_bmp(4, 0x7FFFFFFF, pixels=bytes(64)), *refused(IMAGE_TOO_LARGE, "f.bmp")),
    ("byte size just under 4 GiB", make_bmp(65532, 16384, pixels=bytes(64)),
     *refused(PIXELS_OUTSIDE_FILE, "f.bmp")),
    # The bit count is a 16-bit field: 0x0120 is not 32.
    ("bit count 0x0120", patched(make_bmp(8, 2), BI_BIT_COUNT, 0x0120, "<H"), *refused(NOT_32_BIT, "f.bmp")),
    ("bit count 0", make_bmp(8, 2, bits=0, pixels=bytes(64)), *refused(NOT_32_BIT, "f.bmp")),
    # An info header longer than the body is one no writer makes: the system
    # would read past the block for it. 14 + biSize wraps to 13 in 32 bits.
    ("biSize 0xFFFFFFFF", patched(make_bmp(8, 2), BI_SIZE, 0xFFFFFFFF), *refused(PIXEL_OFFSET_INVALID, "f.bmp")),
    ("biSize one byte past the body", patched(make_bmp(8, 2), BI_SIZE, 40 + 64 + 1),
     *refused(PIXEL_OFFSET_INVALID, "f.bmp")),
    ("biSize the whole body", patched(make_bmp(8, 2), BI_SIZE, 40 + 64), *refused(PIXEL_OFFSET_INVALID, "f.bmp")),
    # Fields other readers size their reads by; this one reads none of them.
    ("biSizeImage 0xFFFFFFFF", patched(make_bmp(8, 2), BI_SIZE_IMAGE, 0xFFFFFFFF), *unshown_run("f.bmp", 8, 2)),
    ("biClrUsed 0xFFFFFFFF", patched(make_bmp(8, 2), BI_CLR_USED, 0xFFFFFFFF), *unshown_run("f.bmp", 8, 2)),
    ("RLE8 compression on 32 bits", patched(make_bmp(8, 2), BI_COMPRESSION, BI_RLE8), *unshown_run("f.bmp", 8, 2)),
]

# Through a pipe the file cannot be measured before the body block is
# allocated, so only the body read stands between bfSize and the pixels.
PIPE_CASES = [
    ("whole image", make_bmp(8, 2), *unshown_run("f.bmp", 8, 2)),
    ("bfSize larger than what comes", make_bmp(8, 2, bfsize=54 + 64 + 100), *refused(READ_FAILED, "f.bmp")),
    ("cut in the pixels", make_bmp(8, 2)[:80], *refused(READ_FAILED, "f.bmp")),
    ("cut in the info header", make_bmp(8, 2)[:30], *refused(READ_FAILED, "f.bmp")),
    ("pixels past bfSize", make_bmp(8, 2, bfsize=54 + 32), *refused(PIXELS_OUTSIDE_FILE, "f.bmp")),
]
# A body block of nearly 4 GiB may or may not be granted; either way the run
# must end in one error line.
PIPE_NEAR_4_GIB = make_bmp(8, 2, bfsize=0xFFFFFFF0)


def _nothing(folder):
    pass


def _folder(name):
    return lambda folder: os.mkdir(os.path.join(folder, name))


def _file(relative, data):
    def make(folder):
        path = os.path.join(folder, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return make


# The first argument itself, whatever the file holds. Each row: name, what to
# make in the run's folder (a function of the folder), the argument, then the
# expected output as above.
PATH_CASES = [
    ("missing file", _nothing, "missing.bmp", *refused(OPEN_FAILED)),
    ("empty path", _nothing, "", *refused(OPEN_FAILED)),
    ("path longer than 259 bytes", _nothing, "p" * 256 + ".bmp", *refused(PATH_TOO_LONG)),
    # One byte under the limit: a path cut short by even one byte names no
    # file.
    ("path of 259 bytes", _file("d" * 200 + "/" + "n" * 54 + ".bmp", make_bmp(8, 2)),
     "d" * 200 + "/" + "n" * 54 + ".bmp", *unshown_run("n" * 54 + ".bmp", 8, 2)),
    # Windows cannot open a folder as a file: the open fails before the name
    # line, on every target.
    ("directory", _folder("d.bmp"), "d.bmp", *refused(OPEN_FAILED)),
    ("directory, with a slash", _folder("d.bmp"), "d.bmp/", *refused(OPEN_FAILED)),
]


def loader_inputs():
    """Every file these tables feed the program."""
    return [case[1] for case in FILE_CASES + HOSTILE_CASES + PIPE_CASES] + [PIPE_NEAR_4_GIB]
