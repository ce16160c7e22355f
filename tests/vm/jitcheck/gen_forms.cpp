// Writes the data of the forms image (forms.S): for each 64-bit form of the
// differential table, its bytes with pads after them as the differential
// guest lays them out, for a slot of its own (so that each form's block is
// decoded and compiled once), and a few random inputs shaped as its Setup
// says, its pad addresses moved to the slot. Three files: OUT.bin (records,
// code blobs, scratch inputs; .incbin'd), OUT.inc (the record layout and
// addresses as assembler constants) and OUT.txt (the results area:
// "results ADDRESS BYTES STRIDE REGS_BYTES", the scratch inputs: "inputs
// OFFSET_IN_BIN STRIDE", then "record INDEX FORM INPUT" lines, for the
// test's messages and plants). The forms are written once, in
// tests/vm/diff.
//
//   jitcheck_gen_forms OUT 64|32 INPUTS_PER_FORM REPEATS
//
// 64: the forms valid in 64-bit code, for long mode; 32: those valid in
// 32-bit code, for protected mode, their registers narrowed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/vm/diff/forms.h"
#include "tests/vm/diff/layout.h"
#include "tests/vm/diff/states.h"

namespace {

using namespace qvmdiff;

// One record, in 64-bit words.
enum Word : unsigned {
    kBlobOffset,    // from the start of OUT.bin
    kSlot,          // where the driver copies the blob and runs it
    kScratchOffset, // from the start of OUT.bin
    kResult,        // absolute address of this record's results
    kFlagsMask,     // the flags the form defines for these inputs
    kRflagsIn,
    kGprIn, // sixteen words, encoding order
    kRecordWords = kGprIn + 16,
};

// Every form's bytes and both pads fit in one blob, the same length for all
// (so a copy overwrites all of the previous form's bytes); the rest int3.
constexpr size_t kBlobBytes = 0x100;
// Each pad jumps back to the driver through the cell at kSavePage:
// jmp [disp32], which 64-bit code spells with a SIB byte (without one the
// address would be RIP-relative).
constexpr uint8_t kPadJump64[] = {0xff, 0x24, 0x25};
constexpr uint8_t kPadJump32[] = {0xff, 0x25};
constexpr size_t kPadBytes = sizeof kPadJump64 + 4;

// The slots, above the display's 1 MiB: far enough apart that a
// RIP-relative operand of a form (at most 0x3900 past it) stays inside its
// own slot, past its blob.
constexpr uint64_t kSlots = 0x5000000;
constexpr uint64_t kSlotBytes = 0x4000;
constexpr uint64_t kRamBytes = 0x8000000;

// Results: RFLAGS, the sixteen registers, then the scratch area.
constexpr uint64_t kResults = 0x2000000;
constexpr uint64_t kResultRegsBytes = 17 * 8;
constexpr uint64_t kResultStride = (kResultRegsBytes + kScratchBytes + 0xff) & ~uint64_t{0xff};
constexpr uint64_t kResultsEnd = 0x3000000; // the paging cases' region starts here
// The image loads at 1 MiB: its data must end below the differential region.
constexpr uint64_t kDataLimit = kRegion - 0x200000;

void put_pad(uint8_t* at, bool bits32) {
    const uint8_t* jump = bits32 ? kPadJump32 : kPadJump64;
    const size_t n = bits32 ? sizeof kPadJump32 : sizeof kPadJump64;
    memcpy(at, jump, n);
    const uint32_t cell = static_cast<uint32_t>(kSavePage);
    memcpy(at + n, &cell, 4);
}

// make_input plants the taken-branch pad of a form run at kInsn.
void move_pad(const Form& f, uint64_t pad, Input* in) {
    uint64_t* const g = in->regs.gpr;
    switch (f.setup.pad_at) {
    case PadAt::Nowhere:
        return;
    case PadAt::StackTop:
        memcpy(in->scratch + (g[4] - kScratch), &pad, 8);
        return;
    case PadAt::AtRbx:
        memcpy(in->scratch + (g[3] - kScratch), &pad, 8);
        return;
    case PadAt::InRax:
        g[0] = pad;
        return;
    }
}

bool write_file(const std::string& path, const void* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5 || (strcmp(argv[2], "64") != 0 && strcmp(argv[2], "32") != 0)) {
        fprintf(stderr, "usage: %s OUT 64|32 INPUTS_PER_FORM REPEATS\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    const bool bits32 = strcmp(argv[2], "32") == 0;
    const unsigned inputs = static_cast<unsigned>(strtoul(argv[3], nullptr, 0));
    const unsigned repeats = static_cast<unsigned>(strtoul(argv[4], nullptr, 0));
    if (inputs == 0 || repeats == 0) {
        fprintf(stderr, "%s: inputs and repeats must be at least 1\n", argv[0]);
        return 2;
    }

    std::vector<const Form*> chosen;
    for (size_t i = 0; i < form_count(); ++i)
        if (forms()[i].modes != (bits32 ? Modes::LongOnly : Modes::ProtectedOnly))
            chosen.push_back(&forms()[i]);
    const size_t records = chosen.size() * inputs;
    const size_t record_bytes = kRecordWords * 8;
    const size_t blobs_at = records * record_bytes;
    const size_t scratch_at = blobs_at + chosen.size() * kBlobBytes;
    const size_t total = scratch_at + records * kScratchBytes;
    if (kResults + records * kResultStride > kResultsEnd || 0x100000 + total > kDataLimit ||
        kSlots + chosen.size() * kSlotBytes > kRamBytes) {
        fprintf(stderr, "%s: %zu records do not fit the image's layout\n", argv[0], records);
        return 1;
    }

    std::vector<uint8_t> bin(total);
    std::string text =
        "results " + std::to_string(kResults) + " " + std::to_string(records * kResultStride) +
        " " + std::to_string(kResultStride) + " " + std::to_string(kResultRegsBytes) + "\ninputs " +
        std::to_string(scratch_at) + " " + std::to_string(kScratchBytes) + "\n";
    for (size_t fi = 0; fi < chosen.size(); ++fi) {
        const Form& f = *chosen[fi];
        if (f.len() + kBranchDisp + kPadBytes > kBlobBytes) {
            fprintf(stderr, "%s: form %s is too long for its blob\n", argv[0], f.name);
            return 1;
        }
        uint8_t* blob = &bin[blobs_at + fi * kBlobBytes];
        memset(blob, 0xcc, kBlobBytes);
        memcpy(blob, f.bytes, f.len());
        put_pad(blob + f.len(), bits32);
        put_pad(blob + f.len() + kBranchDisp, bits32);

        // The differential tests' seeds, so the inputs are theirs.
        Rng rng(seed_of(f.name) ^ (bits32 ? 32 : 0));
        for (unsigned k = 0; k < inputs; ++k) {
            const size_t r = fi * inputs + k;
            static Input in;
            make_input(f, rng, &in);
            if (bits32) in.regs = narrowed(in.regs);
            bool skip = false;
            const uint64_t undefined = undefined_flags(f, in.regs, &skip);
            uint64_t w[kRecordWords] = {};
            w[kBlobOffset] = blobs_at + fi * kBlobBytes;
            w[kSlot] = kSlots + fi * kSlotBytes;
            move_pad(f, w[kSlot] + f.len() + kBranchDisp, &in);
            w[kScratchOffset] = scratch_at + r * kScratchBytes;
            w[kResult] = kResults + r * kResultStride;
            w[kFlagsMask] = ~undefined;
            w[kRflagsIn] = in.regs.rflags;
            memcpy(&w[kGprIn], in.regs.gpr, sizeof in.regs.gpr);
            memcpy(&bin[r * record_bytes], w, record_bytes);
            memcpy(&bin[scratch_at + r * kScratchBytes], in.scratch, kScratchBytes);
            text += "record " + std::to_string(r) + " " + f.name + " " + std::to_string(k) + "\n";
        }
    }

    char inc[1024];
    snprintf(inc, sizeof inc,
             "/* Generated by jitcheck_gen_forms: the layout of its records. */\n"
             ".set FORM_RECORDS, %zu\n.set FORM_RECORD_BYTES, %zu\n.set FORM_REPEATS, %u\n"
             ".set REC_BLOB, %u\n.set REC_SLOT, %u\n.set REC_SCRATCH, %u\n.set REC_RESULT, %u\n"
             ".set REC_FLAGS_MASK, %u\n.set REC_RFLAGS, %u\n.set REC_GPR, %u\n"
             ".set FORM_BLOB_BYTES, %zu\n.set FORM_RETURN_CELL, %#llx\n"
             ".set FORM_SCRATCH, %#llx\n.set FORM_SCRATCH_BYTES, %#llx\n"
             ".set FORM_RESULT_REGS_BYTES, %llu\n",
             records, record_bytes, repeats, kBlobOffset * 8, kSlot * 8, kScratchOffset * 8,
             kResult * 8, kFlagsMask * 8, kRflagsIn * 8, kGprIn * 8, kBlobBytes,
             static_cast<unsigned long long>(kSavePage), static_cast<unsigned long long>(kScratch),
             static_cast<unsigned long long>(kScratchBytes),
             static_cast<unsigned long long>(kResultRegsBytes));
    if (!write_file(out + ".bin", bin.data(), bin.size()) ||
        !write_file(out + ".inc", inc, strlen(inc)) ||
        !write_file(out + ".txt", text.data(), text.size())) {
        fprintf(stderr, "%s: cannot write %s.*\n", argv[0], out.c_str());
        return 1;
    }
    return 0;
}
