/*
 * Builds the starting state for one run of a form: registers, flags and scratch memory. make_input
 * first fills everything with biased random values, then reshapes them to the form's Setup. Later
 * steps read what earlier ones left, so pointer registers and scratch bytes must be settled before
 * a divisor or comparand is read through them. All draws come from the one Rng passed along, so
 * adding or reordering one changes the states that follow for the same seed.
 */
#include "tests/vm/diff/states.h"

#include <string.h>

namespace qvmdiff {

namespace {

// For 8, 16, 32 and 64 bits: the largest signed value, the sign bit alone and all ones, with a few
// neighbours. A new entry changes what interesting() yields for existing seeds.
constexpr uint64_t kEdges[] = {
    0,
    1,
    2,
    0x7f,
    0x80,
    0xff,
    0x7fff,
    0x8000,
    0xffff,
    0x7fffffff,
    0x80000000,
    0xffffffff,
    0x7fffffffffffffff,
    0x8000000000000000,
    ~0ull,
    ~0ull - 1,
    0x100,
    0x10000,
    0x100000000,
};

constexpr uint64_t kBase = kPointerLow - kScratch;

// align must be a power of two. Rounding goes down, so the result stays at or above kPointerLow
// only if that is itself a multiple of align.
uint64_t pointer(Rng& rng, unsigned align) {
    uint64_t p = kPointerLow + rng.below(kPointerHigh - kPointerLow);
    // Wider alignments are requirements (cmpxchg16b), not a coin toss.
    if (align > 8 || (rng.next() & 1)) p &= ~static_cast<uint64_t>(align - 1);
    return p;
}

uint64_t width_mask(unsigned w) {
    return w >= 64 ? ~0ull : (1ull << w) - 1;
}

// addr must lie inside the scratch region; nothing checks it. Starting from zero makes narrow
// reads zero-extended.
uint64_t read_scratch(const Input* in, uint64_t addr, unsigned bytes) {
    uint64_t v = 0;
    memcpy(&v, in->scratch + (addr - kScratch), bytes);
    return v;
}

void write_scratch(Input* in, uint64_t addr, uint64_t v, unsigned bytes) {
    memcpy(in->scratch + (addr - kScratch), &v, bytes);
}

void fill_scratch(Rng& rng, Input* in) {
    switch (rng.below(3)) {
    case 0: // noise
        for (unsigned i = 0; i < kScratchBytes; i += 8) {
            const uint64_t v = rng.next();
            memcpy(in->scratch + i, &v, 8);
        }
        break;
    case 1: { // one byte everywhere with a few changed: long equal runs
        memset(in->scratch, static_cast<int>(rng.next() & 0xff), kScratchBytes);
        for (int i = 0; i < 8; ++i)
            in->scratch[kBase + rng.below(kPointerHigh - kPointerLow)] ^= 1u << rng.below(8);
        break;
    }
    default: { // two values, one of them rare
        const uint8_t common = rng.next() & 0xff, rare = rng.next() & 0xff;
        // One 64-bit draw supplies sixteen nibbles, one per byte, so kScratchBytes must be a
        // multiple of 16.
        for (unsigned i = 0; i < kScratchBytes; i += 16) {
            uint64_t nibbles = rng.next(); // one in sixteen bytes is the rare one
            for (unsigned j = 0; j < 16; ++j, nibbles >>= 4)
                in->scratch[i + j] = (nibbles & 15) == 0 ? rare : common;
        }
        break;
    }
    }
}

// A dividend in RDX:RAX (AX for bytes) whose quotient by the divisor fits.
void make_divisible(const Setup& s, Rng& rng, Input* in) {
    const unsigned w = s.div_width;
    const uint64_t m = width_mask(w);
    uint64_t* const g = in->regs.gpr;
    uint64_t d;
    if (s.divisor == kDivisorMem) {
        d = read_scratch(in, g[3], w / 8);
    } else {
        d = g[s.divisor] & m;
    }
    if (d == 0) d = 1 + rng.below(m < 1000 ? m : 1000);
    if (s.divisor == kDivisorMem)
        write_scratch(in, g[3], d, w / 8);
    else
        g[s.divisor] = (g[s.divisor] & ~m) | d;

    unsigned __int128 n;
    // Works backwards from the quotient: q * d + r, with r smaller than d in magnitude, divides
    // back to exactly q. For unsigned bytes, d = 7, q = 255 and r = 6 give 1791; 1792 would
    // already overflow the quotient.
    const uint64_t q = interesting(rng) & m;
    if (!s.div_signed) {
        const uint64_t r = rng.next() % d;
        n = static_cast<unsigned __int128>(q) * d + r;
    } else {
        const int64_t ds =
            w == 64 ? static_cast<int64_t>(d) : static_cast<int64_t>(d << (64 - w)) >> (64 - w);
        const int64_t qs =
            w == 64 ? static_cast<int64_t>(q) : static_cast<int64_t>(q << (64 - w)) >> (64 - w);
        const unsigned __int128 mag =
            ds < 0 ? 0 - static_cast<unsigned __int128>(ds) : static_cast<unsigned __int128>(ds);
        const __int128 prod = static_cast<__int128>(qs) * ds;
        __int128 r = static_cast<__int128>(rng.next() % static_cast<uint64_t>(mag));
        // Signed division truncates toward zero, so the remainder must take the dividend's sign.
        // With ds = 7, qs = -3 and r = 2, -23 / 7 gives -3, whereas -19 / 7 would give -2.
        if (prod < 0 || (prod == 0 && (rng.next() & 1))) r = -r;
        n = static_cast<unsigned __int128>(prod + r);
    }
    const uint64_t lo = static_cast<uint64_t>(n), hi = static_cast<uint64_t>(n >> 64);
    // Only the bits the division reads are replaced: upper register bits keep their noise, and a
    // byte division leaves RDX alone.
    switch (w) {
    case 8:
        g[0] = (g[0] & ~0xffffull) | (lo & 0xffff);
        break;
    case 16:
        g[0] = (g[0] & ~0xffffull) | (lo & 0xffff);
        g[2] = (g[2] & ~0xffffull) | ((lo >> 16) & 0xffff);
        break;
    case 32:
        g[0] = (g[0] & ~0xffffffffull) | (lo & 0xffffffff);
        g[2] = (g[2] & ~0xffffffffull) | (lo >> 32);
        break;
    default:
        g[0] = lo;
        g[2] = hi;
        break;
    }
}

} // namespace

Regs narrowed(const Regs& r) {
    Regs n = r;
    // The copy carries rflags through unchanged. Scratch pointers survive the masking only if the
    // region lies below 4 GiB.
    for (int i = 0; i < 16; ++i) n.gpr[i] = i < 8 ? r.gpr[i] & 0xffffffff : 0;
    return n;
}

uint64_t seed_of(const char* name) {
    // 64-bit FNV-1a; the cast keeps the hash the same whether char is signed or not.
    uint64_t h = 0xcbf29ce484222325;
    for (const char* p = name; *p; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 0x100000001b3;
    return h;
}

uint64_t interesting(Rng& rng) {
    uint64_t v;
    switch (rng.below(8)) {
    case 0:
    case 1:
        v = rng.next();
        break;
    case 2:
        v = kEdges[rng.below(sizeof kEdges / sizeof kEdges[0])];
        break;
    case 3:
        v = static_cast<uint64_t>(static_cast<int64_t>(rng.below(17)) - 8);
        break;
    case 4:
        v = 1ull << rng.below(64);
        break;
    case 5:
        v = ~(1ull << rng.below(64));
        break;
    case 6:
        v = rng.next() >> rng.below(64);
        break;
    default:
        v = rng.next() << rng.below(64);
        break;
    }
    // Splice the value into the low bytes of a random one half the time, so
    // narrow operations see edge values under noisy upper bits.
    if (rng.next() & 1) {
        const unsigned w = 8u << rng.below(3);
        const uint64_t m = (1ull << w) - 1;
        v = (rng.next() & ~m) | (v & m);
    }
    return v;
}

uint64_t random_flags(Rng& rng) {
    return (rng.next() & fl::compared) | 0x202;
}

void make_input(const Form& f, Rng& rng, Input* in) {
    const Setup& s = f.setup;
    uint64_t* const g = in->regs.gpr;
    for (int r = 0; r < 16; ++r) g[r] = interesting(rng);
    in->regs.rflags = random_flags(rng);
    fill_scratch(rng, in);
    g[4] = pointer(rng, 8);
    for (int r = 0; r < 16; ++r) {
        if (s.pointers & (1u << r)) g[r] = pointer(rng, s.align);
        if (s.small & (1u << r))
            g[r] = static_cast<uint64_t>(static_cast<int64_t>(rng.below(129)) - 64);
        if (s.counts & (1u << r)) g[r] = rng.below(4) == 0 ? rng.below(2) : rng.below(17);
        // Runs last, so it also repairs a zero from the rules above. It looks at 16 bits: the
        // value is nonzero for 16-bit and wider operands, but the low byte may still be zero, as
        // in 0x100.
        if ((s.nonzero & (1u << r)) && (g[r] & 0xffff) == 0) g[r] |= 1ull << rng.below(16);
    }
    if (s.cl_count) {
        // Mostly 0 to 69, to cross 32 and 64, where x86 shift counts wrap; one draw in five spans
        // the whole byte.
        const uint64_t c = rng.below(5) == 0 ? rng.next() & 0xff : rng.below(70);
        g[1] = (g[1] & ~0xffull) | c;
    }
    if ((s.pointers & (1u << 7)) && (rng.next() & 1)) {
        // Make the accumulator match the memory under RDI for scas/cmps runs.
        g[0] = read_scratch(in, g[7], 8);
    }
    if (s.div_width) make_divisible(s, rng, in);
    if (s.equal_to >= 0 && (rng.next() & 1)) {
        if (s.equal_to < 16) {
            g[0] = g[s.equal_to];
        } else {
            const uint64_t lo = read_scratch(in, g[3], 8);
            g[0] = lo;
            // The pair is compared with RDX:RAX. At 128 bits RDX takes the next eight bytes;
            // otherwise the eight bytes already read are split, so 0x1122334455667788 puts
            // 0x11223344 in EDX and 0x55667788 in EAX.
            if (s.equal_to == kEqualMemPair)
                g[2] = f.width == 128 ? read_scratch(in, g[3] + 8, 8)
                                      : (g[2] & ~0xffffffffull) | (lo >> 32);
        }
    }
    // Where the taken branch lands, counted from the end of the instruction. It is stored after
    // the steps above because they may write RAX or the memory at RBX.
    const uint64_t pad = kInsn + f.len() + kBranchDisp;
    switch (s.pad_at) {
    case PadAt::Nowhere:
        break;
    case PadAt::StackTop:
        write_scratch(in, g[4], pad, 8);
        break;
    case PadAt::AtRbx:
        write_scratch(in, g[3], pad, 8);
        break;
    case PadAt::InRax:
        g[0] = pad;
        break;
    }
    if (s.popf_slot) {
        // Reserved bits 3, 5 and 15 and the ID flag at random; never TF, AC
        // or NT (they would trap or change how the host returns) and always
        // IF, which an unprivileged popf cannot change.
        const uint64_t v = (rng.next() & (fl::compared | 0x8028 | (1u << 21))) | 0x202;
        write_scratch(in, g[4], v, 8);
    }
}

} // namespace qvmdiff
