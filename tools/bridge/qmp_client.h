// A QMP client on QEMU's unix socket: commands tagged with an id so that
// their replies find their caller, every line (events included) handed to
// the owner as well.
#pragma once

// Boost 1.74's asio uses std::exchange without including <utility> under C++20.
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace bridge {

class QmpClient {
  public:
    // ok: QEMU returned; else line holds its error (or why there was no
    // answer).
    using Reply = std::function<void(bool ok, const std::string& line)>;
    using LineHandler = std::function<void(const std::string& line)>;

    QmpClient(boost::asio::io_context& ioc, std::string path, LineHandler on_line,
              std::function<void()> on_hangup);

    // Connects, retrying while QEMU has not created the socket yet.
    void start();
    void stop_retrying() { retry_ = false; }
    bool connected() const { return connected_; }

    // Sends {"execute": name, "arguments": arguments_json} (arguments_json
    // empty: none). Without a connection the reply is an immediate failure.
    void command(std::string_view name, std::string_view arguments_json, Reply reply);

  private:
    void connect();
    void read();
    void write_next();
    void hang_up();

    std::string path_;
    LineHandler on_line_;
    std::function<void()> on_hangup_;
    boost::asio::local::stream_protocol::socket socket_;
    boost::asio::steady_timer retry_timer_;
    boost::asio::streambuf in_;
    std::deque<std::string> out_;
    std::map<uint64_t, Reply> pending_;
    uint64_t next_id_ = 1;
    bool connected_ = false;
    bool writing_ = false;
    bool retry_ = true;
};

} // namespace bridge
