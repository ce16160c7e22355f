#include "server.h"

#include <stdio.h>

// Boost 1.74's asio uses std::exchange without including <utility> under C++20.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>

#include "access.h"
#include "frame.h"
#include "hub.h"
#include "machine_addresses.h"
#include "page_files.h"
#include "protocol.h"
#include "send_queue.h"

namespace bridge {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

namespace {

// A browser keeps its HTTP connection open between requests; one that
// says nothing for this long is dropped.
constexpr auto HTTP_IDLE = std::chrono::seconds(30);
// A page sends only short controls; anything longer closes its socket
// instead of growing a buffer.
constexpr size_t MAX_WS_MESSAGE = 256;
constexpr size_t MAX_REQUEST_BODY = 1024;
// Serial bytes go out in pieces of at most this size, so one frame never
// holds a huge copy of the log.
constexpr size_t SERIAL_CHUNK = 256 * 1024;

// A page file's type, by its name's ending: a browser refuses a module
// script sent as anything but JavaScript.
const char* content_type(std::string_view name) {
    constexpr std::pair<std::string_view, const char*> TYPES[] = {
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".txt", "text/plain; charset=utf-8"},
    };
    for (auto [ending, type] : TYPES)
        if (name.size() > ending.size() && name.substr(name.size() - ending.size()) == ending)
            return type;
    return "application/octet-stream";
}

// The page file a path names, or null: "/" is index.html.
const char* page_file(const std::string& path) {
    std::string_view name = path == "/" ? "index.html" : std::string_view(path).substr(1);
    for (const char* file : PAGE_FILE_NAMES)
        if (name == file) return file;
    return nullptr;
}

// Only the bridge's own page may frame its controls: every answer says so,
// the WebSocket handshakes included.
template <class Fields>
void set_frame_policy(Fields& fields) {
    fields.set("Content-Security-Policy", "frame-ancestors 'self'");
    fields.set(http::field::x_frame_options, "SAMEORIGIN");
}

// "/ws/screen?deflate=1" gives "/ws/screen". Without a '?', find() returns npos and substr() keeps
// the whole target.
std::string path_of(beast::string_view target) {
    std::string t(target);
    return t.substr(0, t.find('?'));
}

// A JSON string's content: the messages are ours or QEMU's, but a quote or
// a control byte must not break the answer.
std::string json_text(const std::string& text) {
    std::string out;
    // Control bytes are dropped, not escaped, so a line break disappears. The cast matters where
    // char is signed: bytes of UTF-8 text would be negative there and be dropped too.
    for (char c : text)
        if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else if (static_cast<unsigned char>(c) >= 0x20)
            out += c;
    return out;
}

// What this machine is and can do, as the page's protocol says it: its
// display is the guest's surface, at base in guest memory.
std::string loaded_json(uint64_t base) {
    using namespace protocol;
    auto flag = [](const char* name, bool on) {
        return std::string(",\"") + name + "\":" + (on ? "true" : "false");
    };
    auto number = [](const char* name, uint64_t n) {
        return std::string(",\"") + name + "\":" + std::to_string(n);
    };
    return std::string("{\"type\":\"") + MESSAGE_LOADED + "\"" + flag(LOADED_OK, true) + ",\"" +
           LOADED_MESSAGE + "\":\"\",\"" + LOADED_MACHINE + "\":\"qemu\",\"" + LOADED_LABEL +
           "\":\"QEMU on the host, over the bridge\",\"" + LOADED_IMAGE + "\":\"\"" +
           number(LOADED_BASE, base) + number(LOADED_WIDTH, SCREEN_WIDTH) +
           number(LOADED_HEIGHT, SCREEN_HEIGHT) + flag(LOADED_CAN_BOOT, false) +
           flag(LOADED_CAN_SET_SPEED, false) + flag(LOADED_CAN_STEP_FRAMES, false) +
           flag(LOADED_CAN_INPUT, false) + "}";
}

std::string message_json(const char* type, const std::string& text = "") {
    std::string out = std::string("{\"type\":\"") + type + "\"";
    if (!text.empty())
        out += std::string(",\"") + protocol::NOTICE_MESSAGE + "\":\"" + json_text(text) + "\"";
    return out + "}";
}

// One page's WebSocket, speaking the page's protocol: LOADED on opening,
// STATUS when it changes, the serial log from its first byte (RESET where
// it starts over), and one FRAME for each frame the page asks for. Its own
// queue of outgoing messages: Beast allows one write in progress.
class Session : public std::enable_shared_from_this<Session>, public Viewer {
  public:
    Session(tcp::socket&& socket, Hub& hub, std::chrono::seconds idle)
        : hub_(hub), ws_(std::move(socket)), idle_(idle) {}

    void start(Request req) {
        // A paused page sends nothing: silence is no sign of a dead peer.
        // A ping at half the idle limit is answered by any live browser,
        // so only a peer that answers nothing is dropped.
        auto timeout = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeout.idle_timeout = idle_;
        timeout.keep_alive_pings = true;
        ws_.set_option(timeout);
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { set_frame_policy(res); }));
        ws_.read_message_max(MAX_WS_MESSAGE);
        ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->fail();
            self->send(Kind::Loaded, loaded_json(self->hub_.surface_base()));
            self->hub_.add(self.get());
            self->push_status(std::make_shared<const std::string>(self->hub_.status()));
            self->pump_serial();
            self->read();
        });
    }

    void push_status(std::shared_ptr<const std::string> json) override {
        send({std::move(json), false, Kind::Status});
    }

    // One piece of the log at a time: a page that does not read holds one.
    void pump_serial() override {
        const SerialTail& log = hub_.serial();
        if (generation_ != log.generation()) {
            generation_ = log.generation();
            sent_ = 0;
            send(Kind::Reset, message_json(protocol::MESSAGE_RESET));
        }
        if (out_.holds(Kind::Serial) || sent_ >= log.bytes().size()) return;
        size_t n = std::min(SERIAL_CHUNK, log.bytes().size() - sent_);
        std::string piece(1, char(protocol::BINARY_SERIAL));
        piece += log.bytes().substr(sent_, n);
        sent_ += n;
        send({std::make_shared<const std::string>(std::move(piece)), true, Kind::Serial});
    }

  private:
    void send(Kind kind, std::string json) {
        send({std::make_shared<const std::string>(std::move(json)), false, kind});
    }
    void send(Outgoing message) {
        if (closed_) return;
        bool was_idle = out_.idle();
        out_.push(std::move(message));
        if (was_idle) write_next();
    }

    // The page's frame request is the flow control: one picture is
    // answered at a time, and requests that come while one waits to go
    // out are one request, answered when it has gone. A page that asks
    // and never reads holds one picture.
    void answer_frame() {
        if (out_.holds(Kind::Picture)) {
            frame_asked_ = true;
            return;
        }
        frame_asked_ = false;
        const uint8_t* now = hub_.surface();
        std::string frame = now ? shown_.update(now) : std::string();
        if (frame.empty())
            frame = std::string("{\"type\":\"") + protocol::MESSAGE_FRAME + "\",\"" +
                    protocol::FRAME_SAME + "\":true}";
        bool binary = frame[0] == char(protocol::BINARY_FRAME);
        send({std::make_shared<const std::string>(std::move(frame)), binary, Kind::Picture});
    }

    void on_message(const std::string& text) {
        std::string type(qmp_value(text, "type"));
        if (type == protocol::CONTROL_FRAME) return answer_frame();
        if (type != protocol::CONTROL_PAUSE && type != protocol::CONTROL_RESUME &&
            type != protocol::CONTROL_RESTART)
            return send(Kind::Notice, message_json(protocol::MESSAGE_NOTICE,
                                                   "QEMU does not take \"" + type + "\""));
        std::weak_ptr<Session> weak = shared_from_this();
        hub_.control(type, [weak, type](int status, const std::string& why) {
            auto self = weak.lock();
            if (self && status != 200)
                self->send(Kind::Notice, message_json(protocol::MESSAGE_NOTICE, type + ": " + why));
        });
    }

    // Keeps one read pending for the life of the socket, which is also how a closed connection
    // gets noticed when nothing is being sent.
    void read() {
        ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return self->fail();
            self->on_message(beast::buffers_to_string(self->in_.data()));
            // async_read() appends to in_. Without this, the next message would arrive with the
            // old one in front of it.
            self->in_.consume(self->in_.size());
            self->read();
        });
    }

    void write_next() {
        if (closed_ || out_.idle()) return;
        ws_.binary(out_.front().binary);
        ws_.async_write(net::buffer(*out_.front().bytes),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                            Kind sent = self->out_.front().kind;
                            self->out_.pop();
                            if (ec) return self->fail();
                            if (sent == Kind::Serial) self->pump_serial();
                            if (sent == Kind::Picture && self->frame_asked_) self->answer_frame();
                            self->write_next();
                        });
    }

    void fail() {
        if (closed_) return;
        closed_ = true;
        hub_.remove(this);
    }

    Hub& hub_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer in_;
    SendQueue out_;
    std::chrono::seconds idle_;
    bool closed_ = false;
    ShownPicture shown_;
    bool frame_asked_ = false;
    // Bytes of the current generation already handed to send(), which is also the offset of the
    // next piece.
    size_t sent_ = 0;
    uint32_t generation_ = 0;
};

Response make_response(const Request& req, http::status status, const char* type,
                       std::string body) {
    Response res{status, req.version()};
    res.set(http::field::content_type, type);
    res.set(http::field::cache_control, "no-store");
    set_frame_policy(res);
    res.keep_alive(req.keep_alive() && int(status) < 400);
    res.body() = std::move(body);
    res.prepare_payload();
    // A HEAD answer says how long the body would be and sends none.
    if (req.method() == http::verb::head) {
        size_t length = res.body().size();
        res.body().clear();
        res.content_length(length);
    }
    return res;
}

Response plain(const Request& req, http::status status, std::string text) {
    return make_response(req, status, "text/plain; charset=utf-8", std::move(text) + "\n");
}

Response static_file(const Request& req, const std::string& web_dir, const char* name) {
    std::ifstream in(web_dir + "/" + name, std::ios::binary);
    if (!in) return plain(req, http::status::not_found, "missing file");
    std::ostringstream body;
    body << in.rdbuf();
    return make_response(req, http::status::ok, content_type(name), body.str());
}

// A missing header and an empty one both give "", and callers treat them alike. Field may be a
// http::field value or a name given as text.
template <class Field>
std::string header(const Request& req, Field field) {
    auto it = req.find(field);
    return it == req.end() ? std::string() : std::string(it->value());
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(tcp::socket&& socket, Hub& hub, const Options& options, const HostPolicy& policy)
        : stream_(std::move(socket)), hub_(hub), options_(options), policy_(policy) {}

    void read() {
        // A parser takes one message only, so each request gets a new one. buffer_ stays, as it
        // may already hold the start of the next request.
        parser_.emplace();
        // Nothing the bridge serves takes a body.
        parser_->body_limit(MAX_REQUEST_BODY);
        stream_.expires_after(HTTP_IDLE);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) {
                             // On a timeout, a closed connection or an oversized body nothing new
                             // is started, which lets go of the session.
                             if (!ec) self->on_request();
                         });
    }

  private:
    void on_request() {
        req_ = parser_->release();
        std::string host = header(req_, http::field::host);
        if (host.empty()) return send(plain(req_, http::status::bad_request, "no Host header"));
        if (!host_allowed(policy_, host))
            return send(
                plain(req_, http::status::forbidden, "unknown Host (ALLOW_HOSTS= adds names)"));
        std::string path = path_of(req_.target());
        if (websocket::is_upgrade(req_)) return upgrade(path, host);
        if (req_.method() != http::verb::get && req_.method() != http::verb::head)
            return send(plain(req_, http::status::method_not_allowed, "GET or HEAD only"));
        if (path == "/status")
            return send(
                make_response(req_, http::status::ok, "application/json", hub_.status() + "\n"));
        if (const char* file = page_file(path))
            return send(static_file(req_, options_.web_dir, file));
        send(plain(req_, http::status::not_found, "not found"));
    }

    // A browser always names the page that opened a socket; a command-line
    // client names none and is let in.
    bool same_origin(const std::string& host) const {
        std::string origin = header(req_, http::field::origin);
        if (!origin.empty() && !origin_allowed(policy_, origin, host)) return false;
        // Both headers must agree when present. "none" is a request the user started, such as a
        // typed address; "same-site" is refused, as it includes other ports of the same host.
        std::string site = header(req_, beast::string_view("Sec-Fetch-Site"));
        return site.empty() || site == "same-origin" || site == "none";
    }

    // The response must outlive the asynchronous write, so the handler holds it. Afterwards the
    // session reads again or shuts down its sending side, which tells the client that the answer
    // is complete.
    void send(Response response) {
        auto res = std::make_shared<Response>(std::move(response));
        http::async_write(stream_, *res,
                          [self = shared_from_this(), res](beast::error_code ec, size_t) {
                              if (!ec && res->keep_alive()) return self->read();
                              beast::error_code ignored;
                              self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                          });
    }

    void upgrade(const std::string& path, const std::string& host) {
        if (path != SOCKET_PATH)
            return send(plain(req_, http::status::not_found, "no such socket"));
        if (!same_origin(host))
            return send(plain(req_, http::status::forbidden, "not from this page's origin"));
        stream_.expires_never();
        std::make_shared<Session>(stream_.release_socket(), hub_,
                                  std::chrono::seconds(options_.ws_idle_seconds))
            ->start(req_);
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Request req_;
    Hub& hub_;
    const Options& options_;
    const HostPolicy& policy_;
};

// Each completed accept starts the next, also after an error, so one failed connection doesn't
// stop the server. The references are kept between calls, so their objects must last as long as
// the io_context runs.
void accept_loop(tcp::acceptor& acceptor, Hub& hub, const Options& options,
                 const HostPolicy& policy) {
    acceptor.async_accept([&](beast::error_code ec, tcp::socket socket) {
        if (!ec) std::make_shared<HttpSession>(std::move(socket), hub, options, policy)->read();
        accept_loop(acceptor, hub, options, policy);
    });
}

// Uses the bound endpoint for the port, so that port 0 prints the one the system picked. A
// wildcard is no address to open, so loopback is printed instead.
void say_where(const Options& options, const tcp::endpoint& bound) {
    std::string local = is_wildcard(options.listen)
                            ? (bound.address().is_v6() ? "[::1]" : "127.0.0.1")
                            : url_host(bound.address().to_string());
    // The first line names the address; tools/qemu/bridge.py reads it.
    printf("bridge: screen and console at http://%s:%u/\n", local.c_str(), bound.port());
    // Output to a pipe is buffered in full, and a program waiting for this line would otherwise
    // not see it.
    fflush(stdout);
    if (!is_wildcard(options.listen)) return;
    fprintf(stderr,
            "bridge: WARNING: listening on every interface (%s): the screen and the serial log\n"
            "bridge:          are readable, without authentication, by anyone who can reach\n"
            "bridge:          port %u of this machine\n",
            options.listen.c_str(), bound.port());
    // Zeroed and filled to one byte less than its size, so a name that gethostname() cuts short
    // still ends in a zero.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0 && name[0])
        fprintf(stderr, "bridge: from other machines: http://%s:%u/\n", name, bound.port());
    for (const std::string& address : machine_addresses())
        if (address != "127.0.0.1" && address != "::1")
            fprintf(stderr, "bridge:                     http://%s:%u/\n",
                    url_host(address).c_str(), bound.port());
}

} // namespace

// Returns 2 for an address that doesn't parse, 1 if the port can't be opened and 0 after a signal.
int run_server(const Options& options) {
    // Declared first and so destroyed last, since the acceptor and the signal set must not outlive
    // it.
    net::io_context ioc{1};
    beast::error_code ec;
    auto address = net::ip::make_address(options.listen, ec);
    if (ec) {
        fprintf(stderr, "bridge: bad listen address %s\n", options.listen.c_str());
        return 2;
    }
    tcp::acceptor acceptor(ioc);
    tcp::endpoint endpoint(address, options.port);
    acceptor.open(endpoint.protocol(), ec);
    // Each step runs only if the one before worked, so ec keeps the first failure. reuse_address
    // allows a restart while old connections are still in TIME_WAIT.
    if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        fprintf(stderr, "bridge: cannot listen on %s:%u: %s\n", url_host(options.listen).c_str(),
                options.port, ec.message().c_str());
        return 1;
    }
    std::vector<std::string> names = machine_addresses();
    char host_name[256] = {};
    if (gethostname(host_name, sizeof host_name - 1) == 0 && host_name[0])
        names.push_back(host_name);
    HostPolicy policy = make_policy(options.listen, names, options.allow_hosts);
    Hub hub(ioc, options);
    hub.start();
    accept_loop(acceptor, hub, options, policy);
    net::signal_set signals(ioc, SIGINT, SIGTERM);
    signals.async_wait([&](beast::error_code, int) { ioc.stop(); });
    // The socket is listening by now, so a client that acts on the printed line can connect even
    // before run() starts.
    say_where(options, acceptor.local_endpoint());
    ioc.run();
    return 0;
}

} // namespace bridge
