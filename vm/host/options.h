// The runner's command line.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace qvm::host {

struct Dump {
    uint64_t address, bytes;
    std::string file;
};

struct Patch {
    std::string symbol;
    uint32_t value;
};

struct Options {
    std::string image;
    uint64_t memory_mib = 128;
    uint64_t max_instructions = 0; // 0: no limit
    bool has_limit = false;
    std::string serial_file;   // empty: stdout
    std::string debugcon_file; // empty: discarded
    std::string input_file;    // COM1's input, "-" for stdin; empty: none
    std::string command_line;  // in the start-info page
    std::vector<Dump> dumps;   // --screen-out, --backdrop-out and --dump, in order
    std::vector<Patch> patches;
    bool stats = false;
    bool list_mnemonics = false;
    bool help = false;
};

// Fills opts from argv; on a bad command line returns false with the reason
// in error (one line, no newline).
bool parse_options(int argc, const char* const* argv, Options& opts, std::string& error);

std::string usage();

} // namespace qvm::host
