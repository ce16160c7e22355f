// A WebAssembly binary writer for the code the JIT generates: LEB128
// numbers, the opcodes it uses, and size-prefixed sections whose lengths
// are patched in once known (a padded five-byte LEB128 is valid for any
// u32, so nothing is moved).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qvm::wasm {

namespace op {
constexpr uint8_t unreachable = 0x00, block = 0x02, loop = 0x03, if_ = 0x04, else_ = 0x05,
                  end = 0x0b, br = 0x0c, br_if = 0x0d, return_ = 0x0f, call_indirect = 0x11,
                  return_call_indirect = 0x13, drop = 0x1a, select = 0x1b;
constexpr uint8_t local_get = 0x20, local_set = 0x21, local_tee = 0x22;
constexpr uint8_t i32_load = 0x28, i64_load = 0x29, i32_load8_u = 0x2d, i32_load16_u = 0x2f,
                  i64_load8_s = 0x30, i64_load8_u = 0x31, i64_load16_s = 0x32, i64_load16_u = 0x33,
                  i64_load32_s = 0x34, i64_load32_u = 0x35, i32_store = 0x36, i64_store = 0x37,
                  i32_store8 = 0x3a, i32_store16 = 0x3b, i64_store8 = 0x3c, i64_store16 = 0x3d,
                  i64_store32 = 0x3e;
constexpr uint8_t i32_const = 0x41, i64_const = 0x42;
constexpr uint8_t i32_eqz = 0x45, i32_eq = 0x46, i32_ne = 0x47, i32_lt_s = 0x48, i32_lt_u = 0x49,
                  i32_le_s = 0x4c, i32_le_u = 0x4d;
constexpr uint8_t i64_eqz = 0x50, i64_eq = 0x51, i64_ne = 0x52, i64_lt_s = 0x53, i64_lt_u = 0x54,
                  i64_le_s = 0x57, i64_le_u = 0x58;
constexpr uint8_t i32_add = 0x6a, i32_sub = 0x6b, i32_mul = 0x6c, i32_and = 0x71, i32_or = 0x72,
                  i32_xor = 0x73, i32_shl = 0x74, i32_shr_u = 0x76;
constexpr uint8_t i64_add = 0x7c, i64_sub = 0x7d, i64_mul = 0x7e, i64_and = 0x83, i64_or = 0x84,
                  i64_xor = 0x85, i64_shl = 0x86, i64_shr_s = 0x87, i64_shr_u = 0x88;
constexpr uint8_t i32_wrap_i64 = 0xa7, i64_extend_i32_s = 0xac, i64_extend_i32_u = 0xad;
} // namespace op

constexpr uint8_t type_i32 = 0x7f, type_i64 = 0x7e, type_void = 0x40;

class Writer {
  public:
    Writer(uint8_t* out, size_t cap) : out_(out), cap_(cap) {}

    void byte(uint8_t b);
    void bytes(const uint8_t* p, size_t len);
    void u32(uint32_t v);
    void s64(int64_t v);
    void name(const char* s);

    // A u32 whose value comes later: five bytes now, patched by fill().
    size_t hole();
    // Fills a hole with the bytes written since its end.
    void fill(size_t at);

    // Instructions.
    void i32c(uint32_t v);
    void i64c(uint64_t v);
    void get(uint32_t local);
    void set(uint32_t local);
    void tee(uint32_t local);
    // A load or store of the address on the stack plus offset.
    void mem(uint8_t opcode, uint32_t offset, uint32_t align_log2 = 0);
    // A load or store at a fixed address (the operand i32.const 0 first).
    void at(uint8_t opcode, uint32_t address);

    size_t size() const { return n_; }
    bool full() const { return full_; }
    // What was written cannot be used (the module is refused as a full one).
    void fail() { full_ = true; }

  private:
    uint8_t* out_;
    size_t cap_;
    size_t n_ = 0;
    bool full_ = false;
};

} // namespace qvm::wasm
