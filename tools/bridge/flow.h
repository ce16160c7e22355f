// Per-viewer flow control of screen updates: a viewer acknowledges every
// update it has drawn, and is sent a new one only while fewer than
// MAX_IN_FLIGHT are unacknowledged, so a viewer that stops reading costs
// nothing but its two pending updates. The 60-per-second cap is the capture
// tick's (UPDATE_PERIOD_US); updates are only sent on a tick.
#pragma once

#include <stdint.h>

namespace bridge {

constexpr int MAX_IN_FLIGHT = 2;
constexpr int64_t UPDATE_PERIOD_US = 1000000 / 60;

struct Flow {
    uint32_t shown_seq = 0; // seq of the newest update sent (0: none yet)
    int in_flight = 0;
    uint32_t pending[MAX_IN_FLIGHT] = {}; // seqs sent, oldest first
};

// Whether the viewer should get an update now, the screen being at seq.
bool wants_update(const Flow& flow, uint32_t seq);

// Records that an update bringing the viewer to seq went out.
void note_sent(Flow& flow, uint32_t seq);

// Records the viewer's acknowledgement of seq. Acks come in the order the
// updates were sent; one that matches no pending update is refused (false)
// and changes nothing.
bool note_ack(Flow& flow, uint32_t seq);

// The next tick deadline after `deadline` that is not in the past at `now`:
// a late tick skips the missed ones instead of bursting to catch up.
int64_t next_tick(int64_t deadline, int64_t now);

} // namespace bridge
