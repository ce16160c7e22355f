// The symbol table of an ELF file (32- or 64-bit, little-endian), for the
// page to find where an image's frame loop starts. The file is whatever a
// person dropped on the page: every read is checked against its length, and
// anything malformed gives no symbols rather than an error.
const SHT_SYMTAB = 2;
const STT_FUNC = 2;

// Map of name to { value, address, size, type }: value as a Number,
// address exact as a BigInt, type the symbol's STT_ kind.
export function elfSymbols(file) {
  const bytes = file instanceof ArrayBuffer ? new Uint8Array(file) : file;
  const symbols = new Map();
  try {
    read(new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength), bytes, symbols);
  } catch (err) {
    if (!(err instanceof RangeError)) throw err;
    symbols.clear();
  }
  return symbols;
}

function read(d, bytes, symbols) {
  if (d.getUint32(0) !== 0x7f454c46 || d.getUint8(5) !== 1) return; // "\x7fELF", little-endian
  const wide = d.getUint8(4) === 2;
  const word = (at) => (wide ? Number(d.getBigUint64(at, true)) : d.getUint32(at, true));
  const shoff = word(wide ? 0x28 : 0x20);
  const shentsize = d.getUint16(wide ? 0x3a : 0x2e, true);
  const shnum = d.getUint16(wide ? 0x3c : 0x30, true);
  const section = (i) => {
    const at = shoff + i * shentsize;
    return {
      type: d.getUint32(at + 4, true),
      offset: word(at + (wide ? 0x18 : 0x10)),
      size: word(at + (wide ? 0x20 : 0x14)),
      link: d.getUint32(at + (wide ? 0x28 : 0x18), true),
      entsize: word(at + (wide ? 0x38 : 0x24)),
    };
  };
  const latin1 = new TextDecoder("latin1");
  for (let i = 0; i < shnum; i++) {
    const s = section(i);
    if (s.type !== SHT_SYMTAB || s.entsize < (wide ? 24 : 16)) continue;
    const strings = section(s.link);
    const end = Math.min(s.offset + s.size, bytes.length);
    for (let at = s.offset; at + s.entsize <= end; at += s.entsize) {
      const nameAt = d.getUint32(at, true);
      if (nameAt === 0 || nameAt >= strings.size) continue;
      const from = strings.offset + nameAt;
      let to = from;
      while (to < strings.offset + strings.size && d.getUint8(to) !== 0) to++;
      const name = latin1.decode(bytes.subarray(from, to));
      const address = wide ? d.getBigUint64(at + 8, true) : BigInt(d.getUint32(at + 4, true));
      const size = wide ? word(at + 16) : d.getUint32(at + 8, true);
      const type = d.getUint8(at + (wide ? 4 : 12)) & 0xf;
      symbols.set(name, { value: Number(address), address, size, type });
    }
  }
}

// The address (a BigInt) of the function named `name` in the file, or null.
export function functionAddress(file, name) {
  const s = elfSymbols(file).get(name);
  return s && s.type === STT_FUNC ? s.address : null;
}
