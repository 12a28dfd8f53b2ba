#include "server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "command_line.h"
#include "json.h"
#include "render_html.h"
#include "web_files.h"

namespace sv {

namespace {

constexpr char kPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; style-src-attr 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";
// The answers to the script.  With the charset named, the library does
// not compress them (it would for a bare "application/json" whenever the
// browser accepts it, and Brotli at its default level takes some 60 ms for
// a window, 30 times what making it takes).
constexpr char kJson[] = "application/json; charset=utf-8";
constexpr size_t kTokenBytes = 32;
constexpr size_t kMaxQuery = 256;  // bytes of a search text

// 32 random bytes in the URL-safe Base64 alphabet, without padding.
bool make_token(std::string *token, std::string *error) {
    unsigned char bytes[kTokenBytes + 2] = {};
    size_t got = 0;
    while (got < kTokenBytes) {
        ssize_t n = getrandom(bytes + got, kTokenBytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = std::string("no random bytes for the token: ") + std::strerror(errno);
            return false;
        }
        got += size_t(n);
    }
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    token->clear();
    for (size_t i = 0; i < kTokenBytes; i += 3) {
        uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        size_t chars = std::min<size_t>(
            4, (kTokenBytes - i) * 4 / 3 + ((kTokenBytes - i) * 4 % 3 != 0));
        for (size_t c = 0; c < chars; ++c) *token += kAlphabet[(v >> (18 - 6 * c)) & 63];
    }
    return true;
}

// Whether given equals token, in a time that depends on the token's length
// only.
bool same_token(std::string_view given, std::string_view token) {
    unsigned diff = given.size() == token.size() ? 0 : 1;
    for (size_t i = 0; i < token.size(); ++i)
        diff |= unsigned(uint8_t(i < given.size() ? given[i] : 0) ^ uint8_t(token[i]));
    return diff == 0;
}

// A number of a request: digits only, up to max.
bool parse_number(const std::string &text, uint64_t max, uint64_t *out) {
    unsigned long long v;
    if (!sc::parse_unsigned(text, max, &v)) return false;
    *out = v;
    return true;
}

const char *content_type(std::string_view name) {
    auto ends = [&](std::string_view ext) {
        return name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

void fail(httplib::Response &res, int status, const std::string &message) {
    std::string body = "{";
    json_string(body, "error", message);
    body += '}';
    res.status = status;
    res.set_content(body, kJson);
}

// One connection's socket as the library reads and writes it, with a
// bound on what one request may send: the library (as Debian 12 ships it)
// bounds each header line but not their number, and keeps them all until
// the request is read.  A request that sends more than kRequestBytes finds
// its connection at an end.  Reads are buffered (the library reads a
// request line and its headers a byte at a time); both ways wait at most
// the server's timeouts.
class BoundedStream final : public httplib::Stream {
public:
    BoundedStream(int fd, int read_ms, int write_ms) :
        fd_(fd), read_ms_(read_ms), write_ms_(write_ms) {}

    void next_request() { left_ = kRequestBytes; }
    bool buffered() const { return begin_ < end_; }
    // Waits for the next request on a kept-alive connection.
    bool wait_request(int ms) const { return buffered() || ready(POLLIN, ms); }

    bool is_readable() const override { return buffered() || ready(POLLIN, read_ms_); }
    bool is_writable() const override { return ready(POLLOUT, write_ms_); }
    ssize_t read(char *p, size_t size) override {
        if (left_ == 0) return -1;
        if (!buffered()) {
            if (!ready(POLLIN, read_ms_)) return -1;
            ssize_t n;
            do n = ::recv(fd_, buffer_, sizeof buffer_, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            begin_ = 0;
            end_ = size_t(n);
        }
        size = std::min({size, end_ - begin_, left_});
        std::memcpy(p, buffer_ + begin_, size);
        begin_ += size;
        left_ -= size;
        return ssize_t(size);
    }
    ssize_t write(const char *p, size_t size) override {
        if (!ready(POLLOUT, write_ms_)) return -1;
        ssize_t n;
        do n = ::send(fd_, p, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override {
        address(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override {
        address(::getsockname, ip, port);
    }
    socket_t socket() const override { return fd_; }

    static constexpr size_t kRequestBytes = 64 * 1024;

private:
    bool ready(short events, int ms) const {
        pollfd p{fd_, events, 0};
        int n;
        do n = ::poll(&p, 1, ms);
        while (n < 0 && errno == EINTR);
        return n > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
    }
    template <class Name>
    void address(Name name, std::string &ip, int &port) const {
        sockaddr_storage a{};
        socklen_t length = sizeof a;
        char text[INET6_ADDRSTRLEN] = "";
        port = 0;
        if (name(fd_, reinterpret_cast<sockaddr *>(&a), &length) != 0) return;
        if (a.ss_family == AF_INET) {
            const auto *v4 = reinterpret_cast<const sockaddr_in *>(&a);
            inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (a.ss_family == AF_INET6) {
            const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&a);
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

    const int fd_;
    const int read_ms_, write_ms_;
    size_t left_ = kRequestBytes;
    char buffer_[4096];
    size_t begin_ = 0, end_ = 0;
};

// The library's server, each connection read through a BoundedStream: up
// to keep_alive_max_count requests, each within the keep-alive timeout of
// the one before.
class BoundedServer final : public httplib::Server {
private:
    static constexpr int kStep = 100;  // ms
    bool process_and_close_socket(socket_t fd) override {
        BoundedStream stream(fd, int(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000),
                             int(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));
        bool ok = false;
        for (size_t left = keep_alive_max_count_; left > 0; --left) {
            // In steps, so that a server told to stop does not wait for
            // its idle connections.
            int waited = 0;
            while (is_running() && !stream.wait_request(kStep) &&
                   (waited += kStep) < keep_alive_timeout_sec_ * 1000) {
            }
            if (!is_running() || !stream.wait_request(0)) break;
            stream.next_request();
            bool closed = false;
            ok = process_request(stream, left == 1, closed, nullptr);
            if (!ok || closed) break;
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        return ok;
    }
};

}  // namespace

struct Server::Impl {
    std::vector<std::unique_ptr<Document>> &documents;
    const Settings &settings;
    BoundedServer http;
    std::string token;
    std::string host;
    int port = 0;

    Impl(std::vector<std::unique_ptr<Document>> &d, const Settings &s) :
        documents(d), settings(s) {}

    void routes();
    void api(const std::vector<std::string_view> &parts, const httplib::Request &req,
             httplib::Response &res);
    bool flag(const httplib::Request &req, const char *name) {
        return req.has_param(name) && req.get_param_value(name) == "1";
    }
};

void Server::Impl::routes() {
    http.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    http.set_keep_alive_max_count(kKeepAlive);
    // An answer goes out as its headers and then its body: without this,
    // on a kept-alive connection the body waits for the client's delayed
    // acknowledgement of the headers (40 ms and more).
    http.set_tcp_nodelay(true);
    http.set_read_timeout(5, 0);
    http.set_write_timeout(5, 0);
    http.set_payload_max_length(0);
    http.set_default_headers({
        {"Content-Security-Policy", kPolicy},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
        {"Cache-Control", "no-store"},
    });
    // The token before anything else: a request without it learns nothing.
    http.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        std::string_view path = req.path;
        std::string_view given;
        if (path.size() > 1 && path[0] == '/') {
            size_t slash = path.find('/', 1);
            given = path.substr(
                1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
        }
        if (!same_token(given, token)) {
            res.status = 404;
            res.set_content("not found\n", "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (path.size() == 1 + token.size()) {
            res.set_redirect(std::string(path) + "/");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty())
            res.set_content(std::to_string(res.status) + "\n", "text/plain; charset=utf-8");
    });
    http.set_exception_handler([](const httplib::Request &, httplib::Response &res,
                                  std::exception_ptr) { fail(res, 500, "internal error"); });
    http.Get(".*", [this](const httplib::Request &req, httplib::Response &res) {
        // The path after "/TOKEN/", split at its slashes.
        std::string_view rest = std::string_view(req.path).substr(token.size() + 2);
        std::vector<std::string_view> parts;
        while (true) {
            size_t slash = rest.find('/');
            parts.push_back(rest.substr(0, slash));
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
        if (parts.size() == 1) {
            std::string_view name = parts[0].empty() ? "index.html" : parts[0];
            if (name == "doc.css") {
                sc::RenderOptions options;
                options.hidden = flag(req, "hidden");
                options.font = settings.font;
                res.set_content(sc::html_style_sheet(options), content_type(name));
                return;
            }
            for (size_t i = 0; i < kWebFileCount; ++i)
                if (name == kWebFiles[i].name) {
                    res.set_content(kWebFiles[i].data, kWebFiles[i].size, content_type(name));
                    return;
                }
        } else if (parts[0] == "api") {
            api(parts, req, res);
            return;
        }
        fail(res, 404, "not found");
    });
}

void Server::Impl::api(const std::vector<std::string_view> &parts, const httplib::Request &req,
                       httplib::Response &res) {
    std::string body;
    if (parts.size() == 2 && parts[1] == "docs") {
        body = "{";
        json_key(body, "docs");
        body += '[';
        for (size_t i = 0; i < documents.size(); ++i) {
            if (i > 0) body += ',';
            body += '{';
            json_number(body, "id", i);
            json_string(body, "name", documents[i]->name());
            body += '}';
        }
        body += "]}";
        res.set_content(body, kJson);
        return;
    }
    uint64_t id;
    if (parts.size() != 4 || parts[1] != "doc" ||
        !parse_number(std::string(parts[2]), documents.size() - 1, &id) || documents.empty()) {
        fail(res, 404, "not found");
        return;
    }
    Document &doc = *documents[id];
    std::string error;
    Answer answer = Answer::failed;
    if (parts[3] == "info") {
        Progress p = doc.progress(flag(req, "build"));
        body = "{";
        json_string(body, "name", doc.name());
        json_number(body, "opening", p.opening);
        json_number(body, "size", p.size);
        json_number(body, "chunks", p.chunks);
        json_number(body, "points", p.points);
        json_number(body, "indexed", p.indexed_bytes);
        json_bool(body, "complete", p.complete);
        json_bool(body, "cached", p.cached);
        if (p.memory_only) json_bool(body, "memory_only", true);
        if (!p.error.empty()) json_string(body, "error", p.error);
        body += '}';
        answer = Answer::ok;
    } else if (parts[3] == "window") {
        Window w;
        w.hidden = flag(req, "hidden");
        const char *names[] = {"at", "from", "before"};
        const Window::From kinds[] = {Window::From::position, Window::From::after,
                                      Window::From::before};
        int given = 0;
        for (int i = 0; i < 3; ++i)
            if (req.has_param(names[i])) {
                ++given;
                w.from = kinds[i];
                if (!parse_number(req.get_param_value(names[i]), UINT32_MAX, &w.value)) given = 2;
            }
        if (given != 1) {
            fail(res, 400, "name one place: at=, from= or before= a byte position below 2^32");
            return;
        }
        answer = doc.window(w, &body, &error);
    } else if (parts[3] == "find") {
        FindRequest f;
        f.query = req.get_param_value("q");
        f.hidden = flag(req, "hidden");
        f.wrapped = flag(req, "wrapped");
        std::string dir = req.get_param_value("dir");
        uint64_t at = 0, start = 0, skip = 0;
        if (f.query.empty() || f.query.size() > kMaxQuery || (dir != "next" && dir != "prev") ||
            !parse_number(req.get_param_value("at"), UINT32_MAX, &at) ||
            (req.has_param("start") &&
             !parse_number(req.get_param_value("start"), UINT32_MAX, &start)) ||
            (req.has_param("skip") &&
             !parse_number(req.get_param_value("skip"), UINT32_MAX, &skip))) {
            fail(res, 400,
                 "find needs q (1 to 256 bytes), at, dir=next or prev, and may have start and "
                 "skip (numbers below 2^32)");
            return;
        }
        f.forward = dir == "next";
        f.at = at;
        f.start = req.has_param("start") ? start : at;
        f.skip = uint32_t(skip);
        answer = doc.find(f, &body, &error);
    } else {
        fail(res, 404, "not found");
        return;
    }
    switch (answer) {
    case Answer::ok: res.set_content(body, kJson); break;
    case Answer::pending: res.set_content("{\"pending\":true}", kJson); break;
    case Answer::failed: fail(res, 500, doc.name() + ": " + error); break;
    }
}

Server::Server(std::vector<std::unique_ptr<Document>> &documents, const Settings &settings) :
    impl_(std::make_unique<Impl>(documents, settings)) {}

Server::~Server() = default;

bool Server::bind(const std::string &host, int port, std::string *error) {
    if (!make_token(&impl_->token, error)) return false;
    impl_->routes();
    impl_->host = host;
    if (port == 0) {
        impl_->port = impl_->http.bind_to_any_port(host);
    } else {
        impl_->port = impl_->http.bind_to_port(host, port) ? port : -1;
    }
    if (impl_->port <= 0) {
        *error = "cannot listen on " + host + (port != 0 ? ":" + std::to_string(port) : "") + ": " +
                 std::strerror(errno);
        return false;
    }
    return true;
}

std::string Server::address() const {
    bool v6 = impl_->host.find(':') != std::string::npos;
    std::string host = v6 ? "[" + impl_->host + "]" : impl_->host;
    return "http://" + host + ":" + std::to_string(impl_->port) + "/" + impl_->token + "/";
}

bool Server::run() { return impl_->http.listen_after_bind(); }

void Server::stop() { impl_->http.stop(); }

}  // namespace sv
