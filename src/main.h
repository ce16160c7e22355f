// The kernel's root: the panic path and the console cell it reports to.
#pragma once

#include <stdint.h>

#include "src/console.h"
#include "src/fmt.h"
#include "src/panic.h"

struct PanicInfo {
    SourceLocation location;
    const FmtArgs& message;
};

struct OptionalConsole {
    bool present;
    FbConsole value;
};

// Zero-initialised memory: free (lock 0) and empty without code to set it up.
// Only panic_handler takes the lock; nothing in the system installs a console.
struct ConsoleCell {
    volatile uint8_t lock; // 0 free, 1 held
    OptionalConsole console;
};

extern ConsoleCell CONSOLE;

// Set by the first entry into panic_handler. A fault inside the panic path
// would otherwise re-enter it for ever, each time deeper on the stack.
extern bool PANIC_ENTERED;

// The log target of the panic record.
inline constexpr Str PANIC_LOG_TARGET = {"quorvel_baremetal", 17};

// Reports on the logging facade (if its filter admits errors) and on the
// console (if one is installed), then halts for good.
[[noreturn]] void panic_handler(const PanicInfo& info);

// "panicked at FILE:LINE:COLUMN:" LF MESSAGE, with its arguments in storage.
inline constexpr uint32_t PANIC_INFO_ARGS = 4; // file, line, column, message
FmtArgs panic_info_args(const PanicInfo& info, FmtArg (&storage)[PANIC_INFO_ARGS]);
