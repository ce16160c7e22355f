// The state every viewer shares: the captured screen, the serial log and
// QEMU's state, and the timers that run only while somebody watches.
#pragma once

// Boost 1.74's asio uses std::exchange without including <utility> under C++20.
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "guest_view.h"
#include "options.h"
#include "qemu_state.h"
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
    std::string status();
    std::string screenshot_png();

  private:
    void tick();
    void schedule_tick();
    void serial_tick();
    void capture_now();
    void set_qemu(QemuState state);
    void watch_pid();
    void connect_qmp();
    void read_qmp();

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
    boost::asio::steady_timer qmp_retry_;
    bool ticking_ = false;
    bool serial_ticking_ = false;
    int64_t tick_deadline_us_ = 0;
    std::map<std::pair<uint32_t, bool>, std::shared_ptr<const std::string>> cache_;
    uint32_t cache_seq_ = 0;
    boost::asio::posix::stream_descriptor pid_fd_;
    boost::asio::local::stream_protocol::socket qmp_;
    boost::asio::streambuf qmp_in_;
    bool qmp_connected_ = false;
};

} // namespace bridge
