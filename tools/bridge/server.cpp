#include "server.h"

#include <stdio.h>

// Boost 1.74's asio uses std::exchange without including <utility> under C++20.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <string.h>
#include <unistd.h>

#include "access.h"
#include "flow.h"
#include "hub.h"
#include "machine_addresses.h"
#include "page_files.h"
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
// The only message a viewer sends is "ack SEQ"; anything longer closes its
// socket instead of growing a buffer.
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

std::string path_of(beast::string_view target) {
    std::string t(target);
    return t.substr(0, t.find('?'));
}

// One WebSocket with its own queue of outgoing frames: Beast allows one
// write in progress per socket.
class WsSession : public std::enable_shared_from_this<WsSession> {
  public:
    WsSession(tcp::socket&& socket, Hub& hub, std::chrono::seconds idle)
        : hub_(hub), ws_(std::move(socket)), idle_(idle) {}
    virtual ~WsSession() = default;

    void start(Request req) {
        // The page never sends on the serial socket: silence is no sign of
        // a dead peer. A ping at half the idle limit is answered by any
        // live browser, so only a peer that answers nothing is dropped.
        auto timeout = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeout.idle_timeout = idle_;
        timeout.keep_alive_pings = true;
        ws_.set_option(timeout);
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { set_frame_policy(res); }));
        ws_.read_message_max(MAX_WS_MESSAGE);
        ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->fail();
            self->on_open();
            self->read();
        });
    }

  protected:
    void send(std::shared_ptr<const std::string> message, bool binary, bool status = false) {
        if (closed_) return;
        bool was_idle = out_.idle();
        out_.push({std::move(message), binary, status});
        if (was_idle) write_next();
    }
    // Nothing waits or is being written on this socket.
    bool idle() const { return out_.idle(); }

    virtual void on_open() = 0;
    virtual void on_message(const std::string& text) = 0;
    virtual void on_close() = 0;
    virtual void on_idle() {}

    Hub& hub_;

  private:
    void read() {
        ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return self->fail();
            self->on_message(beast::buffers_to_string(self->in_.data()));
            self->in_.consume(self->in_.size());
            self->read();
        });
    }

    void write_next() {
        if (closed_) return;
        if (out_.idle()) return on_idle();
        ws_.binary(out_.front().binary);
        ws_.async_write(net::buffer(*out_.front().bytes),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                            self->out_.pop();
                            if (ec) return self->fail();
                            self->write_next();
                        });
    }

    void fail() {
        if (closed_) return;
        closed_ = true;
        on_close();
    }

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer in_;
    SendQueue out_;
    std::chrono::seconds idle_;
    bool closed_ = false;
};

class ScreenSession : public WsSession, public ScreenViewer {
  public:
    ScreenSession(tcp::socket&& socket, Hub& hub, std::chrono::seconds idle, bool deflate)
        : WsSession(std::move(socket), hub, idle), deflate_(deflate) {}

    // Acks alone cannot be trusted to pace a viewer: one that acks what
    // /status names without reading would have updates queue for ever.
    // Only a socket that has drained gets the next one.
    void offer_update() override {
        uint32_t seq = hub_.screen().seq;
        if (!idle() || !wants_update(flow_, seq)) return;
        auto message = hub_.update_for(flow_.shown_seq, deflate_);
        note_sent(flow_, seq);
        send(std::move(message), true);
    }
    void push_status(std::shared_ptr<const std::string> json) override { send(json, false, true); }

  private:
    void on_open() override {
        push_status(std::make_shared<const std::string>(hub_.status()));
        hub_.add(static_cast<ScreenViewer*>(this));
    }
    // "ack SEQ": the page has drawn that update.
    void on_message(const std::string& text) override {
        if (text.rfind("ack ", 0) == 0) note_ack(flow_, uint32_t(strtoul(text.c_str() + 4, 0, 10)));
    }
    void on_close() override { hub_.remove(static_cast<ScreenViewer*>(this)); }

    Flow flow_;
    bool deflate_;
};

// Sends the whole log from its first byte, then what is appended; "reset"
// (a text frame) when the log started over.
class SerialSession : public WsSession, public SerialViewer {
  public:
    SerialSession(tcp::socket&& socket, Hub& hub, std::chrono::seconds idle)
        : WsSession(std::move(socket), hub, idle) {}

    void pump() override {
        if (!idle()) return;
        const SerialTail& log = hub_.serial();
        if (generation_ != log.generation()) {
            generation_ = log.generation();
            sent_ = 0;
            send(std::make_shared<const std::string>("reset"), false);
        } else if (sent_ < log.bytes().size()) {
            size_t n = std::min(SERIAL_CHUNK, log.bytes().size() - sent_);
            send(std::make_shared<const std::string>(log.bytes().substr(sent_, n)), true);
            sent_ += n;
        }
    }

  private:
    void on_open() override { hub_.add(static_cast<SerialViewer*>(this)); }
    void on_message(const std::string&) override {}
    void on_close() override { hub_.remove(static_cast<SerialViewer*>(this)); }
    void on_idle() override { pump(); }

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

template <class Field>
std::string header(const Request& req, Field field) {
    auto it = req.find(field);
    return it == req.end() ? std::string() : std::string(it->value());
}

// A JSON string's content: the messages are ours or QEMU's, but a quote or
// a control byte must not break the answer.
std::string json_text(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else if (static_cast<unsigned char>(c) >= 0x20)
            out += c;
    return out;
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(tcp::socket&& socket, Hub& hub, const Options& options, const HostPolicy& policy)
        : stream_(std::move(socket)), hub_(hub), options_(options), policy_(policy) {}

    void read() {
        parser_.emplace();
        // Nothing the bridge serves takes a body.
        parser_->body_limit(MAX_REQUEST_BODY);
        stream_.expires_after(HTTP_IDLE);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) {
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
        if (path.rfind("/control/", 0) == 0) return control(path, host);
        if (req_.method() != http::verb::get && req_.method() != http::verb::head)
            return send(plain(req_, http::status::method_not_allowed, "GET or HEAD only"));
        if (path == "/status")
            return send(
                make_response(req_, http::status::ok, "application/json", hub_.status() + "\n"));
        if (path == "/screenshot.png") return screenshot();
        if (const char* file = page_file(path))
            return send(static_file(req_, options_.web_dir, file));
        send(plain(req_, http::status::not_found, "not found"));
    }

    // A browser always names the page that opened a socket or sent a POST;
    // a command-line client names none and is let in.
    bool same_origin(const std::string& host) const {
        std::string origin = header(req_, http::field::origin);
        if (!origin.empty() && !origin_allowed(policy_, origin, host)) return false;
        std::string site = header(req_, beast::string_view("Sec-Fetch-Site"));
        return site.empty() || site == "same-origin" || site == "none";
    }

    void control(const std::string& path, const std::string& host) {
        if (req_.method() != http::verb::post)
            return send(plain(req_, http::status::method_not_allowed, "POST only"));
        if (!same_origin(host))
            return send(plain(req_, http::status::forbidden, "not from this page's origin"));
        hub_.control(path.substr(strlen("/control/")), [self = shared_from_this()](
                                                           int status, const std::string& message) {
            std::string body = status == 200
                                   ? "{\"ok\":true}\n"
                                   : "{\"ok\":false,\"error\":\"" + json_text(message) + "\"}\n";
            self->send(make_response(self->req_, http::status(status), "application/json", body));
        });
    }

    void screenshot() {
        hub_.screenshot([self = shared_from_this()](std::shared_ptr<const std::string> png) {
            if (!png || png->empty())
                return self->send(
                    plain(self->req_, http::status::service_unavailable, "busy, try again"));
            self->send(make_response(self->req_, http::status::ok, "image/png", *png));
        });
    }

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
        if (path != "/ws/screen" && path != "/ws/serial")
            return send(plain(req_, http::status::not_found, "no such socket"));
        if (!same_origin(host))
            return send(plain(req_, http::status::forbidden, "not from this page's origin"));
        // Raw pixels unless the viewer asks: on loopback, compressing costs
        // more than sending.
        bool deflate = std::string(req_.target()).find("deflate=1") != std::string::npos;
        stream_.expires_never();
        auto idle = std::chrono::seconds(options_.ws_idle_seconds);
        if (path == "/ws/screen")
            std::make_shared<ScreenSession>(stream_.release_socket(), hub_, idle, deflate)
                ->start(req_);
        else
            std::make_shared<SerialSession>(stream_.release_socket(), hub_, idle)->start(req_);
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Request req_;
    Hub& hub_;
    const Options& options_;
    const HostPolicy& policy_;
};

void accept_loop(tcp::acceptor& acceptor, Hub& hub, const Options& options,
                 const HostPolicy& policy) {
    acceptor.async_accept([&](beast::error_code ec, tcp::socket socket) {
        if (!ec) std::make_shared<HttpSession>(std::move(socket), hub, options, policy)->read();
        accept_loop(acceptor, hub, options, policy);
    });
}

void say_where(const Options& options, const tcp::endpoint& bound) {
    std::string local = is_wildcard(options.listen)
                            ? (bound.address().is_v6() ? "[::1]" : "127.0.0.1")
                            : url_host(bound.address().to_string());
    // The first line names the address; tools/qemu/bridge.py reads it.
    printf("bridge: screen and console at http://%s:%u/\n", local.c_str(), bound.port());
    fflush(stdout);
    if (!is_wildcard(options.listen)) return;
    fprintf(stderr,
            "bridge: WARNING: listening on every interface (%s): the screen and the serial log\n"
            "bridge:          are readable, without authentication, by anyone who can reach\n"
            "bridge:          port %u of this machine\n",
            options.listen.c_str(), bound.port());
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0 && name[0])
        fprintf(stderr, "bridge: from other machines: http://%s:%u/\n", name, bound.port());
    for (const std::string& address : machine_addresses())
        if (address != "127.0.0.1" && address != "::1")
            fprintf(stderr, "bridge:                     http://%s:%u/\n",
                    url_host(address).c_str(), bound.port());
}

} // namespace

int run_server(const Options& options) {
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
    say_where(options, acceptor.local_endpoint());
    ioc.run();
    return 0;
}

} // namespace bridge
