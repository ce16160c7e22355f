#include "hub.h"

#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <istream>

#include "flow.h"
#include "png.h"
#include "update.h"

namespace bridge {

namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// The serial log changes rarely and needs no frame rate: 20 looks per
// second keep typing on the console smooth.
constexpr auto SERIAL_PERIOD = std::chrono::milliseconds(50);
// QEMU creates its QMP socket a moment after it starts.
constexpr auto QMP_RETRY = std::chrono::milliseconds(200);
constexpr char QMP_HELLO[] = "{\"execute\":\"qmp_capabilities\"}\n{\"execute\":\"query-status\"}\n";

int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

} // namespace

Hub::Hub(net::io_context& ioc, const Options& options)
    : ioc_(ioc), options_(options), guest_(options.mem_path, options.fb_offset),
      serial_(options.serial_path), tick_timer_(ioc), serial_timer_(ioc), qmp_retry_(ioc),
      pid_fd_(ioc), qmp_(ioc) {}

void Hub::start() {
    if (options_.qemu_pid > 0) watch_pid();
    if (!options_.qmp_path.empty()) connect_qmp();
}

void Hub::add(ScreenViewer* v) {
    screen_viewers_.insert(v);
    if (ticking_) return;
    ticking_ = true;
    tick_deadline_us_ = now_us();
    net::post(ioc_, [this] { tick(); });
}

void Hub::remove(ScreenViewer* v) {
    screen_viewers_.erase(v);
}

void Hub::add(SerialViewer* v) {
    serial_viewers_.insert(v);
    serial_.refresh();
    v->pump();
    if (serial_ticking_ || options_.serial_path.empty()) return;
    serial_ticking_ = true;
    serial_tick();
}

void Hub::remove(SerialViewer* v) {
    serial_viewers_.erase(v);
}

void Hub::capture_now() {
    const uint8_t* frame = guest_.frame();
    if (frame) capture(screen_, frame);
}

// Runs at 60 per second while a screen viewer is connected, else stops.
void Hub::tick() {
    if (screen_viewers_.empty()) {
        ticking_ = false;
        cache_.clear();
        return;
    }
    capture_now();
    for (ScreenViewer* v : std::set<ScreenViewer*>(screen_viewers_)) v->offer_update();
    schedule_tick();
}

void Hub::schedule_tick() {
    tick_deadline_us_ = next_tick(tick_deadline_us_, now_us());
    tick_timer_.expires_at(Clock::time_point(std::chrono::microseconds(tick_deadline_us_)));
    tick_timer_.async_wait([this](boost::system::error_code ec) {
        if (!ec) tick();
    });
}

void Hub::serial_tick() {
    if (serial_viewers_.empty()) {
        serial_ticking_ = false;
        return;
    }
    if (serial_.refresh())
        for (SerialViewer* v : std::set<SerialViewer*>(serial_viewers_)) v->pump();
    serial_timer_.expires_after(SERIAL_PERIOD);
    serial_timer_.async_wait([this](boost::system::error_code ec) {
        if (!ec) serial_tick();
    });
}

std::shared_ptr<const std::string> Hub::update_for(uint32_t since, bool deflate) {
    if (cache_seq_ != screen_.seq) {
        cache_.clear();
        cache_seq_ = screen_.seq;
    }
    auto& slot = cache_[{since, deflate}];
    if (!slot)
        slot = std::make_shared<const std::string>(
            encode_update(screen_, changed_since(screen_, since), screen_.seq, deflate));
    return slot;
}

std::string Hub::status() {
    StatusInfo info;
    info.qemu = qemu_;
    info.seq = screen_.seq;
    info.serial_bytes = serial_.bytes().size();
    info.screen_viewers = int(screen_viewers_.size());
    info.serial_viewers = int(serial_viewers_.size());
    return status_json(info);
}

std::string Hub::screenshot_png() {
    capture_now();
    return encode_png(screen_.pixels.data(), SCREEN_WIDTH, SCREEN_HEIGHT);
}

void Hub::set_qemu(QemuState state) {
    if (state == qemu_ || qemu_ == QemuState::Exited) return;
    qemu_ = state;
    auto json = std::make_shared<const std::string>(status());
    for (ScreenViewer* v : std::set<ScreenViewer*>(screen_viewers_)) v->push_status(json);
}

// A pidfd turns readable when the process exits: no polling, and it works
// for a QEMU that is not our child.
void Hub::watch_pid() {
    int fd = int(syscall(SYS_pidfd_open, options_.qemu_pid, 0));
    if (fd < 0) {
        if (errno == ESRCH) set_qemu(QemuState::Exited);
        return;
    }
    if (qemu_ == QemuState::Unknown) qemu_ = QemuState::Running;
    pid_fd_.assign(fd);
    pid_fd_.async_wait(net::posix::stream_descriptor::wait_read,
                       [this](boost::system::error_code ec) {
                           if (!ec) set_qemu(QemuState::Exited);
                       });
}

void Hub::connect_qmp() {
    if (qemu_ == QemuState::Exited) return;
    qmp_.async_connect(options_.qmp_path, [this](boost::system::error_code ec) {
        if (ec) {
            qmp_.close();
            qmp_retry_.expires_after(QMP_RETRY);
            qmp_retry_.async_wait([this](boost::system::error_code e) {
                if (!e) connect_qmp();
            });
            return;
        }
        qmp_connected_ = true;
        net::async_write(qmp_, net::buffer(QMP_HELLO, sizeof QMP_HELLO - 1),
                         [](boost::system::error_code, size_t) {});
        read_qmp();
    });
}

void Hub::read_qmp() {
    net::async_read_until(qmp_, qmp_in_, '\n', [this](boost::system::error_code ec, size_t) {
        if (ec) {
            // Without a pid to watch, the monitor hanging up is the exit.
            if (options_.qemu_pid <= 0) set_qemu(QemuState::Exited);
            return;
        }
        std::istream in(&qmp_in_);
        std::string line;
        std::getline(in, line);
        set_qemu(qmp_line_state(qemu_, line));
        read_qmp();
    });
}

} // namespace bridge
