// The symbols of an ELF file, as a Map of name to { value, size, ... }:
// tests find an image's cells and areas by name, as the page finds its
// frame entry.
export { elfSymbols } from "../../web/elf.js";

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
