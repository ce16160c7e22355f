// The boot path's last stage: the animation, for the life of the machine.
#pragma once

// Never returns: the animation's state, the serial log's steady-state row,
// then frames for ever.
[[noreturn]] void run_animation();
