/*
 * Tracks a viewer's unacknowledged updates as a short queue and keeps tick deadlines on a fixed
 * period.
 */
#include "flow.h"

namespace bridge {

bool wants_update(const Flow& flow, uint32_t seq) {
    return flow.in_flight < MAX_IN_FLIGHT && seq != flow.shown_seq;
}

void note_sent(Flow& flow, uint32_t seq) {
    if (flow.in_flight < MAX_IN_FLIGHT) flow.pending[flow.in_flight++] = seq;
    flow.shown_seq = seq;
}

bool note_ack(Flow& flow, uint32_t seq) {
    if (flow.in_flight == 0 || flow.pending[0] != seq) return false;
    for (int i = 1; i < flow.in_flight; i++) flow.pending[i - 1] = flow.pending[i];
    flow.in_flight--;
    return true;
}

int64_t next_tick(int64_t deadline, int64_t now) {
    int64_t next = deadline + UPDATE_PERIOD_US;
    if (next > now) return next;
    // With a period of 16666, deadline 0 and now 40000, next is 16666 and missed 2, giving 49998.
    int64_t missed = (now - next) / UPDATE_PERIOD_US + 1;
    return next + missed * UPDATE_PERIOD_US;
}

} // namespace bridge
