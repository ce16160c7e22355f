"""A small reader of ELF64 and ELF32 little-endian images: header, program headers,
sections and the symbol table. Enough to check the kernel image's layout, to
find a symbol for a breakpoint and to patch a cell in a copy of the image."""

import re
import struct

ELF_MAGIC = b"\x7fELF"
ELFCLASS32 = 1
ELFCLASS64 = 2
ELFDATA2LSB = 1
ET_EXEC = 2
EM_386 = 3
EM_X86_64 = 62

PT_LOAD = 1
PT_NOTE = 4
PF_X, PF_W, PF_R = 1, 2, 4

SHT_SYMTAB = 2
SHT_NOBITS = 8
SHF_ALLOC = 2

# Elf64_Ehdr after e_ident (16 bytes), Elf64_Phdr, Elf64_Shdr, Elf64_Sym.
EHDR = struct.Struct("<HHIQQQIHHHHHH")
PHDR = struct.Struct("<IIQQQQQQ")
SHDR = struct.Struct("<IIQQQQIIQQ")
SYM = struct.Struct("<IBBHQQ")
# Their ELF32 forms: the same fields, 32-bit wide, but a program header
# keeps p_flags after p_memsz and a symbol its value and size before st_info.
EHDR32 = struct.Struct("<HHIIIIIHHHHHH")
PHDR32 = struct.Struct("<IIIIIIII")
SHDR32 = struct.Struct("<IIIIIIIIII")
SYM32 = struct.Struct("<IIIBBH")

_MANGLED = re.compile(r"_Z(\d+)")


class ElfError(Exception):
    pass


class Segment:
    def __init__(self, fields):
        (self.type, self.flags, self.offset, self.vaddr, self.paddr, self.filesz,
         self.memsz, self.align) = fields

    def holds(self, addr):
        return self.vaddr <= addr < self.vaddr + self.memsz

    def __repr__(self):
        return ("Segment(type=%d flags=%d vaddr=%#x filesz=%#x memsz=%#x align=%#x)"
                % (self.type, self.flags, self.vaddr, self.filesz, self.memsz, self.align))


class Section:
    def __init__(self, fields):
        (self.name_offset, self.type, self.flags, self.addr, self.offset, self.size,
         self.link, self.info, self.addralign, self.entsize) = fields
        self.name = ""

    @property
    def end(self):
        return self.addr + self.size


class Symbol:
    def __init__(self, name, value, size, info, shndx):
        self.name, self.value, self.size = name, value, size
        self.bind, self.type, self.shndx = info >> 4, info & 0xF, shndx


def plain_name(name):
    """The unqualified function name in an Itanium-mangled name
    ("_Z10busy_delayv" -> "busy_delay"), or the name itself."""
    m = _MANGLED.match(name)
    if not m:
        return name
    start = m.end()
    return name[start:start + int(m.group(1))]


class Elf:
    def __init__(self, data):
        self.data = bytes(data)
        self._parse_header()
        self.segments = [Segment(self._phdr(self.phoff + i * self.phentsize))
                         for i in range(self.phnum)]
        self.sections = [Section((SHDR if self.is64 else SHDR32).unpack_from(
            self.data, self.shoff + i * self.shentsize)) for i in range(self.shnum)]
        self._name_sections()
        self.symbols = self._read_symbols()

    @classmethod
    def load(cls, path):
        with open(path, "rb") as f:
            return cls(f.read())

    def _parse_header(self):
        d = self.data
        if len(d) < 52 or d[:4] != ELF_MAGIC:
            raise ElfError("not an ELF file")
        self.ei_class, self.ei_data = d[4], d[5]
        if self.ei_class not in (ELFCLASS32, ELFCLASS64) or self.ei_data != ELFDATA2LSB:
            raise ElfError("not ELF64 or ELF32 little-endian (class %d, data %d)" % (d[4], d[5]))
        self.is64 = self.ei_class == ELFCLASS64
        header = EHDR if self.is64 else EHDR32
        if len(d) < 16 + header.size:
            raise ElfError("not an ELF file")
        (self.type, self.machine, self.version, self.entry, self.phoff, self.shoff,
         self.flags, _, self.phentsize, self.phnum, self.shentsize, self.shnum,
         self.shstrndx) = header.unpack_from(d, 16)

    def _phdr(self, offset):
        if self.is64:
            return PHDR.unpack_from(self.data, offset)
        (kind, off, vaddr, paddr, filesz, memsz, flags, align) = PHDR32.unpack_from(
            self.data, offset)
        return (kind, flags, off, vaddr, paddr, filesz, memsz, align)

    def _string(self, table, offset):
        start = table.offset + offset
        return self.data[start:self.data.index(b"\0", start)].decode()

    def _name_sections(self):
        if self.shstrndx >= len(self.sections):
            return
        names = self.sections[self.shstrndx]
        for s in self.sections:
            s.name = self._string(names, s.name_offset)

    def _read_symbols(self):
        symbols = []
        for tab in (s for s in self.sections if s.type == SHT_SYMTAB):
            strings = self.sections[tab.link]
            sym = SYM if self.is64 else SYM32
            for i in range(1, tab.size // sym.size):
                fields = sym.unpack_from(self.data, tab.offset + i * sym.size)
                if self.is64:
                    name, info, _, shndx, value, size = fields
                else:
                    name, value, size, info, _, shndx = fields
                symbols.append(Symbol(self._string(strings, name), value, size, info, shndx))
        return symbols

    def section(self, name):
        for s in self.sections:
            if s.name == name:
                return s
        return None

    def symbol(self, name):
        """The symbol called `name` exactly, or else the one function whose
        mangled name has `name` as its unqualified name; None if absent."""
        exact = [s for s in self.symbols if s.name == name]
        if exact:
            return exact[0]
        plain = [s for s in self.symbols if plain_name(s.name) == name and s.name != name]
        return plain[0] if len(plain) == 1 else None

    def address(self, name):
        sym = self.symbol(name)
        if sym is None:
            raise ElfError("no symbol %s in the image" % name)
        return sym.value

    def file_offset(self, addr):
        """File offset of the byte loaded at `addr` (it must have file
        contents, i.e. not lie in .bss)."""
        for seg in self.segments:
            if seg.type == PT_LOAD and seg.vaddr <= addr < seg.vaddr + seg.filesz:
                return seg.offset + addr - seg.vaddr
        raise ElfError("address %#x has no file contents" % addr)

    def read(self, addr, size):
        off = self.file_offset(addr)
        return self.data[off:off + size]

    def loads(self):
        return [s for s in self.segments if s.type == PT_LOAD]
