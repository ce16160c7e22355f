#include "src/pvh/serial_log.h"

#include "arch/arch.h"
#include "gfx/decimal.h"

namespace {

// 16550 UART at the legacy COM1 base; used in its power-on state, never configured.
constexpr uint16_t COM1_THR = 0x3F8; // transmit holding register (write)
constexpr uint16_t COM1_LSR = 0x3FD; // line status register (read)
constexpr uint8_t LSR_THR_EMPTY = 0x20;

// The block-letter logo: light and double box-drawing characters only
// (U+2500..U+257F), three bytes each in UTF-8. Row 3 starts one column
// further left, where the Q's tail sweeps out.
constexpr Str BOOT_LOG_HEAD = "\r\n"
                              "    ╭──╮                           ╷\r\n"
                              "    │  │  ╷  ╷  ╭─╮  ╭─╴  ╷  ╷  ╭─╮  │\r\n"
                              "   ═╰──╳═ ╰──╯  ╰─╯  ╵    ╰┬┬╯  ╞═╛  ╰─╴  bare metal\r\n"
                              "\r\n"
                              ">>> Quorvel PVH boot: long mode reached <<<\r\n"
                              "entry  : PVH 32-bit protected -> long mode (self-trampoline)\r\n"
                              "paging : identity-mapped low 1 GiB, 2 MiB pages, flat GDT\r\n"
                              "serial : COM1 @ 0x3F8 (firmware-less)\r\n"
                              "vm     : booted inside the in-browser virtual machine\r\n"
                              "compute: sum(i^2, i<1024) = "_s;

constexpr Str BOOT_LOG_TAIL =
    "  (expect 357389824)\r\n"
    "fb     : rendering boot console (Noto bitmap text) + animated core ...\r\n"_s;

constexpr Str STEADY_STATE_LINE =
    "boot   : reached steady state — animating in the browser VM.\r\n"_s;

void serial_put(uint8_t byte) {
    while ((arch::inb(COM1_LSR) & LSR_THR_EMPTY) == 0) {
    }
    arch::outb(COM1_THR, byte);
}

// The start-up computation that row 10 reports: sum of i * i for i < 1024.
uint32_t sum_of_squares() {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 1024; ++i) sum += i * i;
    return sum;
}

} // namespace

void serial_write(Str bytes) {
    for (uint32_t i = 0; i < bytes.len; ++i) serial_put(static_cast<uint8_t>(bytes.data[i]));
}

void write_boot_log() {
    serial_write(BOOT_LOG_HEAD);
    char digits[DECIMAL_DIGITS_MAX];
    char* end = digits + DECIMAL_DIGITS_MAX;
    for (const char* p = format_decimal(sum_of_squares(), end); p != end; ++p)
        serial_put(static_cast<uint8_t>(*p));
    serial_write(BOOT_LOG_TAIL);
}

void write_steady_state_line() {
    serial_write(STEADY_STATE_LINE);
}
