#include "tests/vm/diff/native.h"

#include <string.h>
#include <sys/mman.h>

#include <initializer_list>

namespace qvmdiff {

namespace {

// Save-page layout: the host's stack pointer, the register image going in,
// the image coming out, and the number of the pad that was reached.
constexpr uint64_t kHostRsp = kSavePage;
constexpr uint64_t kIn = kSavePage + 0x100;
constexpr uint64_t kOut = kSavePage + 0x200;
constexpr uint64_t kOutEnd = kOut + sizeof(Regs);
constexpr uint64_t kLanded = kSavePage + 0x300;
constexpr uint64_t kExit = kCodePage + 0x400;
// The way through 32-bit compatibility mode: a 64-bit entry that far-returns
// to the user 32-bit code segment, the 32-bit loads, the 32-bit stores, and
// a 64-bit exit reached by a far return to the user 64-bit code segment.
constexpr uint64_t kEntryTo32 = kCodePage + 0x200;
constexpr uint64_t kEntry32 = kCodePage + 0x280;
constexpr uint64_t kExit32 = kCodePage + 0x600;
constexpr uint64_t kExit32To64 = kCodePage + 0x700;
constexpr uint64_t kStack32 = kSavePage + 0x800; // below 4 GiB, for the switches
// Linux's user code and data selectors.
constexpr uint8_t kUserCode32 = 0x23, kUserCode64 = 0x33, kUserData = 0x2b;
static_assert(offsetof(Regs, gpr) == 8 && sizeof(Regs) == 17 * 8, "pop/push order below");

class Emitter {
  public:
    explicit Emitter(uint64_t at) : at_(at) {}
    uint64_t here() const { return at_; }
    void bytes(std::initializer_list<uint8_t> b) {
        for (uint8_t x : b) *reinterpret_cast<uint8_t*>(at_++) = x;
    }
    void u32(uint32_t v) {
        memcpy(reinterpret_cast<void*>(at_), &v, 4);
        at_ += 4;
    }
    // op /r with a RIP-relative operand at absolute `target`.
    void rip_rel(std::initializer_list<uint8_t> op, uint64_t target, unsigned trailing = 0) {
        bytes(op);
        const int64_t rel = static_cast<int64_t>(target - (at_ + 4 + trailing));
        u32(static_cast<uint32_t>(rel));
    }
    void jmp(uint64_t target) { rip_rel({0xe9}, target); }

  private:
    uint64_t at_;
};

void emit_entry() {
    Emitter e(kCodePage);
    e.bytes({0x53, 0x55, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57}); // push rbx..r15
    e.rip_rel({0x48, 0x89, 0x25}, kHostRsp);                               // mov [host], rsp
    e.rip_rel({0x48, 0x8d, 0x25}, kIn);                                    // lea rsp, [in]
    e.bytes({0x9d});                                                       // popfq
    e.bytes({0x58, 0x59, 0x5a, 0x5b});                                     // pop rax rcx rdx rbx
    e.bytes({0x48, 0x8d, 0x64, 0x24, 0x08}); // lea rsp, [rsp+8]: skip rsp
    e.bytes({0x5d, 0x5e, 0x5f});             // pop rbp rsi rdi
    for (uint8_t r = 0; r < 8; ++r) e.bytes({0x41, static_cast<uint8_t>(0x58 + r)}); // r8..r15
    // The image's RSP slot is 12 qwords below the end of the image.
    e.bytes({0x48, 0x8b, 0x64, 0x24, 0xa0}); // mov rsp, [rsp-96]
    e.jmp(kInsn);

    Emitter x(kExit);
    x.rip_rel({0x48, 0x89, 0x25}, kOut + 8 + 4 * 8); // mov [out.rsp], rsp
    x.rip_rel({0x48, 0x8d, 0x25}, kOutEnd);          // lea rsp, [out end]
    for (int r = 7; r >= 0; --r) x.bytes({0x41, static_cast<uint8_t>(0x50 + r)}); // r15..r8
    x.bytes({0x57, 0x56, 0x55});             // push rdi rsi rbp
    x.bytes({0x48, 0x8d, 0x64, 0x24, 0xf8}); // lea rsp, [rsp-8]: skip rsp
    x.bytes({0x53, 0x52, 0x51, 0x50});       // push rbx rdx rcx rax
    x.bytes({0x9c});                         // pushfq
    x.bytes({0xfc});                         // cld: the ABI wants DF clear
    x.rip_rel({0x48, 0x8b, 0x25}, kHostRsp); // mov rsp, [host]
    x.bytes({0x41, 0x5f, 0x41, 0x5e, 0x41, 0x5d, 0x41, 0x5c, 0x5d, 0x5b, 0xc3});
}

void emit_entry32() {
    Emitter e(kEntryTo32);
    e.bytes({0x53, 0x55, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57}); // push rbx..r15
    e.rip_rel({0x48, 0x89, 0x25}, kHostRsp);                               // mov [host], rsp
    // 32-bit code addresses data through DS and ES, which must not be null.
    e.bytes({0xb8, kUserData, 0, 0, 0, 0x8e, 0xd8, 0x8e, 0xc0}); // mov eax, ds, es
    e.rip_rel({0x48, 0x8d, 0x25}, kStack32);                     // lea rsp, [stack32]
    e.bytes({0x6a, kUserCode32, 0x68});                          // push cs32; push entry32
    e.u32(static_cast<uint32_t>(kEntry32));
    e.bytes({0x48, 0xcb}); // lretq

    Emitter c(kEntry32); // 32-bit code from here: [disp32] operands are absolute
    auto abs = [&](std::initializer_list<uint8_t> op, uint64_t at) {
        c.bytes(op);
        c.u32(static_cast<uint32_t>(at));
    };
    abs({0xff, 0x35}, kIn); // push dword [in.rflags]
    c.bytes({0x9d});        // popfd
    const uint8_t modrm[8] = {0x05, 0x0d, 0x15, 0x1d, 0x25, 0x2d, 0x35, 0x3d};
    for (int r = 0; r < 8; ++r)
        if (r != 4) abs({0x8b, modrm[r]}, kIn + 8 + 8 * r); // mov r32, [in.r]
    abs({0x8b, modrm[4]}, kIn + 8 + 8 * 4);                 // mov esp, [in.rsp]
    c.jmp(kInsn);

    Emitter x(kExit32);
    auto xabs = [&](std::initializer_list<uint8_t> op, uint64_t at) {
        x.bytes(op);
        x.u32(static_cast<uint32_t>(at));
    };
    xabs({0x89, modrm[4]}, kOut + 8 + 8 * 4); // mov [out.rsp], esp
    xabs({0xbc}, kStack32);                   // mov esp, stack32
    x.bytes({0x9c});                          // pushfd
    xabs({0x8f, 0x05}, kOut);                 // pop dword [out.rflags]
    for (int r = 0; r < 8; ++r)
        if (r != 4) xabs({0x89, modrm[r]}, kOut + 8 + 8 * r); // mov [out.r], r32
    x.bytes({0xfc, 0x6a, kUserCode64, 0x68});                 // cld; push cs64; push exit64
    x.u32(static_cast<uint32_t>(kExit32To64));
    x.bytes({0xcb}); // retf

    Emitter y(kExit32To64);
    y.rip_rel({0x48, 0x8b, 0x25}, kHostRsp); // mov rsp, [host]
    y.bytes({0x41, 0x5f, 0x41, 0x5e, 0x41, 0x5d, 0x41, 0x5c, 0x5d, 0x5b, 0xc3});
}

// The same in 32-bit code: [disp32] is absolute there.
void emit_pad32(uint64_t at, uint8_t n) {
    Emitter e(at);
    e.bytes({0xc6, 0x05});
    e.u32(static_cast<uint32_t>(kLanded));
    e.bytes({n});
    e.jmp(kExit32);
}

// mov byte [landed], n; jmp exit. Touches neither registers nor flags.
void emit_pad(uint64_t at, uint8_t n) {
    Emitter e(at);
    e.rip_rel({0xc6, 0x05}, kLanded, 1);
    e.bytes({n});
    e.jmp(kExit);
}

} // namespace

Native::Native() {
    void* p =
        mmap(reinterpret_cast<void*>(kRegion), kRegionBytes, PROT_READ | PROT_WRITE | PROT_EXEC,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED) {
        why_ = "cannot map the fixed RWX region for native runs";
        return;
    }
    if (p != reinterpret_cast<void*>(kRegion)) {
        munmap(p, kRegionBytes);
        why_ = "the host placed the fixed region elsewhere (no MAP_FIXED_NOREPLACE?)";
        return;
    }
    emit_entry();
    emit_entry32();
}

Native::~Native() {
    if (ok()) munmap(reinterpret_cast<void*>(kRegion), kRegionBytes);
}

void Native::load(const uint8_t* bytes, size_t len, bool compat) {
    // int3 everywhere else, so a stray jump stops loudly instead of sliding.
    memset(reinterpret_cast<void*>(kInsn), 0xcc, 0x400);
    memcpy(reinterpret_cast<void*>(kInsn), bytes, len);
    len_ = len;
    compat_ = compat;
    if (compat) {
        emit_pad32(kInsn + len, 1);
        emit_pad32(kInsn + len + kBranchDisp, 2);
    } else {
        emit_pad(kInsn + len, 1);
        emit_pad(kInsn + len + kBranchDisp, 2);
    }
}

Regs Native::run(const Regs& in, uint64_t* rip_after) {
    memcpy(reinterpret_cast<void*>(kIn), &in, sizeof in);
    *reinterpret_cast<volatile uint8_t*>(kLanded) = 0;
    // 32-bit stores leave the upper halves of the image as they were.
    memset(reinterpret_cast<void*>(kOut), 0, sizeof(Regs));
    reinterpret_cast<void (*)()>(compat_ ? kEntryTo32 : kCodePage)();
    Regs out;
    memcpy(&out, reinterpret_cast<const void*>(kOut), sizeof out);
    const uint8_t landed = *reinterpret_cast<volatile uint8_t*>(kLanded);
    *rip_after = kInsn + len_ + (landed == 2 ? kBranchDisp : 0);
    return out;
}

} // namespace qvmdiff
