// The symbols of an ELF64 little-endian file (its .symtab), as a Map of name
// to { value, size }: tests find an image's cells and areas by name.
export function elfSymbols(file) {
  const b = Buffer.from(file.buffer, file.byteOffset, file.byteLength);
  const shoff = Number(b.readBigUInt64LE(0x28));
  const shentsize = b.readUInt16LE(0x3a), shnum = b.readUInt16LE(0x3c);
  const section = (i) => {
    const at = shoff + i * shentsize;
    return {
      type: b.readUInt32LE(at + 4),
      offset: Number(b.readBigUInt64LE(at + 0x18)),
      size: Number(b.readBigUInt64LE(at + 0x20)),
      link: b.readUInt32LE(at + 0x28),
      entsize: Number(b.readBigUInt64LE(at + 0x38)),
    };
  };
  const SHT_SYMTAB = 2;
  const symbols = new Map();
  for (let i = 0; i < shnum; i++) {
    const s = section(i);
    if (s.type !== SHT_SYMTAB) continue;
    const strings = section(s.link);
    for (let at = s.offset; at + s.entsize <= s.offset + s.size; at += s.entsize) {
      const nameAt = strings.offset + b.readUInt32LE(at);
      const name = b.toString("latin1", nameAt, b.indexOf(0, nameAt));
      if (name) {
        const value = Number(b.readBigUInt64LE(at + 8)), size = Number(b.readBigUInt64LE(at + 16));
        symbols.set(name, { value, size });
      }
    }
  }
  return symbols;
}

// The bytes a loadable segment of the file puts at a physical address.
export function elfBytes(file, address, length) {
  const b = Buffer.from(file.buffer, file.byteOffset, file.byteLength);
  const phoff = Number(b.readBigUInt64LE(0x20));
  const phentsize = b.readUInt16LE(0x36), phnum = b.readUInt16LE(0x38);
  const PT_LOAD = 1;
  for (let i = 0; i < phnum; i++) {
    const at = phoff + i * phentsize;
    if (b.readUInt32LE(at) !== PT_LOAD) continue;
    const offset = Number(b.readBigUInt64LE(at + 8)), paddr = Number(b.readBigUInt64LE(at + 24));
    const filesz = Number(b.readBigUInt64LE(at + 32));
    if (address >= paddr && address + length <= paddr + filesz) {
      return b.subarray(offset + address - paddr, offset + address - paddr + length);
    }
  }
  throw new Error(`no loadable segment holds 0x${address.toString(16)}..+${length}`);
}
