"""BMP files for the program to load, made to order: every header field can
be made to lie."""

import struct

__all__ = ["BI_RGB", "BI_RLE8", "BI_BITFIELDS", "BI_ALPHABITFIELDS", "BGRX_MASKS", "NOT_A_BITMAP", "mask_shift",
           "through_masks", "pattern_pixels", "make_bmp", "make_os2_bmp", "patched"]

# biCompression values.
BI_RGB, BI_RLE8, BI_BITFIELDS, BI_ALPHABITFIELDS = 0, 1, 3, 6

# Red, green and blue masks of a bitmap pixel read as one little-endian value.
BGRX_MASKS = (0x00FF0000, 0x0000FF00, 0x000000FF)

NOT_A_BITMAP = b"this is plain text, not a bitmap\n"


def mask_shift(mask):
    """The position of a colour mask's lowest set bit."""
    return (mask & -mask).bit_length() - 1


def through_masks(gray, masks=BGRX_MASKS):
    """The colour shown for a gray pixel, bytes (Y, Y, Y, 0) in memory, drawn
    through red, green and blue masks: a field wider than 8 bits gives its
    top 8, a narrower one is moved to the top with its bits repeated once
    below them."""
    pixel = gray * 0x010101

    def channel(mask):
        length = bin(mask).count("1")
        field = pixel >> mask_shift(mask) & (1 << length) - 1
        if length >= 8:
            return field >> length - 8
        field <<= 8 - length
        return field | field >> length
    return tuple(channel(mask) for mask in masks)


def pattern_pixels(width, height):
    """Pixels in which every row and every column differ, reserved bytes set."""
    out = bytearray()
    for y in range(abs(height)):
        for x in range(abs(width)):
            out += bytes(((x * 37 + y * 11) & 255, (x * 5 + y * 71 + 3) & 255,
                          (x * 113 + y * 29 + 7) & 255, (x + y) & 255))
    return bytes(out)


def make_bmp(width, height, bits=32, pixels=None, offbits=54, bfsize=None, extra=b"",
             signature=b"BM", info_size=40, gap=None, compression=BI_RGB):
    """A BMP file of the pattern's pixels. The gap between the first 40 bytes
    of the info header and the pixels (the rest of a larger header, colour
    masks) follows bfOffBits unless given."""
    if pixels is None:
        row = (abs(width) * bits + 31) // 32 * 4
        pixels = pattern_pixels(width, height) if bits == 32 else bytes(row * abs(height))
    info = struct.pack("<IiiHHIIiiII", info_size, width, height, 1, bits, compression, len(pixels),
                       2835, 2835, 0, 0)
    if gap is None:
        gap = bytes(max(0, offbits - 54))
    body = info + gap + pixels
    size = 14 + len(body) if bfsize is None else bfsize
    return struct.pack("<2sIHHI", signature, size & 0xFFFFFFFF, 0, 0, offbits & 0xFFFFFFFF) + body + extra


def make_os2_bmp(width, height, bits=24, pixels=None):
    """A BMP file with the 12-byte OS/2 header, as older tools write it."""
    if pixels is None:
        pixels = bytes((width * bits + 31) // 32 * 4 * height)
    body = struct.pack("<IHHHH", 12, width, height, 1, bits) + pixels
    return struct.pack("<2sIHHI", b"BM", 14 + len(body), 0, 0, 26) + body


def patched(data, offset, value, fmt="<I"):
    """data with one field overwritten."""
    out = bytearray(data)
    struct.pack_into(fmt, out, offset, value)
    return bytes(out)
