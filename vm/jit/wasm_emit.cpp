#include "vm/jit/wasm_emit.h"

// Out of line: the lowering calls these at every step, and inlined they
// would make the machine's module much larger for no speed of its own.
// Compiled for size: it runs once per hot block, not per instruction.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((minsize)), apply_to = function)
#endif

namespace qvm::wasm {

void Writer::byte(uint8_t b) {
    if (n_ < cap_)
        out_[n_] = b;
    else
        full_ = true;
    ++n_;
}

void Writer::bytes(const uint8_t* p, size_t len) {
    for (size_t i = 0; i < len; ++i) byte(p[i]);
}

void Writer::u32(uint32_t v) {
    do {
        const uint8_t b = v & 0x7f;
        v >>= 7;
        byte(v ? b | 0x80 : b);
    } while (v);
}

void Writer::s64(int64_t v) {
    for (;;) {
        const uint8_t b = v & 0x7f;
        v >>= 7; // arithmetic: the sign is kept
        if ((v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40))) {
            byte(b);
            return;
        }
        byte(b | 0x80);
    }
}

void Writer::name(const char* s) {
    size_t len = 0;
    while (s[len]) ++len;
    u32(static_cast<uint32_t>(len));
    bytes(reinterpret_cast<const uint8_t*>(s), len);
}

size_t Writer::hole() {
    const size_t at = n_;
    for (int i = 0; i < 4; ++i) byte(0x80);
    byte(0);
    return at;
}

void Writer::fill(size_t at) {
    uint32_t v = static_cast<uint32_t>(n_ - at - 5);
    if (at + 5 > cap_) return;
    for (int i = 0; i < 5; ++i) {
        out_[at + i] = static_cast<uint8_t>((v & 0x7f) | (i < 4 ? 0x80 : 0));
        v >>= 7;
    }
}

void Writer::i32c(uint32_t v) {
    byte(op::i32_const);
    s64(static_cast<int32_t>(v));
}

void Writer::i64c(uint64_t v) {
    byte(op::i64_const);
    s64(static_cast<int64_t>(v));
}

void Writer::get(uint32_t local) {
    byte(op::local_get);
    u32(local);
}

void Writer::set(uint32_t local) {
    byte(op::local_set);
    u32(local);
}

void Writer::tee(uint32_t local) {
    byte(op::local_tee);
    u32(local);
}

void Writer::mem(uint8_t opcode, uint32_t offset, uint32_t align_log2) {
    byte(opcode);
    u32(align_log2);
    u32(offset);
}

void Writer::at(uint8_t opcode, uint32_t address) {
    mem(opcode, address);
}

} // namespace qvm::wasm

#if defined(__clang__)
#pragma clang attribute pop
#endif
