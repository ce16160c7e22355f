/*
 * Keeps one QMP connection and matches replies to commands by id. Connecting is retried on a
 * timer; once it succeeds, a read loop and a chain of writes re-arm themselves from their own
 * handlers, and an error in either ends in hang_up. Unsent lines wait in a queue and callbacks in
 * a map, and a hang-up empties both. The handlers hold a plain this, so the client has to outlive
 * them.
 */
#include "qmp_client.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <istream>
#include <memory>
#include <stdlib.h>

#include "qemu_state.h"

namespace bridge {

namespace net = boost::asio;

namespace {
// QEMU creates its QMP socket a moment after it starts.
constexpr auto QMP_RETRY = std::chrono::milliseconds(200);
} // namespace

QmpClient::QmpClient(net::io_context& ioc, std::string path, LineHandler on_line,
                     std::function<void()> on_hangup)
    : path_(std::move(path)), on_line_(std::move(on_line)), on_hangup_(std::move(on_hangup)),
      socket_(ioc), retry_timer_(ioc) {}

void QmpClient::start() {
    connect();
}

void QmpClient::connect() {
    socket_.async_connect(path_, [this](boost::system::error_code ec) {
        if (ec) {
            // async_connect opens a closed socket itself, so closing here gives the next attempt a
            // fresh one.
            socket_.close();
            if (!retry_) return;
            retry_timer_.expires_after(QMP_RETRY);
            retry_timer_.async_wait([this](boost::system::error_code e) {
                if (!e && retry_) connect();
            });
            return;
        }
        connected_ = true;
        // The capabilities handshake goes first; its reply is not awaited
        // because QEMU answers in order.
        out_.push_front("{\"execute\":\"qmp_capabilities\"}\n");
        if (!writing_) write_next();
        read();
    });
}

// With no arguments and id 1, the name "stop" goes out as {"execute":"stop","id":1}. The callback
// waits in pending_ under that id until the reply or a hang-up.
void QmpClient::command(std::string_view name, std::string_view arguments_json, Reply reply) {
    if (!connected_) {
        reply(false, "QEMU's monitor is not connected");
        return;
    }
    uint64_t id = next_id_++;
    std::string line = "{\"execute\":\"" + std::string(name) + "\"";
    if (!arguments_json.empty()) line += ",\"arguments\":" + std::string(arguments_json);
    line += ",\"id\":" + std::to_string(id) + "}\n";
    pending_[id] = std::move(reply);
    out_.push_back(std::move(line));
    if (!writing_) write_next();
}

// One async_write runs at a time, since overlapping writes could mix their bytes. writing_ stays
// true along the chain until the queue is empty or the connection is gone.
void QmpClient::write_next() {
    if (out_.empty() || !connected_) {
        writing_ = false;
        return;
    }
    writing_ = true;
    // The line lives in the handler: a hang-up may empty the queue while
    // the write is still in flight.
    auto line = std::make_shared<std::string>(std::move(out_.front()));
    out_.pop_front();
    net::async_write(socket_, net::buffer(*line),
                     [this, line](boost::system::error_code ec, size_t) {
                         if (ec) {
                             writing_ = false;
                             return hang_up();
                         }
                         write_next();
                     });
}

void QmpClient::read() {
    // A read may bring in more than one line. getline takes just the first, and the rest stays in
    // in_ for the next round.
    net::async_read_until(socket_, in_, '\n', [this](boost::system::error_code ec, size_t) {
        if (ec) return hang_up();
        std::istream in(&in_);
        std::string line;
        std::getline(in, line);
        // The owner sees the line before the command's callback does, so state it derives from the
        // line is already up to date there.
        on_line_(line);
        std::string_view id = qmp_value(line, "id");
        if (!id.empty()) {
            auto it = pending_.find(strtoull(std::string(id).c_str(), nullptr, 10));
            if (it != pending_.end()) {
                Reply reply = std::move(it->second);
                // Erased before the call, so the callback runs with its entry gone and may send
                // further commands.
                pending_.erase(it);
                bool ok = line.find("\"return\"") != std::string::npos;
                reply(ok, ok ? line : std::string(qmp_value(line, "desc")));
            }
        }
        read();
    });
}

void QmpClient::hang_up() {
    // Closing the socket makes the other outstanding operation fail and come here too; this test
    // lets only the first call through, so each hang-up is reported once.
    if (!connected_) return;
    connected_ = false;
    boost::system::error_code ignored;
    socket_.close(ignored);
    out_.clear();
    auto pending = std::move(pending_);
    pending_.clear();
    // connected_ is already false, so a command sent from one of these callbacks fails at once and
    // is not queued.
    for (auto& [id, reply] : pending) reply(false, "QEMU's monitor hung up");
    on_hangup_();
}

} // namespace bridge
