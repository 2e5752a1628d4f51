"""What a Windows executable carries, read from the file as the system reads
it: the PE headers and the names of its sections, the resource directory's
tree of type, name and language, and the version resource's fixed and string
parts."""

import struct

__all__ = ["RT_VERSION", "RT_MANIFEST", "IMAGE_FILE_LARGE_ADDRESS_AWARE", "characteristics", "section_names", "symbol_count", "resources", "version_info"]

RT_VERSION, RT_MANIFEST = 16, 24
IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x20
_RESOURCE_DIRECTORY = 2
_FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD


def _data_at(image, sections, rva, size):
    """size bytes at a relative virtual address, found through the section
    that holds it."""
    for address, raw_size, raw_offset in sections:
        if address <= rva and rva + size <= address + raw_size:
            start = raw_offset + rva - address
            return image[start:start + size]
    raise ValueError("address %#x is in no section" % rva)


def _headers(image):
    """(offset of the PE signature, of the optional header, of the section
    table, and the number of sections)."""
    if image[:2] != b"MZ":
        raise ValueError("no MZ header")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    section_count, = struct.unpack_from("<H", image, pe + 6)
    optional_size, = struct.unpack_from("<H", image, pe + 20)
    return pe, pe + 24, pe + 24 + optional_size, section_count


def characteristics(image):
    """The file header's Characteristics, the flags the loader reads before
    it maps the image."""
    pe, _, _, _ = _headers(image)
    return struct.unpack_from("<H", image, pe + 22)[0]


def section_names(image):
    """The names of the image's sections; a name longer than 8 bytes, as the
    GNU linker writes the debug sections' ("/4"), read from the string
    table after the symbols."""
    pe, _, table, count = _headers(image)
    symbols, symbol_count = struct.unpack_from("<II", image, pe + 12)
    strings = symbols + 18 * symbol_count
    names = []
    for i in range(count):
        name = image[table + 40 * i:table + 40 * i + 8].rstrip(b"\0")
        if name.startswith(b"/") and symbols:
            start = strings + int(name[1:])
            name = image[start:image.index(b"\0", start)]
        names.append(name.decode("ascii", "replace"))
    return names


def symbol_count(image):
    """How many entries the COFF symbol table holds: 0 once stripped."""
    pe, _, _, _ = _headers(image)
    symbols, count = struct.unpack_from("<II", image, pe + 12)
    return count if symbols else 0


def resources(image):
    """{(type, name, language): bytes} of every resource of the PE image
    (the file's bytes); a name given as a string is that string."""
    _, optional, table, section_count = _headers(image)
    magic, = struct.unpack_from("<H", image, optional)
    # The data directories follow the fields that differ between PE32 and PE32+.
    directories = optional + (96 if magic == 0x10B else 112)
    rsrc_rva, rsrc_size = struct.unpack_from("<II", image, directories + 8 * _RESOURCE_DIRECTORY)
    sections = []
    for i in range(section_count):
        header = table + 40 * i
        virtual_size, address, raw_size, raw_offset = struct.unpack_from("<IIII", image, header + 8)
        sections.append((address, max(virtual_size, raw_size), raw_offset))
    if rsrc_rva == 0:
        return {}
    tree = _data_at(image, sections, rsrc_rva, rsrc_size)

    def name_of(entry_name):
        if not entry_name & 0x80000000:
            return entry_name
        offset = entry_name & 0x7FFFFFFF
        length, = struct.unpack_from("<H", tree, offset)
        return tree[offset + 2:offset + 2 + 2 * length].decode("utf-16-le")

    def walk(offset, path):
        named, numbered = struct.unpack_from("<HH", tree, offset + 12)
        for i in range(named + numbered):
            entry_name, target = struct.unpack_from("<II", tree, offset + 16 + 8 * i)
            key = path + (name_of(entry_name),)
            if target & 0x80000000:
                yield from walk(target & 0x7FFFFFFF, key)
            else:
                data_rva, size = struct.unpack_from("<II", tree, target)
                yield key, _data_at(image, sections, data_rva, size)

    return dict(walk(0, ()))


def _align(offset):
    return (offset + 3) & ~3


def _version_node(data, offset):
    """(key, value bytes, children's (start, end), end) of one node of a
    version resource."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    value_start = _align(key_end + 2)
    # A text value's length counts UTF-16 units, a binary one's bytes.
    value_size = value_length * 2 if kind == 1 else value_length
    value = data[value_start:value_start + value_size]
    return key, value, (_align(value_start + value_size), end), end


def _version_children(data, span):
    offset, end = span
    while offset < end:
        key, value, children, node_end = _version_node(data, offset)
        yield key, value, children
        offset = _align(node_end)


def version_info(data):
    """(file version, product version, {(language block, name): text}) of a
    version resource; the versions as tuples of four numbers."""
    key, value, children, _ = _version_node(data, 0)
    if key != "VS_VERSION_INFO":
        raise ValueError("not a version resource: %r" % key)
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", value)
    if signature != _FIXED_FILE_INFO_SIGNATURE:
        raise ValueError("no fixed file information")
    split = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    strings = {}
    for name, _, block_span in _version_children(data, children):
        if name != "StringFileInfo":
            continue
        for language, _, table_span in _version_children(data, block_span):
            for string_name, text, _ in _version_children(data, table_span):
                strings[(language, string_name)] = text.decode("utf-16-le").rstrip("\0")
    return split(file_ms, file_ls), split(product_ms, product_ls), strings
