#include "hub.h"

#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <chrono>

namespace bridge {

namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// The serial log changes rarely and needs no frame rate: 20 looks per
// second keep typing on the console smooth.
constexpr auto SERIAL_PERIOD = std::chrono::milliseconds(50);
// A reset is QEMU's main loop's next step; far longer means it is wedged.
constexpr auto RESET_TIMEOUT = std::chrono::seconds(5);
// How often, and how many times, a restart looks for the new boot's first
// serial byte before it puts back "a guest reset ends QEMU".
constexpr auto NEW_BOOT_POLL = std::chrono::milliseconds(50);
constexpr int NEW_BOOT_POLLS = 200;
// The achieved pace is sampled once a second while a page is open or
// /status was asked lately; an older sample is not reported.
constexpr auto PACE_PERIOD = std::chrono::seconds(1);
constexpr int64_t PACE_INTEREST_US = 10'000'000;
constexpr int64_t PACE_STALE_US = 3'000'000;

int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

} // namespace

Hub::Hub(net::io_context& ioc, const Options& options)
    : ioc_(ioc), options_(options), guest_(options.mem_path, options.fb_offset),
      serial_(options.serial_path), serial_timer_(ioc), restart_timer_(ioc), pace_timer_(ioc),
      pid_fd_(ioc),
      qmp_(
          ioc, options.qmp_path, [this](const std::string& line) { on_qmp_line(line); },
          [this] {
              // Without a pid to watch, the monitor hanging up is the exit.
              if (options_.qemu_pid <= 0) set_qemu(QemuState::Exited);
          }) {}

void Hub::start() {
    if (options_.qemu_pid > 0) watch_pid();
    if (!options_.qmp_path.empty()) qmp_.start();
}

// Reads what was appended and hands it to every viewer: whoever reads the
// log first must not keep the news to itself.
void Hub::refresh_serial() {
    if (serial_.refresh())
        for (Viewer* v : std::set<Viewer*>(viewers_)) v->pump_serial();
}

// The viewer sends the log itself once it has said what comes first.
void Hub::add(Viewer* v) {
    refresh_serial();
    viewers_.insert(v);
    pace_poll();
    if (serial_ticking_ || options_.serial_path.empty()) return;
    serial_ticking_ = true;
    serial_tick();
}

void Hub::remove(Viewer* v) {
    viewers_.erase(v);
}

void Hub::serial_tick() {
    if (viewers_.empty()) {
        serial_ticking_ = false;
        return;
    }
    refresh_serial();
    serial_timer_.expires_after(SERIAL_PERIOD);
    serial_timer_.async_wait([this](boost::system::error_code ec) {
        if (!ec) serial_tick();
    });
}

std::string Hub::status() {
    status_asked_us_ = now_us();
    pace_poll();
    return status_now();
}

std::string Hub::status_now() {
    // The log is read here too, so the count is right with nobody watching.
    if (viewers_.empty()) serial_.refresh();
    int64_t now = now_us();
    StatusInfo info;
    info.qemu = qemu_;
    info.speed = options_.speed;
    info.instructions_per_frame = options_.instructions_per_frame;
    if (options_.asked_ips > 0) {
        info.asked_ips = options_.asked_ips;
        if (qemu_ == QemuState::Paused)
            info.achieved_ips = 0;
        else if (qemu_ == QemuState::Running && now - achieved_at_us_ < PACE_STALE_US)
            info.achieved_ips = achieved_ips_;
    }
    info.serial_bytes = serial_.bytes().size();
    info.viewers = int(viewers_.size());
    return status_json(info);
}

void Hub::push_status() {
    if (viewers_.empty()) return;
    auto json = std::make_shared<const std::string>(status_now());
    for (Viewer* v : std::set<Viewer*>(viewers_)) v->push_status(json);
}

void Hub::set_qemu(QemuState state) {
    if (state == qemu_ || qemu_ == QemuState::Exited) return;
    qemu_ = state;
    if (state == QemuState::Exited) qmp_.stop_retrying();
    pace_poll();
    push_status();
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

void Hub::on_qmp_line(const std::string& line) {
    std::string_view event = qmp_value(line, "event");
    // Any change of run state breaks the instruction count's time line.
    if (!event.empty()) pace_sample_valid_ = false;
    if (event == "RESET" && restart_done_) {
        restart_timer_.cancel();
        restart_after_reset();
    }
    // The greeting comes before anything was asked; the state follows.
    if (line.find("\"QMP\"") != std::string::npos)
        qmp_.command("query-status", "", [](bool, const std::string&) {});
    set_qemu(qmp_line_state(qemu_, line));
}

void Hub::control(std::string_view action, ControlDone done) {
    if (qemu_ == QemuState::Exited) return done(409, "QEMU has exited");
    if (!qmp_.connected()) return done(503, "QEMU's monitor is not connected");
    auto answer = [done](int fail_status) {
        return [done, fail_status](bool ok, const std::string& why) {
            done(ok ? 200 : fail_status, ok ? "ok" : why);
        };
    };
    if (action == "pause") return qmp_.command("stop", "", answer(502));
    if (action == "resume") return qmp_.command("cont", "", answer(502));
    if (action != "restart") return done(404, "no such control");
    if (restart_done_) return done(409, "a restart is already under way");
    // Stopped first, so that every byte of this boot is in the log before
    // the reset and none after it. The machine runs with "a guest reset
    // ends QEMU" (a triple fault must not loop): for this one reset, and
    // the firmware's own reset that follows it, a reset resets.
    restart_done_ = std::move(done);
    qmp_.command("stop", "", [](bool, const std::string&) {});
    qmp_.command("set-action", "{\"reboot\":\"reset\"}", [](bool, const std::string&) {});
    qmp_.command("system_reset", "", [this](bool ok, const std::string& why) {
        if (ok || !restart_done_) return;
        ControlDone fail = std::move(restart_done_);
        restart_done_ = nullptr;
        fail(502, why);
    });
    restart_timer_.expires_after(RESET_TIMEOUT);
    restart_timer_.async_wait([this](boost::system::error_code ec) {
        if (ec || !restart_done_) return;
        ControlDone fail = std::move(restart_done_);
        restart_done_ = nullptr;
        fail(504, "QEMU did not reset");
    });
}

// QEMU has reset and is stopped: the log starts over here, then it runs.
void Hub::restart_after_reset() {
    serial_.restart_here();
    for (Viewer* v : std::set<Viewer*>(viewers_)) v->pump_serial();
    ControlDone done = std::move(restart_done_);
    restart_done_ = nullptr;
    qmp_.command("cont", "", [done](bool ok, const std::string& why) {
        done(ok ? 200 : 502, ok ? "ok" : why);
    });
    watch_new_boot(NEW_BOOT_POLLS);
}

// The firmware resets once more before it loads the image; the new boot's
// first serial byte says that is behind us.
void Hub::watch_new_boot(int polls_left) {
    refresh_serial();
    if (!serial_.bytes().empty() || polls_left <= 0 || qemu_ == QemuState::Exited) {
        qmp_.command("set-action", "{\"reboot\":\"shutdown\"}", [](bool, const std::string&) {});
        return;
    }
    restart_timer_.expires_after(NEW_BOOT_POLL);
    restart_timer_.async_wait([this, polls_left](boost::system::error_code ec) {
        if (!ec) watch_new_boot(polls_left - 1);
    });
}

bool Hub::pace_wanted() const {
    return options_.asked_ips > 0 && qemu_ == QemuState::Running && qmp_.connected() &&
           (!viewers_.empty() || now_us() - status_asked_us_ < PACE_INTEREST_US);
}

// Under -icount QEMU counts the guest's instructions (query-replay's
// icount); the achieved rate is that count's growth over host time.
void Hub::pace_poll() {
    if (pacing_ || !pace_wanted()) return;
    pacing_ = true;
    qmp_.command("query-replay", "", [this](bool ok, const std::string& line) {
        std::string_view count = qmp_value(line, "icount");
        int64_t now = now_us();
        if (ok && !count.empty()) {
            int64_t icount = strtoll(std::string(count).c_str(), nullptr, 10);
            if (pace_sample_valid_ && now > pace_at_us_) {
                achieved_ips_ = (icount - pace_icount_) * 1'000'000 / (now - pace_at_us_);
                achieved_at_us_ = now;
            }
            pace_icount_ = icount;
            pace_at_us_ = now;
            pace_sample_valid_ = true;
        }
        pace_timer_.expires_after(PACE_PERIOD);
        pace_timer_.async_wait([this](boost::system::error_code ec) {
            pacing_ = false;
            if (ec) return;
            push_status();
            pace_poll();
        });
    });
}

} // namespace bridge
