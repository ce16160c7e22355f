// The PVH loader: what a sound image becomes in the machine, and a table of
// broken images, each refused with its own message and without touching the
// machine it was offered to.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "support/elf_builder.h"
#include "vm/devices/platform_ports.h"
#include "vm/loader/pvh.h"
#include "vm/machine.h"

using namespace qvm;
using namespace vmtest;

namespace {

// Feeds built ELF files to the loader and compares RAM bytes, processor state and error text with
// what each should give. A test starts from minimal_image, a note segment followed by one load
// segment at 0x100000, changes the layout, has build_elf write it and, for some broken images,
// edits the written bytes as well. load_pvh works on a Machine whose RAM is a buffer the test
// owns, so results are read straight from that buffer; check_pvh takes only the file and a RAM
// size. Both return nullptr for success and a message otherwise. The last test also runs what it
// loads.
constexpr uint64_t RAM = 8u << 20;

// The machine works directly on ram's storage, so ram must be declared first: members are built in
// declaration order, and m's initializer needs the buffer. Resizing ram afterwards could leave the
// machine with a stale pointer.
struct TestMachine {
    Bytes ram = Bytes(RAM);
    Machine m{ram.data(), RAM};
};

// These three bytes occupy 0x100000 to 0x100002, which is why a segment at 0x100002 is enough to
// overlap them in the broken table. The tests using them load or check the image without running
// it.
const Bytes CODE = {0x0F, 0x0B, 0xF4}; // ud2; hlt

// Both classes load alike; only the width of the fields differs.
TEST(Loader, SoundImageLandsAtItsPhysicalAddresses) {
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "ELF64" : "ELF32");
        ElfLayout layout = minimal_image(CODE);
        if (!wide) layout = as_elf32(layout);
        // A data segment linked high but loaded low, with a zero-filled tail.
        SegmentLayout data = load_segment(0x200000, {1, 2, 3, 4, 5}, 0x3000);
        data.vaddr = wide ? 0xFFFF800000200000 : 0xC0200000;
        layout.segments.push_back(data);
        const Bytes elf = build_elf(layout);
        TestMachine t;
        t.ram[0x200005] = 0xAA; // left over from an earlier run: the tail must be cleared
        t.ram[0x7FFFFF] = 0x55;
        PvhImage image{};
        ASSERT_EQ(load_pvh(t.m, elf.data(), elf.size(), &image), nullptr);
        EXPECT_EQ(image.entry, 0x100000u);
        ASSERT_EQ(image.segment_count, 2u);
        EXPECT_EQ(Bytes(&t.ram[0x100000], &t.ram[0x100003]), CODE);
        EXPECT_EQ(Bytes(&t.ram[0x200000], &t.ram[0x200005]), Bytes({1, 2, 3, 4, 5}));
        for (uint64_t a = 0x200005; a < 0x203000; ++a) ASSERT_EQ(t.ram[a], 0) << a;
        EXPECT_EQ(t.ram[0x7FFFFF], 0);
        EXPECT_EQ(t.m.cpu().rip, 0x100000u);
        EXPECT_EQ(mode_of(t.m.cpu()), Mode::Protected32);
    }
}

TEST(Loader, StartInfoDescribesTheMachine) {
    const Bytes elf = build_elf(minimal_image(CODE));
    TestMachine t;
    ASSERT_EQ(load_pvh(t.m, elf.data(), elf.size()), nullptr);
    const uint8_t* si = &t.ram[START_INFO_ADDRESS];
    EXPECT_EQ(get32(si + 0), 0x336ec578u);
    EXPECT_EQ(get32(si + 4), 1u);  // version
    EXPECT_EQ(get32(si + 12), 0u); // no modules
    EXPECT_EQ(get64(si + 32), 0u); // no ACPI
    // QEMU's map for its pc machine: the firmware's areas, RAM around them.
    const uint64_t map_want[][3] = {{0, 0x9FC00, 1},
                                    {0x9FC00, 0x400, 2},
                                    {0xF0000, 0x10000, 2},
                                    {0x100000, RAM - 0x120000, 1},
                                    {RAM - 0x20000, 0x20000, 2},
                                    {0xFFFC0000, 0x40000, 2},
                                    {0xFD00000000, 0x300000000, 2}};
    ASSERT_EQ(get32(si + 48), 7u);
    const uint8_t* map = &t.ram[get64(si + 40)];
    for (const auto& e : map_want) {
        EXPECT_EQ(get64(map + 0), e[0]);
        EXPECT_EQ(get64(map + 8), e[1]);
        EXPECT_EQ(get32(map + 16), e[2]);
        map += 24;
    }
    const uint64_t cmdline = get64(si + 24);
    ASSERT_NE(cmdline, 0u);
    EXPECT_EQ(t.ram[cmdline], 0); // empty, zero-terminated
    // Everything the loader wrote lies inside the page it keeps for itself.
    for (uint64_t p : {get64(si + 40) + 7 * 24, cmdline + 1})
        EXPECT_LE(p, START_INFO_PAGE + START_INFO_PAGE_BYTES);
}

// The descriptor at selector sel of the GDT in RAM, as a segment cache.
Segment descriptor(const TestMachine& t, const DescriptorTable& gdtr, uint16_t sel) {
    // A descriptor is 8 bytes and the table limit is the offset of its last valid byte, hence sel
    // + 7. The selector serves as a byte offset, which holds only while its low three bits are
    // zero. EXPECT is used because ASSERT needs a function returning void.
    EXPECT_LE(sel + 7u, gdtr.limit);
    const uint64_t d = get64(&t.ram[gdtr.base + sel]);
    // The limit is split: bits 0 to 15 of the descriptor, then bits 48 to 51, which the shift by
    // 32 brings to 16 to 19. For 0x00CF9B000000FFFF this gives 0xFFFFF, and the granularity step
    // below turns it into 0xFFFFFFFF.
    uint32_t limit = static_cast<uint32_t>((d & 0xFFFF) | ((d >> 32) & 0xF0000));
    // The mask removes the four limit bits lying between the access byte and the flags: 0xCF9B
    // becomes 0xC09B, the form the segment caches use.
    const uint16_t attributes = static_cast<uint16_t>((d >> 40) & 0xF0FF);
    if (attributes & seg_attr::granularity) limit = (limit << 12) | 0xFFF;
    // The base is split as well: bits 16 to 39 give its low 24 bits, and bits 56 to 63 its top
    // byte.
    const uint64_t base = ((d >> 16) & 0xFFFFFF) | ((d >> 32) & 0xFF000000);
    return {sel, attributes, limit, base};
}

TEST(Loader, EntryStateIsThePvhOne) {
    const Bytes elf = build_elf(minimal_image(CODE));
    TestMachine t;
    ASSERT_EQ(load_pvh(t.m, elf.data(), elf.size()), nullptr);
    const CpuState s = t.m.cpu();
    EXPECT_EQ(s.rip, 0x100000u);
    EXPECT_EQ(s.gpr[RBX], START_INFO_ADDRESS);
    EXPECT_EQ(s.rflags, rflags::fixed1); // IF, TF, VM clear
    EXPECT_EQ(s.cr0, cr0::pe | cr0::et); // protected mode, paging off
    EXPECT_EQ(s.cr4, 0u);
    EXPECT_EQ(s.efer, 0u);
    EXPECT_EQ(mode_of(s), Mode::Protected32);
    // Flat 4 GiB segments, and the GDT in RAM says the same as the caches,
    // so a guest that reloads a selector before its own lgdt gets them back.
    for (int r = ES; r <= GS; ++r) {
        const Segment& c = s.seg[r];
        SCOPED_TRACE(r);
        EXPECT_EQ(c.base, 0u);
        EXPECT_EQ(c.limit, 0xFFFFFFFFu);
        EXPECT_EQ(c.selector, r == CS ? BOOT_CODE_SELECTOR : BOOT_DATA_SELECTOR);
        // Both sides are reduced to 0 or 1, since the masked attribute is the bit's own value. The
        // & binds tighter than the conditional, so no parentheses are needed.
        EXPECT_EQ(c.attributes & seg_attr::code ? 1 : 0, r == CS ? 1 : 0);
        const Segment g = descriptor(t, s.gdtr, c.selector);
        EXPECT_EQ(g.attributes, c.attributes);
        EXPECT_EQ(g.limit, c.limit);
        EXPECT_EQ(g.base, c.base);
    }
    // The loop only shows that cache and table agree with each other; these exact values catch
    // both being wrong in the same way.
    EXPECT_EQ(s.seg[CS].attributes, 0xC09B);
    EXPECT_EQ(s.seg[DS].attributes, 0xC093);
}

// Notes as linkers write them: after other notes, padded to 8.
TEST(Loader, FindsTheNoteAmongOthers) {
    const Bytes gnu = note("GNU", 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    struct Case {
        const char* name;
        Bytes notes;
        uint64_t align;
    } cases[] = {
        {"after a GNU note",
         [&] {
             Bytes b = gnu;
             Bytes x = note("Xen", 18, le32(0x100001));
             b.insert(b.end(), x.begin(), x.end());
             return b;
         }(),
         4},
        {"padded to 8",
         [&] {
             Bytes b = note("GNU", 3, {1, 2, 3}, 8);
             Bytes x = note("Xen", 18, le32(0x100001), 8);
             b.insert(b.end(), x.begin(), x.end());
             return b;
         }(),
         8},
        {"other Xen notes first",
         [&] {
             Bytes b = note("Xen", 6, {'l', 'n', 'x', 0});
             Bytes x = note("Xen", 18, le32(0x100001));
             b.insert(b.end(), x.begin(), x.end());
             return b;
         }(),
         4},
        {"64-bit descriptor", note("Xen", 18, {0x01, 0x00, 0x10, 0, 0, 0, 0, 0}), 4},
    };
    for (const bool wide : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(wide ? "ELF64: " : "ELF32: ") + c.name);
            ElfLayout layout = minimal_image(CODE);
            if (!wide) layout = as_elf32(layout);
            layout.segments[0].data = c.notes;
            layout.segments[0].align = c.align;
            const Bytes elf = build_elf(layout);
            PvhImage image{};
            ASSERT_EQ(check_pvh(elf.data(), elf.size(), RAM, image), nullptr);
            EXPECT_EQ(image.entry, 0x100001u);
        }
    }
}

// The bound is the file's size alone: a sound image said to be one byte
// longer than it is refused before any of it is read.
TEST(Loader, RefusesAFileOverTheBoundBySize) {
    const Bytes elf = build_elf(minimal_image(CODE));
    PvhImage image{};
    EXPECT_EQ(check_pvh(elf.data(), elf.size(), RAM, image), nullptr);
    EXPECT_STREQ(check_pvh(elf.data(), MAX_IMAGE_BYTES + 1, RAM, image), load_error::too_large);
}

TEST(Loader, EmptyAndTouchingSegmentsAreSound) {
    // 0x1000 bytes of code fill 0x100000 to 0x100FFF exactly, so the next segment begins where
    // this one ends without sharing a byte.
    ElfLayout layout = minimal_image(Bytes(0x1000, 0x90));
    layout.segments.push_back(load_segment(0x101000, {7}, 0x1000)); // touches the first
    // Its address lies inside the first segment, so an overlap check that did not leave out empty
    // segments would refuse the image. It is also missing from the count below.
    layout.segments.push_back(load_segment(0x100800, {}, 0));       // loads nothing
    layout.segments.back().memsz = 0;
    const Bytes elf = build_elf(layout);
    PvhImage image{};
    ASSERT_EQ(check_pvh(elf.data(), elf.size(), RAM, image), nullptr);
    EXPECT_EQ(image.segment_count, 2u);
}

// Where a class keeps the fields the table below breaks byte by byte.
struct Fields {
    bool wide;
    size_t phoff, phentsize, note_offset, note_filesz; // the last two: the first program header's
    void word(Bytes& b, size_t at, uint64_t v) const {
        if (wide)
            put64(b, at, v);
        else
            put32(b, at, static_cast<uint32_t>(v));
    }
};
constexpr Fields ELF64_FIELDS{true, 32, 54, 64 + 8, 64 + 32};
constexpr Fields ELF32_FIELDS{false, 28, 42, 52 + 4, 52 + 16};

struct Broken {
    const char* name;
    std::function<void(ElfLayout&)> layout_change;           // applied before writing
    std::function<void(Bytes&, const Fields&)> bytes_change; // applied to the written file
    const char* message;
    uint64_t ram = RAM;
    const char* message32 = nullptr; // the ELF32 file's, where it differs
};

void none(ElfLayout&) {}
void same(Bytes&, const Fields&) {}

// Each case is written as ELF64 and as ELF32: the checks are the same.
const Broken BROKEN[] = {
    {"empty file", none, [](Bytes& b, const Fields&) { b.clear(); }, load_error::truncated_header},
    {"three bytes of magic", none, [](Bytes& b, const Fields&) { b.resize(3); },
     load_error::truncated_header},
    {"identity cut short", none, [](Bytes& b, const Fields&) { b.resize(5); },
     load_error::truncated_header},
    {"header cut short", none, [](Bytes& b, const Fields&) { b.resize(40); },
     load_error::truncated_header},
    {"not ELF", none, [](Bytes& b, const Fields&) { b[0] = 'M', b[1] = 'Z'; }, load_error::not_elf},
    {"unknown class", none, [](Bytes& b, const Fields&) { b[4] = 3; }, load_error::bad_class},
    {"class zero", none, [](Bytes& b, const Fields&) { b[4] = 0; }, load_error::bad_class},
    {"big-endian", [](ElfLayout& s) { s.data_encoding = 2; }, same, load_error::not_little_endian},
    {"ELF version 0", [](ElfLayout& s) { s.version = 0; }, same, load_error::bad_version},
    {"another processor", [](ElfLayout& s) { s.machine = 183; }, same, load_error::not_x86_64, RAM,
     load_error::not_i386},
    {"the other class's processor", [](ElfLayout& s) { s.machine = s.elf_class == 1 ? 62 : 3; },
     same, load_error::not_x86_64, RAM, load_error::not_i386},
    {"shared object", [](ElfLayout& s) { s.type = 3; }, same, load_error::not_executable},
    {"odd program header size", none,
     [](Bytes& b, const Fields& f) { put16(b, f.phentsize, f.wide ? 32 : 56); },
     load_error::bad_phentsize_64, RAM, load_error::bad_phentsize_32},
    {"program headers past the end", none,
     [](Bytes& b, const Fields& f) { f.word(b, f.phoff, b.size() - 8); },
     load_error::truncated_phdrs},
    {"segment data cut short", none, [](Bytes& b, const Fields&) { b.pop_back(); },
     load_error::truncated_segment},
    {"more file bytes than memory bytes", [](ElfLayout& s) { s.segments[1].memsz = 1; }, same,
     load_error::file_exceeds_memory},
    {"segment past the end of RAM",
     [](ElfLayout& s) { s.segments.push_back(load_segment(RAM - 0x800, {1}, 0x1000)); }, same,
     load_error::segment_outside_ram},
    {"segment wrapping the address space",
     [](ElfLayout& s) {
         const uint64_t top = s.elf_class == 1 ? UINT32_MAX : ~uint64_t{0};
         s.segments.push_back(load_segment(top - 0xFFF, {1}, 0x2000));
     },
     same, load_error::segment_outside_ram},
    {"overlapping segments",
     [](ElfLayout& s) { s.segments.push_back(load_segment(0x100002, {1}, 0x10)); }, same,
     load_error::segments_overlap},
    {"segment over the start-info page",
     [](ElfLayout& s) { s.segments.push_back(load_segment(START_INFO_PAGE + 0x800, {1})); }, same,
     load_error::segment_over_start_info},
    {"segment ending in the start-info page",
     [](ElfLayout& s) { s.segments.push_back(load_segment(START_INFO_PAGE - 8, {}, 9)); }, same,
     load_error::segment_over_start_info},
    {"no loadable segment", [](ElfLayout& s) { s.segments.pop_back(); }, same,
     load_error::no_load_segment},
    {"no note segment", [](ElfLayout& s) { s.segments.erase(s.segments.begin()); }, same,
     load_error::no_pvh_note},
    {"note of another owner", [](ElfLayout& s) { s.segments[0].data = note("GNU", 18, le32(1)); },
     same, load_error::no_pvh_note},
    {"Xen note of another type",
     [](ElfLayout& s) { s.segments[0].data = note("Xen", 17, le32(1)); }, same,
     load_error::no_pvh_note},
    {"owner without its NUL", [](ElfLayout& s) { put32(s.segments[0].data, 0, 3); }, same,
     load_error::no_pvh_note},
    {"two-byte descriptor",
     [](ElfLayout& s) {
         s.segments[0].data = note("Xen", 18, {1, 0});
     },
     same, load_error::short_pvh_note},
    {"name size past the segment", [](ElfLayout& s) { put32(s.segments[0].data, 0, 0xFFFFFFF0); },
     same, load_error::malformed_note},
    {"descriptor size past the segment",
     [](ElfLayout& s) { put32(s.segments[0].data, 4, 0xFFFFFFFF); }, same,
     load_error::malformed_note},
    {"note header cut short", [](ElfLayout& s) { s.segments[0].data.resize(8); }, same,
     load_error::malformed_note},
    {"note segment past the end", [](ElfLayout& s) { s.segments[0].data.clear(); },
     [](Bytes& b, const Fields& f) {
         f.word(b, f.note_offset, b.size() - 2);
         f.word(b, f.note_filesz, 20);
     },
     load_error::truncated_note},
    {"entry outside RAM",
     [](ElfLayout& s) { s.segments[0] = pvh_note_segment(static_cast<uint32_t>(RAM)); }, same,
     load_error::entry_outside_ram},
    {"RAM smaller than the start-info page",
     [](ElfLayout& s) {
         s.segments = {pvh_note_segment(0x1000), load_segment(0x1000, {0xF4})};
     },
     same, load_error::ram_too_small, START_INFO_PAGE + 0x800},
    {"more segments than the loader takes",
     [](ElfLayout& s) {
         for (uint64_t i = 1; i <= MAX_LOAD_SEGMENTS; ++i)
             s.segments.push_back(load_segment(0x100000 + i * 0x1000, {1}));
     },
     same, load_error::too_many_segments},
};

// Each broken image offered to a machine running a sound one: refused with
// its message, and the machine's RAM and processor are as they were.
TEST(Loader, BrokenImagesAreRefusedAndLeaveTheMachineAlone) {
    for (const bool wide : {true, false}) {
        for (const Broken& c : BROKEN) {
            SCOPED_TRACE(std::string(wide ? "ELF64: " : "ELF32: ") + c.name);
            ElfLayout layout = minimal_image(CODE);
            if (!wide) layout = as_elf32(layout);
            c.layout_change(layout);
            Bytes elf = build_elf(layout);
            c.bytes_change(elf, wide ? ELF64_FIELDS : ELF32_FIELDS);

            Bytes ram(c.ram);
            Machine m(ram.data(), ram.size());
            if (c.ram >= RAM) {
                const Bytes good = build_elf(minimal_image({0x90, 0xF4}));
                ASSERT_EQ(load_pvh(m, good.data(), good.size()), nullptr);
            }
            ram[ram.size() - 1] = 0x77;
            CpuState before = m.cpu();
            before.gpr[RAX] = 0x1234;
            m.set_cpu(before);
            const Bytes ram_before = ram;

            const char* why = load_pvh(m, elf.data(), elf.size());
            ASSERT_NE(why, nullptr);
            EXPECT_STREQ(why, !wide && c.message32 ? c.message32 : c.message);
            EXPECT_TRUE(ram == ram_before) << "RAM changed";
            const CpuState after = m.cpu();
            EXPECT_EQ(after.rip, before.rip);
            EXPECT_EQ(after.gpr[RAX], 0x1234u);
        }
    }
}

} // namespace

namespace {

// The page's flow: one machine boots image after image. Each boot starts
// from its own entry with nothing left of the last run (not its halt, its
// fault, its decoded code or its RAM).
TEST(Loader, RebootsARunningMachine) {
    auto ports = std::make_unique<PlatformPorts>();
    // The machine is given a decoded-code cache because every image here loads at the same
    // address: code kept from the last boot would print the wrong letter.
    Bytes ram(RAM), cache(Machine::cache_bytes_for(RAM));
    Machine m(ram.data(), RAM, ports.get(), cache.data(), cache.size());
    // Empties the transmit buffer, up to 64 bytes at a time until nothing is left, so each step
    // sees only its own output.
    const auto serial = [&] {
        std::string s;
        uint8_t buf[64];
        for (size_t n; (n = ports->com1().transmitted().take(buf, sizeof buf)) > 0;)
            s.append(buf, buf + n);
        return s;
    };
    // mov dx, 0x3f8; mov al, CHAR; out dx, al; then `last`.
    const auto image = [](char c, Bytes last) {
        // The entry state is 32-bit, so 0x66 is needed for a 16-bit immediate; without it the mov
        // would swallow the next two bytes. The sequence is 4 + 2 + 1 = 7 bytes long, which puts
        // `last` at 0x100007.
        Bytes code = {0x66, 0xBA, 0xF8, 0x03, 0xB0, static_cast<uint8_t>(c), 0xEE};
        code.insert(code.end(), last.begin(), last.end());
        return build_elf(minimal_image(code));
    };
    const Bytes halts = image('a', {0xF4}), faults = image('b', {0x0F, 0x0B});
    const Bytes halts_again = image('c', {0xF4});
    struct Step {
        // A reference, since the images outlive the steps and one is used twice. The order makes a
        // boot follow both a halt and a fault.
        const Bytes& elf;
        StopKind kind;
        const char* out;
    } steps[] = {{halts, StopKind::Halted, "a"},
                 {faults, StopKind::Fault, "b"},
                 {halts_again, StopKind::Halted, "c"},
                 {faults, StopKind::Fault, "b"}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.out);
        ASSERT_EQ(load_pvh(m, s.elf.data(), s.elf.size()), nullptr);
        const StopReport r = m.run(1000);
        EXPECT_EQ(r.kind, s.kind);
        // A halt counts as executed, so RIP is past the one-byte hlt at 0x100008; the fault leaves
        // it on the ud2 at 0x100007.
        EXPECT_EQ(r.rip, 0x100007u + (s.kind == StopKind::Halted ? 1 : 0));
        EXPECT_EQ(serial(), s.out);
    }
}

} // namespace
