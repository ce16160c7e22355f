/*
 * Turns a panic into one nested argument list, offers it to the logger, writes it to the console
 * and halts. The bounds and clamp entry points build their message in their own stack frame and
 * pass it on by reference. That memory stays valid while it is read because panic_handler never
 * returns.
 */
#include "src/main.h"

#include "arch/arch.h"
#include "src/log.h"

ConsoleCell CONSOLE;
bool PANIC_ENTERED;

FmtArgs panic_info_args(const PanicInfo& info, FmtArg (&storage)[PANIC_INFO_ARGS]) {
    storage[0] = fmt_str(str_from_cstr(info.location.file));
    storage[1] = fmt_unsigned(info.location.line);
    storage[2] = fmt_unsigned(info.location.column);
    // Stores the address of info.message, so both info and storage must outlive the returned
    // arguments.
    storage[3] = fmt_nested(info.message);
    return format_args("panicked at {}:{}:{}:\n{}"_s, storage);
}

// On this one processor a held lock can only belong to the code that faulted,
// which will never run again: release it by force, then take it normally.
static void take_console_lock() {
    if (arch::compare_exchange_byte(&CONSOLE.lock, 0, 1)) return;
    CONSOLE.lock = 0;
    // After a failed exchange the inner loop only reads, and the exchange is tried again once the
    // byte shows 0.
    while (!arch::compare_exchange_byte(&CONSOLE.lock, 0, 1))
        while (CONSOLE.lock != 0) arch::pause();
}

static void log_panic(const FmtArgs& text) {
    const FmtArg args[] = {fmt_nested(text)};
    const FmtArgs message = format_args("panic: {}"_s, args);
    log_record(LogRecord{LogLevel::Error, PANIC_LOG_TARGET, message});
}

static void report_on_console(const FmtArgs& text) {
    if (!CONSOLE.console.present) return;
    const FmtArg args[] = {fmt_nested(text)};
    FB_CONSOLE_OPS.write_fmt(&CONSOLE.console.value, format_args("\n*** PANIC ***\n{}\n"_s, args));
}

void panic_handler(const PanicInfo& info) {
    if (PANIC_ENTERED) arch::halt_forever();
    // Set before any reporting, so a fault in the logger or console code finds it true and halts.
    PANIC_ENTERED = true;
    FmtArg storage[PANIC_INFO_ARGS];
    const FmtArgs text = panic_info_args(info, storage);
    // Logging comes before the lock is taken, so the logger runs without this call holding the
    // console.
    if (log_enabled(LogLevel::Error)) log_panic(text);
    take_console_lock();
    report_on_console(text);
    CONSOLE.lock = 0;
    arch::halt_forever();
}

void panic_index_out_of_bounds(uint64_t len, uint64_t index, SourceLocation where) {
    const FmtArg args[] = {fmt_unsigned(len), fmt_unsigned(index)};
    const FmtArgs message =
        format_args("index out of bounds: the len is {} but the index is {}"_s, args);
    panic_handler(PanicInfo{where, message});
}

void panic_clamp_bounds(int64_t min, int64_t max, SourceLocation where) {
    const FmtArg args[] = {fmt_signed(min), fmt_signed(max)};
    const FmtArgs message = format_args("min > max. min = {}, max = {}"_s, args);
    panic_handler(PanicInfo{where, message});
}
