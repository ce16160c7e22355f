#include "tests/vm/diff/unicorn_side.h"

#include <unicorn/unicorn.h>

#include <initializer_list>

namespace qvmdiff {

namespace {

const int kGpr[16] = {UC_X86_REG_RAX, UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_RBX,
                      UC_X86_REG_RSP, UC_X86_REG_RBP, UC_X86_REG_RSI, UC_X86_REG_RDI,
                      UC_X86_REG_R8,  UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11,
                      UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15};
const int kSel[6] = {UC_X86_REG_ES, UC_X86_REG_CS, UC_X86_REG_SS,
                     UC_X86_REG_DS, UC_X86_REG_FS, UC_X86_REG_GS};

uint64_t get64(uc_engine* uc, int reg) {
    uint64_t v = 0;
    uc_reg_read(uc, reg, &v);
    return v;
}

} // namespace

Unicorn::Unicorn(bool long_mode) {
    // A 64-bit instance brought down to 32-bit protected mode: only the
    // 64-bit instance reads and writes all sixteen registers and RIP, and
    // the mode switch under test goes back up through lgdt, CR0 and EFER.
    if (uc_open(UC_ARCH_X86, UC_MODE_64, &uc_) != UC_ERR_OK) {
        why_ = "unicorn: cannot open an x86-64 instance";
        uc_ = nullptr;
        return;
    }
    if (uc_mem_map(uc_, 0, kGuestRamBytes, UC_PROT_ALL) != UC_ERR_OK) {
        why_ = "unicorn: cannot map guest RAM";
        return;
    }
    write(kGdtAddr, kFlatGdt, sizeof kFlatGdt);
    if (long_mode) return;
    uc_x86_mmr gdtr{0, kGdtAddr, sizeof kFlatGdt - 1, 0};
    uc_reg_write(uc_, UC_X86_REG_GDTR, &gdtr);
    uint64_t cr0 = 0x11; // PE | ET, paging off
    uc_reg_write(uc_, UC_X86_REG_CR0, &cr0);
    uint64_t cr4 = 0;
    uc_reg_write(uc_, UC_X86_REG_CR4, &cr4);
    uc_x86_msr efer{0xC0000080, 0};
    uc_reg_write(uc_, UC_X86_REG_MSR, &efer);
    uint64_t cs = 0x18, ds = 0x10;
    if (uc_reg_write(uc_, UC_X86_REG_CS, &cs) != UC_ERR_OK) why_ = "unicorn: cannot load CS";
    for (int r : {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS, UC_X86_REG_FS, UC_X86_REG_GS})
        if (uc_reg_write(uc_, r, &ds) != UC_ERR_OK) why_ = "unicorn: cannot load a data segment";
}

Unicorn::~Unicorn() {
    if (uc_) uc_close(uc_);
}

void Unicorn::write(uint64_t addr, const void* bytes, size_t len) {
    uc_mem_write(uc_, addr, bytes, len);
    // Unicorn keeps translated code across writes from outside: drop it.
    uc_ctl_remove_cache(uc_, addr, addr + len);
}

void Unicorn::read(uint64_t addr, void* bytes, size_t len) { uc_mem_read(uc_, addr, bytes, len); }

void Unicorn::set(const Regs& r, uint64_t rip) {
    for (int i = 0; i < 16; ++i) uc_reg_write(uc_, kGpr[i], &r.gpr[i]);
    uc_reg_write(uc_, UC_X86_REG_RFLAGS, &r.rflags);
    uc_reg_write(uc_, UC_X86_REG_RIP, &rip);
}

SysRegs Unicorn::get() {
    SysRegs s{};
    for (int i = 0; i < 16; ++i) s.regs.gpr[i] = get64(uc_, kGpr[i]);
    s.regs.rflags = get64(uc_, UC_X86_REG_RFLAGS);
    s.rip = get64(uc_, UC_X86_REG_RIP);
    s.cr0 = get64(uc_, UC_X86_REG_CR0);
    s.cr3 = get64(uc_, UC_X86_REG_CR3);
    s.cr4 = get64(uc_, UC_X86_REG_CR4);
    uc_x86_msr efer{0xC0000080, 0};
    uc_reg_read(uc_, UC_X86_REG_MSR, &efer);
    s.efer = efer.value;
    for (int i = 0; i < 6; ++i) s.sel[i] = static_cast<uint16_t>(get64(uc_, kSel[i]));
    return s;
}

bool Unicorn::step() {
    const uint64_t rip = get64(uc_, UC_X86_REG_RIP);
    const uc_err e = uc_emu_start(uc_, rip, ~0ull, 0, 1);
    if (e != UC_ERR_OK) {
        why_ = uc_strerror(e);
        return false;
    }
    return true;
}

} // namespace qvmdiff
