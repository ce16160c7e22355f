/*
 * Turns the command line into an Options value, or into a one-line reason for refusing it, and
 * builds the help text. parse_options walks the arguments once, left to right; numbers go through
 * parse_u64, and an option that takes a value steps the walk past it. The display, the backdrop
 * and --dump all become entries of one list, so one range check covers them. That check and the
 * one for a missing image wait until the walk is over, because they depend on arguments that may
 * come in any order.
 */
#include "vm/host/options.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "vm/devices/display.h"
#include "vm/host/dump_regions.h"
#include "vm/host/exit_codes.h"

namespace qvm::host {

namespace {

// The bounds --memory is held to; the help and the error text are built from them too. The upper
// one also keeps memory_mib << 20 far from overflow.
constexpr uint64_t MIN_MEMORY_MIB = 1;
constexpr uint64_t MAX_MEMORY_MIB = 16384;

// A whole unsigned number (decimal, or hex with 0x); false on anything else.
bool parse_u64(const std::string& text, uint64_t& value) {
    // strtoull would skip a leading space and accept a sign, turning -1 into the largest 64-bit
    // value, so these are refused first.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    // strtoull leaves errno alone on success, so an old error has to be cleared for the test below
    // to mean overflow.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose: 10 is ten, 0x10 is 16, and 010 is octal, so 8.
    const unsigned long long v = strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    value = v;
    return true;
}

std::string hex(uint64_t v) {
    char buf[24];
    snprintf(buf, sizeof buf, "%#llx", static_cast<unsigned long long>(v));
    return buf;
}

} // namespace

std::string usage() {
    const std::string lo = std::to_string(MIN_MEMORY_MIB), hi = std::to_string(MAX_MEMORY_MIB);
    return "usage: quorvel-vm IMAGE [--memory MIB] [--max-instructions N] [--serial FILE]\n"
           "                  [--debugcon FILE] [--screen-out FILE] [--backdrop-out FILE]\n"
           "                  [--dump ADDR:LEN FILE] [--set SYMBOL=U32] [--input FILE]\n"
           "                  [--cmdline TEXT] [--stats]\n"
           "       quorvel-vm --list-mnemonics\n"
           "Boots a PVH image (ELF64 x86-64 or ELF32 i386) and runs it until it halts or faults.\n"
           "  --memory MIB            RAM size (default " +
           std::to_string(Options{}.memory_mib) + ", " + lo + " to " + hi +
           ")\n"
           "  --max-instructions N    stop after N instructions (default: no limit)\n"
           "  --serial FILE           COM1 output into FILE (default: stdout)\n"
           "  --debugcon FILE         port 0xE9 output into FILE (default: discarded)\n"
           "  --input FILE            bytes for COM1 to receive, all of FILE (- for stdin)\n"
           "                          read before the run, so runs stay deterministic\n"
           "  --cmdline TEXT          the command line the start-info page gives the kernel\n"
           "  --screen-out FILE       the display's " +
           std::to_string(DISPLAY_BYTES) + " raw RGBA bytes from " + hex(DISPLAY_BASE) +
           " at the end\n"
           "  --backdrop-out FILE     as many bytes from " +
           hex(BACKDROP_ADDRESS) +
           "\n"
           "  --dump ADDR:LEN FILE    LEN bytes of RAM from ADDR at the end\n"
           "  --set SYMBOL=U32        store a 32-bit value into the image's cell SYMBOL\n"
           "  --stats                 instructions run and guest instructions per second, on\n"
           "                          stderr\n"
           "  --list-mnemonics        each mnemonic the processor implements, one a line\n"
           "Exit status: " +
           std::to_string(EXIT_HALTED) + " halted, " + std::to_string(EXIT_HOST_ERROR) +
           " host error, " + std::to_string(EXIT_USAGE) + " usage, " +
           std::to_string(EXIT_BAD_IMAGE) + " bad image, " + std::to_string(EXIT_BUDGET) +
           " instruction limit reached,\n" + std::to_string(EXIT_FAULT) + " fault, " +
           std::to_string(EXIT_TRIPLE_FAULT) + " triple fault, " +
           std::to_string(EXIT_INTERRUPTED) + " interrupted (Ctrl-C).\n";
}

// Fills o as it goes, so after a false return it may be partly set. The program's name is skipped,
// so argc must be at least 1.
bool parse_options(int argc, const char* const* argv, Options& o, std::string& error) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument whatever it looks like, so --serial --stats names a file
        // --stats. Moving i also keeps the loop from reading the value as an option; a still
        // refers to the option, for the message.
        const auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--stats") {
            o.stats = true;
        } else if (a == "--list-mnemonics") {
            o.list_mnemonics = true;
        } else if (a == "--memory") {
            if (!value(v)) return false;
            if (!parse_u64(v, o.memory_mib) || o.memory_mib < MIN_MEMORY_MIB ||
                o.memory_mib > MAX_MEMORY_MIB) {
                error = "--memory takes a number of MiB from " + std::to_string(MIN_MEMORY_MIB) +
                        " to " + std::to_string(MAX_MEMORY_MIB) + ", not '" + v + "'";
                return false;
            }
        } else if (a == "--max-instructions") {
            if (!value(v)) return false;
            if (!parse_u64(v, o.max_instructions)) {
                error = "--max-instructions takes a whole number, not '" + v + "'";
                return false;
            }
            // run() looks at this flag, not at the number, so --max-instructions 0 is a limit of
            // zero and not the absence of one.
            o.has_limit = true;
        } else if (a == "--serial") {
            if (!value(o.serial_file)) return false;
        } else if (a == "--debugcon") {
            if (!value(o.debugcon_file)) return false;
        } else if (a == "--input") {
            if (!value(o.input_file)) return false;
        } else if (a == "--cmdline") {
            if (!value(o.command_line)) return false;
        } else if (a == "--screen-out") {
            if (!value(v)) return false;
            o.dumps.push_back({DISPLAY_BASE, DISPLAY_BYTES, v});
        } else if (a == "--backdrop-out") {
            if (!value(v)) return false;
            o.dumps.push_back({BACKDROP_ADDRESS, BACKDROP_BYTES, v});
        } else if (a == "--dump") {
            if (!value(v)) return false;
            const size_t colon = v.find(':');
            Dump d{};
            // The missing colon is tested first, before substr uses its position. 0x1000:256 gives
            // address 4096 and 256 bytes; the file name is a second value, taken below.
            if (colon == std::string::npos || !parse_u64(v.substr(0, colon), d.address) ||
                !parse_u64(v.substr(colon + 1), d.bytes) || d.bytes == 0) {
                error = "--dump takes ADDR:LEN (LEN above zero), not '" + v + "'";
                return false;
            }
            if (!value(d.file)) return false;
            o.dumps.push_back(d);
        } else if (a == "--set") {
            if (!value(v)) return false;
            const size_t eq = v.find('=');
            uint64_t n = 0;
            // The first = splits the argument, and a name is required before it. The bound on n
            // makes the cast below lossless.
            if (eq == std::string::npos || eq == 0 || !parse_u64(v.substr(eq + 1), n) ||
                n > 0xFFFFFFFFu) {
                error = "--set takes SYMBOL=U32, not '" + v + "'";
                return false;
            }
            o.patches.push_back({v.substr(0, eq), static_cast<uint32_t>(n)});
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option " + a;
            return false;
        } else if (o.image.empty()) {
            o.image = a;
        } else {
            error = "more than one image: '" + o.image + "' and '" + a + "'";
            return false;
        }
    }
    // Neither needs an image, and main answers them without a run, so the checks below are
    // skipped.
    if (o.help || o.list_mnemonics) return true;
    if (o.image.empty()) {
        error = "no image given";
        return false;
    }
    const uint64_t ram = o.memory_mib << 20;
    for (const Dump& d : o.dumps) {
        // Written as a subtraction because address + bytes could wrap; the first test keeps ram -
        // address from wrapping in turn. With 128 MiB (0x8000000), 0x7FFFF00:256 ends exactly at
        // the top and is accepted, 257 bytes are not.
        if (d.address > ram || d.bytes > ram - d.address) {
            error = "the dump to '" + d.file + "' reaches past the end of the " +
                    std::to_string(o.memory_mib) + " MiB of RAM";
            return false;
        }
    }
    return true;
}

} // namespace qvm::host
