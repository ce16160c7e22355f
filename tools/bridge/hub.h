// The state every viewer shares: the captured screen, the serial log and
// QEMU's state, QEMU's controls, and the timers that run only while
// somebody watches.
#pragma once

// Boost 1.74's asio uses std::exchange without including <utility> under C++20.
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "guest_view.h"
#include "options.h"
#include "png_worker.h"
#include "qemu_state.h"
#include "qmp_client.h"
#include "screen.h"
#include "serial_tail.h"

namespace bridge {

// What the hub needs of a viewer's session.
class ScreenViewer {
  public:
    virtual ~ScreenViewer() = default;
    virtual void offer_update() = 0;
    virtual void push_status(std::shared_ptr<const std::string> json) = 0;
};

class SerialViewer {
  public:
    virtual ~SerialViewer() = default;
    virtual void pump() = 0;
};

// The answer to a control request: an HTTP status and a line for the user.
using ControlDone = std::function<void(int status, const std::string& message)>;
// A screenshot's PNG, or nullptr when too many are already waiting.
using PngDone = std::function<void(std::shared_ptr<const std::string> png)>;

class Hub {
  public:
    Hub(boost::asio::io_context& ioc, const Options& options);
    void start();

    void add(ScreenViewer* v);
    void remove(ScreenViewer* v);
    void add(SerialViewer* v);
    void remove(SerialViewer* v);

    const Screen& screen() const { return screen_; }
    const SerialTail& serial() const { return serial_; }
    // The update that brings a viewer from seq `since` to the current one,
    // encoded once for all viewers at the same place.
    std::shared_ptr<const std::string> update_for(uint32_t since, bool deflate);
    // /status: also keeps the pace sampled for a while.
    std::string status();
    // The screen now as PNG: one encode per screen state, off this thread.
    void screenshot(PngDone done);
    // "pause", "resume" or "restart" through QMP.
    void control(std::string_view action, ControlDone done);

  private:
    void tick();
    void schedule_tick();
    void serial_tick();
    void refresh_serial();
    void capture_now();
    void set_qemu(QemuState state);
    std::string status_now();
    void push_status();
    void watch_pid();
    void on_qmp_line(const std::string& line);
    void start_encode();
    void finish_encode(std::shared_ptr<const std::string> png, uint32_t seq);
    void restart_after_reset();
    void watch_new_boot(int polls_left);
    void pace_poll();
    bool pace_wanted() const;

    boost::asio::io_context& ioc_;
    const Options& options_;
    GuestView guest_;
    Screen screen_;
    SerialTail serial_;
    QemuState qemu_ = QemuState::Unknown;
    std::set<ScreenViewer*> screen_viewers_;
    std::set<SerialViewer*> serial_viewers_;
    boost::asio::steady_timer tick_timer_;
    boost::asio::steady_timer serial_timer_;
    boost::asio::steady_timer restart_timer_;
    boost::asio::steady_timer pace_timer_;
    bool ticking_ = false;
    bool serial_ticking_ = false;
    int64_t tick_deadline_us_ = 0;
    std::map<std::pair<uint32_t, bool>, std::shared_ptr<const std::string>> cache_;
    uint32_t cache_seq_ = 0;
    boost::asio::posix::stream_descriptor pid_fd_;
    QmpClient qmp_;

    // Screenshots: the newest PNG and the seq it shows; requests wait for
    // an encode of a screen at least as new as the one they asked at.
    std::shared_ptr<const std::string> png_;
    uint32_t png_seq_ = 0;
    bool encoding_ = false;
    std::vector<std::pair<uint32_t, PngDone>> png_waiters_;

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
    PngWorker png_worker_; // last: joined before anything it posts to goes
};

} // namespace bridge
