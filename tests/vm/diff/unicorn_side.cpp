/*
 * Drives one unicorn x86 engine as a single-stepping reference processor whose registers and
 * memory can be set and read back. The constructor opens the engine, maps RAM and installs an
 * exception hook; a caller then fills memory and registers, steps, and takes a snapshot. The mode
 * picked at construction decides which register names every later transfer uses. Failures end up
 * in why_, which nothing here resets, so ok() stays false after the first one.
 */
#include "tests/vm/diff/unicorn_side.h"

#include <stdio.h>
#include <unicorn/unicorn.h>

#include <initializer_list>

namespace qvmdiff {

namespace {

// Ordered by x86 register number, so entry i pairs with gpr[i]; for example 4 is ESP, not EBX.
const int kGpr32[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                       UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};
const int kGpr64[16] = {UC_X86_REG_RAX, UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_RBX,
                        UC_X86_REG_RSP, UC_X86_REG_RBP, UC_X86_REG_RSI, UC_X86_REG_RDI,
                        UC_X86_REG_R8,  UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11,
                        UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15};
const int kSel[6] = {UC_X86_REG_ES, UC_X86_REG_CS, UC_X86_REG_SS,
                     UC_X86_REG_DS, UC_X86_REG_FS, UC_X86_REG_GS};

uint64_t get32(uc_engine* uc, int reg) {
    uint32_t v = 0;
    // A narrower register, such as a selector, may fill only part of v; the zero start keeps the
    // remaining bytes zero.
    uc_reg_read(uc, reg, &v);
    return v;
}

void set32(uc_engine* uc, int reg, uint64_t v) {
    uint32_t w = static_cast<uint32_t>(v);
    uc_reg_write(uc, reg, &w);
}

uint64_t get64(uc_engine* uc, int reg) {
    uint64_t v = 0;
    uc_reg_read(uc, reg, &v);
    return v;
}

// Unicorn turns a guest exception into an interrupt hook call; the vector
// and CR2 go into the refusal message.
void on_interrupt(uc_engine* uc, uint32_t vector, void* user) {
    char* why = static_cast<char*>(user);
    const uint64_t cr2 = get64(uc, UC_X86_REG_CR2);
    // The 96 must match the size of exception_, the buffer passed as user data when the hook is
    // added.
    snprintf(why, 96, "unicorn: exception %u (cr2 %#llx)", vector,
             static_cast<unsigned long long>(cr2));
    uc_emu_stop(uc);
}

} // namespace

Unicorn::Unicorn(bool long_mode) : wide_(long_mode) {
    // A 32-bit instance for protected mode: its API has only the 32-bit
    // registers (RAX..R15 read as zero there) and it never enters long mode
    // (CR0.PG with EFER.LME makes PAE paging). A 64-bit instance for long
    // mode: unicorn's own start state, paging off until the caller sets it.
    if (uc_open(UC_ARCH_X86, long_mode ? UC_MODE_64 : UC_MODE_32, &uc_) != UC_ERR_OK) {
        why_ = "unicorn: cannot open an x86 instance";
        // A null handle keeps the destructor from closing an engine that never opened.
        uc_ = nullptr;
        return;
    }
    if (uc_mem_map(uc_, 0, kGuestRamBytes, UC_PROT_ALL) != UC_ERR_OK) {
        why_ = "unicorn: cannot map guest RAM";
        return;
    }
    uc_hook hook;
    // A begin address above the end (1, 0) makes the hook apply everywhere. It keeps a pointer to
    // exception_, so the object must stay at its address.
    uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), exception_, 1, 0);
    // The table must be in RAM and GDTR set before the selector loads below, which fetch their
    // descriptors from it.
    write(kGdtAddr, kFlatGdt, sizeof kFlatGdt);
    uc_x86_mmr gdtr{0, kGdtAddr, sizeof kFlatGdt - 1, 0};
    uc_reg_write(uc_, UC_X86_REG_GDTR, &gdtr);
    if (long_mode) return;
    // Selector 0x18 is GDT entry 3 and 0x10 is entry 2, both with privilege level 0.
    uint32_t cs = 0x18, ds = 0x10;
    if (uc_reg_write(uc_, UC_X86_REG_CS, &cs) != UC_ERR_OK) why_ = "unicorn: cannot load CS";
    for (int r : {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS, UC_X86_REG_FS, UC_X86_REG_GS})
        if (uc_reg_write(uc_, r, &ds) != UC_ERR_OK) why_ = "unicorn: cannot load a data segment";
}

void Unicorn::enable_paging(uint64_t cr3) {
    // Bit 5 is PAE, which long-mode paging requires, so CR4 and CR3 are loaded before CR0 turns on
    // PG (bit 31) along with PE (bit 0).
    uint64_t cr4 = 0x20;
    uc_reg_write(uc_, UC_X86_REG_CR4, &cr4);
    uc_reg_write(uc_, UC_X86_REG_CR3, &cr3);
    uint64_t cr0 = get64(uc_, UC_X86_REG_CR0) | 0x80000001;
    uc_reg_write(uc_, UC_X86_REG_CR0, &cr0);
}

Unicorn::~Unicorn() {
    if (uc_) uc_close(uc_);
}

void Unicorn::write(uint64_t addr, const void* bytes, size_t len) {
    uc_mem_write(uc_, addr, bytes, len);
    // Unicorn keeps translated code across writes from outside: drop it.
    uc_ctl_remove_cache(uc_, addr, addr + len);
}

void Unicorn::read(uint64_t addr, void* bytes, size_t len) {
    uc_mem_read(uc_, addr, bytes, len);
}

void Unicorn::set(const Regs& r, uint64_t rip) {
    if (wide_) {
        for (int i = 0; i < 16; ++i) uc_reg_write(uc_, kGpr64[i], &r.gpr[i]);
        uc_reg_write(uc_, UC_X86_REG_RFLAGS, &r.rflags);
        uc_reg_write(uc_, UC_X86_REG_RIP, &rip);
        return;
    }
    for (int i = 0; i < 8; ++i) set32(uc_, kGpr32[i], r.gpr[i]);
    set32(uc_, UC_X86_REG_EFLAGS, r.rflags);
    set32(uc_, UC_X86_REG_EIP, rip);
}

SysRegs Unicorn::get() {
    // Zeroed first, so gpr[8] to gpr[15] read as zero from a 32-bit instance.
    SysRegs s{};
    if (wide_) {
        for (int i = 0; i < 16; ++i) s.regs.gpr[i] = get64(uc_, kGpr64[i]);
        s.regs.rflags = get64(uc_, UC_X86_REG_RFLAGS);
        s.rip = get64(uc_, UC_X86_REG_RIP);
    } else {
        for (int i = 0; i < 8; ++i) s.regs.gpr[i] = get32(uc_, kGpr32[i]);
        s.regs.rflags = get32(uc_, UC_X86_REG_EFLAGS);
        s.rip = get32(uc_, UC_X86_REG_EIP);
    }
    s.cr0 = get64(uc_, UC_X86_REG_CR0);
    s.cr3 = get64(uc_, UC_X86_REG_CR3);
    s.cr4 = get64(uc_, UC_X86_REG_CR4);
    uc_x86_msr efer{0xC0000080, 0};
    uc_reg_read(uc_, UC_X86_REG_MSR, &efer);
    s.efer = efer.value;
    for (int i = 0; i < 6; ++i) s.sel[i] = static_cast<uint16_t>(get32(uc_, kSel[i]));
    return s;
}

bool Unicorn::step() {
    const uint64_t rip = wide_ ? get64(uc_, UC_X86_REG_RIP) : get32(uc_, UC_X86_REG_EIP);
    // Cleared so that a message left by an earlier step is not taken for a new exception.
    exception_[0] = 0;
    // The end address is out of reach and the timeout is off; the count of 1 ends the run.
    const uc_err e = uc_emu_start(uc_, rip, ~0ull, 0, 1);
    // Checked before the return code, because a run stopped by the hook can still return
    // UC_ERR_OK. The text lives in this object and lasts until the next step().
    if (exception_[0]) {
        why_ = exception_;
        return false;
    }
    if (e != UC_ERR_OK) {
        why_ = uc_strerror(e);
        return false;
    }
    return true;
}

} // namespace qvmdiff
