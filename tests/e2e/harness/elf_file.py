"""The section names of a Linux executable, read from the file as the
system's tools read them."""

import struct

__all__ = ["elf_section_names"]


def elf_section_names(image):
    """The section names of a 64-bit little-endian ELF file (the file's
    bytes)."""
    if image[:6] != b"\x7fELF\x02\x01":
        raise ValueError("not a 64-bit little-endian ELF file")
    table, = struct.unpack_from("<Q", image, 0x28)
    size, count, names = struct.unpack_from("<HHH", image, 0x3A)
    strings, = struct.unpack_from("<Q", image, table + names * size + 0x18)
    starts = [struct.unpack_from("<I", image, table + i * size)[0] for i in range(count)]
    return [image[strings + start:image.index(b"\0", strings + start)].decode("ascii") for start in starts]
