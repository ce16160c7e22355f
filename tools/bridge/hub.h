// The state every viewer shares: guest RAM's surface, the serial log and
// QEMU's state, QEMU's controls, and the timers that run only while
// somebody watches.
#pragma once

// Boost 1.74's asio uses std::exchange without including <utility> under C++20.
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "guest_view.h"
#include "options.h"
#include "qemu_state.h"
#include "qmp_client.h"
#include "serial_tail.h"

namespace bridge {

// What the hub needs of a viewer's session.
class Viewer {
  public:
    virtual ~Viewer() = default;
    // Sends what of the serial log the viewer has not had.
    virtual void pump_serial() = 0;
    virtual void push_status(std::shared_ptr<const std::string> json) = 0;
};

// The answer to a control request: an HTTP status and a line for the user.
using ControlDone = std::function<void(int status, const std::string& message)>;

class Hub {
  public:
    Hub(boost::asio::io_context& ioc, const Options& options);
    void start();

    void add(Viewer* v);
    void remove(Viewer* v);

    // SCREEN_BYTES of the guest's surface as it is now, or nullptr while
    // QEMU's memory file is not there.
    const uint8_t* surface() { return guest_.frame(); }
    // Where that surface is in guest memory: QEMU's memory file holds guest
    // RAM from physical address 0, so its offset there is its address.
    uint64_t surface_base() const { return options_.fb_offset; }
    const SerialTail& serial() const { return serial_; }
    // /status: also keeps the pace sampled for a while.
    std::string status();
    // "pause", "resume" or "restart" through QMP.
    void control(std::string_view action, ControlDone done);

  private:
    void serial_tick();
    void refresh_serial();
    void set_qemu(QemuState state);
    std::string status_now();
    void push_status();
    void watch_pid();
    void on_qmp_line(const std::string& line);
    void restart_after_reset();
    void watch_new_boot(int polls_left);
    void pace_poll();
    bool pace_wanted() const;

    boost::asio::io_context& ioc_;
    const Options& options_;
    GuestView guest_;
    SerialTail serial_;
    QemuState qemu_ = QemuState::Unknown;
    std::set<Viewer*> viewers_;
    boost::asio::steady_timer serial_timer_;
    boost::asio::steady_timer restart_timer_;
    boost::asio::steady_timer pace_timer_;
    bool serial_ticking_ = false;
    boost::asio::posix::stream_descriptor pid_fd_;
    QmpClient qmp_;

    // A restart in progress: its answer, sent once QEMU has reset.
    ControlDone restart_done_;

    // Pace: QEMU's instruction count (icount) at the last sample.
    bool pacing_ = false;
    bool pace_sample_valid_ = false;
    int64_t pace_icount_ = 0;
    int64_t pace_at_us_ = 0;
    int64_t achieved_ips_ = -1;
    int64_t achieved_at_us_ = 0;
    int64_t status_asked_us_ = 0;
};

} // namespace bridge
