// SPDX-License-Identifier: Apache-2.0
#include "server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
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

std::string lower(std::string text) {
    for (char &c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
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

// One connection's socket as the library reads and writes it, starting
// with the bytes of a whole request that the waiting room (below) has read
// already.  A request that sends more than kRequestBytes finds its
// connection at an end; both ways wait at most the server's timeouts.
class BoundedStream final : public httplib::Stream {
public:
    BoundedStream(int fd, std::string bytes, int read_ms, int write_ms) :
        fd_(fd), read_ms_(read_ms), write_ms_(write_ms), buffer_(std::move(bytes)) {}

    void next_request() { left_ = kRequestBytes; }
    // What the client has sent beyond the request read: the start of the
    // next one.
    std::string rest() const { return buffer_.substr(begin_); }

    bool is_readable() const override { return begin_ < buffer_.size() || ready(POLLIN, read_ms_); }
    bool is_writable() const override { return ready(POLLOUT, write_ms_); }
    ssize_t read(char *p, size_t size) override {
        if (left_ == 0) return -1;
        if (begin_ == buffer_.size()) {
            // Only a request body comes this way (a GET has none).
            if (!ready(POLLIN, read_ms_)) return -1;
            char block[4096];
            ssize_t n;
            do n = ::recv(fd_, block, sizeof block, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            buffer_.assign(block, size_t(n));
            begin_ = 0;
        }
        size = std::min({size, buffer_.size() - begin_, left_});
        std::memcpy(p, buffer_.data() + begin_, size);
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
    std::string buffer_;
    size_t begin_ = 0;
};

// The library's server, with a waiting room in front of its workers.
//
// A connection reaches a worker only with a whole request in hand (its
// headers up to the empty line): until then one thread reads it, and
// all other waiting connections, as their bytes come (poll).  So clients
// that send slowly or not at all hold no worker, whatever their number:
// the workers serve the requests that are there.  Each request must be
// read within kHeaderDeadline of its first byte, a kept-alive connection
// may wait kIdle for its next request, and at most kMaxConnections wait
// at once (the one that has waited longest makes room for a new one).
class BoundedServer final : public httplib::Server {
public:
    static constexpr auto kHeaderDeadline = std::chrono::seconds(5);
    static constexpr auto kIdle = std::chrono::seconds(5);
    static constexpr size_t kMaxConnections = 512;

    BoundedServer() {
        // The library's own workers only hand connections to the waiting
        // room; ours serve the requests.
        new_task_queue = [] { return new httplib::ThreadPool(1); };
    }
    ~BoundedServer() override { close_room(); }

    // Starts the waiting room's thread and the workers.
    void open_room(size_t workers) {
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
        workers_ = std::make_unique<httplib::ThreadPool>(workers);
        room_ = std::thread([this] { wait_loop(); });
    }
    void close_room() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            closing_ = true;
        }
        wake();
        if (room_.joinable()) room_.join();
        if (workers_ != nullptr) workers_->shutdown();
        workers_.reset();
        for (Waiting &w : waiting_) ::close(w.fd);
        waiting_.clear();
        for (int &fd : wake_)
            if (fd >= 0) ::close(fd), fd = -1;
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Waiting {
        int fd;
        std::string bytes;        // of the request, read so far
        Clock::time_point until;  // closed then
        bool started;             // its first byte has come
        size_t left;              // requests it may still make
    };

    bool process_and_close_socket(socket_t fd) override {
        park(Waiting{fd, {}, Clock::now() + kIdle, false, keep_alive_max_count_});
        return true;
    }
    void park(Waiting w) {
        if (!w.bytes.empty()) {
            w.started = true;
            w.until = Clock::now() + kHeaderDeadline;
            if (whole_request(w.bytes)) {
                serve(std::move(w));
                return;
            }
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (closing_) {
                ::close(w.fd);
                return;
            }
            if (waiting_.size() >= kMaxConnections) {
                auto oldest = std::min_element(
                    waiting_.begin(), waiting_.end(),
                    [](const Waiting &a, const Waiting &b) { return a.until < b.until; });
                ::shutdown(oldest->fd, SHUT_RDWR);
                ::close(oldest->fd);
                waiting_.erase(oldest);
            }
            waiting_.push_back(std::move(w));
        }
        wake();
    }
    void wake() {
        if (wake_[1] >= 0) {
            char c = 0;
            (void)!::write(wake_[1], &c, 1);
        }
    }
    static bool whole_request(const std::string &bytes) {
        return bytes.find("\r\n\r\n") != std::string::npos ||
               bytes.find("\n\n") != std::string::npos;
    }
    static void drop(Waiting &w) {
        ::shutdown(w.fd, SHUT_RDWR);
        ::close(w.fd);
        w.fd = -1;
    }

    void wait_loop() {
        std::vector<pollfd> fds;
        std::vector<Waiting> ready;
        for (;;) {
            Clock::time_point next = Clock::now() + std::chrono::milliseconds(200);
            fds.clear();
            fds.push_back({wake_[0], POLLIN, 0});
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (closing_) return;
                for (const Waiting &w : waiting_) {
                    fds.push_back({w.fd, POLLIN, 0});
                    next = std::min(next, w.until);
                }
            }
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next -
                                                                                  Clock::now());
            int n = ::poll(fds.data(), fds.size(), int(std::max<int64_t>(0, ms.count())));
            if (n < 0) {
                // EINTR, or out of memory for the poll: again, in a moment.
                std::this_thread::sleep_for(std::chrono::milliseconds(errno == EINTR ? 0 : 10));
                continue;
            }
            if (fds[0].revents != 0) {
                char drain[64];
                while (::read(wake_[0], drain, sizeof drain) > 0) {
                }
            }
            const auto now = Clock::now();
            std::lock_guard<std::mutex> hold(lock_);
            if (closing_) return;
            // The connections polled are the first fds.size() - 1 waiting
            // (new ones are only appended).
            size_t polled = fds.size() - 1;
            for (size_t i = 0; i < polled && i < waiting_.size(); ++i) {
                Waiting &w = waiting_[i];
                if (w.fd != fds[i + 1].fd) continue;  // moved by an eviction: next round
                if ((fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                    char block[4096];
                    ssize_t got = ::recv(w.fd, block, sizeof block, MSG_DONTWAIT);
                    if (got <= 0) {
                        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                        drop(w);
                        continue;
                    }
                    if (!w.started) {
                        w.started = true;
                        w.until = now + kHeaderDeadline;
                    }
                    w.bytes.append(block, size_t(got));
                    if (whole_request(w.bytes)) {
                        ready.push_back(std::move(w));
                        w.fd = -1;
                        continue;
                    }
                    if (w.bytes.size() > BoundedStream::kRequestBytes) drop(w);
                } else if (now >= w.until) {
                    drop(w);
                }
            }
            waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                          [](const Waiting &w) { return w.fd < 0; }),
                           waiting_.end());
            for (Waiting &w : ready) {
                auto task = std::make_shared<Waiting>(std::move(w));
                workers_->enqueue([this, task] { serve(std::move(*task)); });
            }
            ready.clear();
        }
    }

    // A connection with a whole request: answered, then back to the
    // waiting room for the next one (or closed).
    void serve(Waiting w) {
        BoundedStream stream(w.fd, std::move(w.bytes),
                             int(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000),
                             int(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));
        stream.next_request();
        bool closed = false;
        const bool ok = is_running() && process_request(stream, w.left <= 1, closed, nullptr);
        if (!ok || closed || w.left <= 1) {
            ::shutdown(w.fd, SHUT_RDWR);
            ::close(w.fd);
            return;
        }
        park(Waiting{w.fd, stream.rest(), Clock::now() + kIdle, false, w.left - 1});
    }

    std::mutex lock_;
    std::vector<Waiting> waiting_;
    bool closing_ = false;
    int wake_[2] = {-1, -1};
    std::thread room_;
    std::unique_ptr<httplib::ThreadPool> workers_;
};

}  // namespace

struct Server::Impl {
    std::vector<std::unique_ptr<Document>> &documents;
    const Settings &settings;
    BoundedServer http;
    std::string token;
    std::string host;
    std::string shown;               // the host part of the address printed
    std::vector<std::string> hosts;  // what a request's Host may be (lower case)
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
    http.open_room(kThreads);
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
        // A page of another site whose name has been pointed at this
        // machine (DNS rebinding) sends its own name as Host: nothing.
        const std::string given_host = lower(req.get_header_value("Host"));
        if (std::find(hosts.begin(), hosts.end(), given_host) == hosts.end()) {
            res.status = 403;
            res.set_content("this server answers only to its own address\n",
                            "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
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
        if (p.pages > 0) json_number(body, "pages", p.pages);
        json_bool(body, "complete", p.complete);
        json_bool(body, "cached", p.cached);
        if (p.memory_only) json_bool(body, "memory_only", true);
        if (!p.error.empty()) json_string(body, "error", p.error);
        body += '}';
        answer = Answer::ok;
    } else if (parts[3] == "window") {
        Window w;
        w.hidden = flag(req, "hidden");
        const char *names[] = {"at", "from", "before", "page"};
        const Window::From kinds[] = {Window::From::position, Window::From::after,
                                      Window::From::before, Window::From::page};
        int given = 0;
        for (int i = 0; i < 4; ++i)
            if (req.has_param(names[i])) {
                ++given;
                w.from = kinds[i];
                if (!parse_number(req.get_param_value(names[i]), UINT32_MAX, &w.value)) given = 2;
            }
        if (given != 1 || (w.from == Window::From::page && w.value == 0)) {
            fail(res, 400,
                 "name one place: at=, from= or before= a byte position below 2^32, or page= a "
                 "page number from 1");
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
    case Answer::pending: res.set_content(body.empty() ? "{\"pending\":true}" : body, kJson); break;
    case Answer::failed: fail(res, 500, doc.name() + ": " + error); break;
    }
}

Server::Server(std::vector<std::unique_ptr<Document>> &documents, const Settings &settings) :
    impl_(std::make_unique<Impl>(documents, settings)) {}

Server::~Server() = default;

namespace {

// Whether host:port can be listened on, tried with a socket of our own:
// false with the real cause (the library gives none).  Binding without
// SO_REUSEPORT, a port that another process listens on is refused.
bool can_listen(const std::string &host, int port, std::string *error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    const std::string where = "cannot listen on " + host + (port != 0 ? ":" + service : "") + ": ";
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        *error = where + (rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc));
        return false;
    }
    int cause = 0;
    bool ok = false;
    for (addrinfo *a = found; a != nullptr && !ok; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            cause = errno;
            continue;
        }
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        ok = ::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 1) == 0;
        if (!ok) cause = errno;
        ::close(fd);
    }
    freeaddrinfo(found);
    if (!ok) *error = where + std::strerror(cause);
    return ok;
}

// The numeric addresses of this machine's interfaces that are up, of the
// family of the wildcard address listened on (both for "::").
std::vector<std::string> interface_addresses(bool v6) {
    std::vector<std::string> found;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || (i->ifa_flags & IFF_UP) == 0) continue;
        char text[INET6_ADDRSTRLEN] = "";
        const int family = i->ifa_addr->sa_family;
        if (family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr, text,
                      sizeof text);
        else if (family == AF_INET6 && v6)
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(i->ifa_addr)->sin6_addr, text,
                      sizeof text);
        if (text[0] != '\0' && std::string_view(text).substr(0, 4) != "fe80")
            found.push_back(family == AF_INET6 ? "[" + std::string(text) + "]" : text);
    }
    freeifaddrs(list);
    return found;
}

}  // namespace

bool Server::bind(const std::string &host, int port, std::string *error) {
    if (!make_token(&impl_->token, error)) return false;
    if (!can_listen(host, port, error)) return false;
    impl_->routes();
    impl_->host = host;
    // Not the library's default, which adds SO_REUSEPORT: another process
    // could then listen on the same port beside us, or we beside it.
    impl_->http.set_socket_options([](socket_t fd) {
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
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
    // The names a request's Host may give: the loopback addresses and
    // localhost, the address listened on, and for a wildcard address every
    // address of the machine and its name.
    const bool wildcard = host == "0.0.0.0" || host == "::";
    std::vector<std::string> names = {
        "127.0.0.1", "localhost", "[::1]",
        host.find(':') != std::string::npos ? "[" + host + "]" : host};
    if (wildcard) {
        for (const std::string &a : interface_addresses(host == "::")) names.push_back(a);
        char name[256] = "";
        if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') names.push_back(name);
    }
    for (const std::string &n : names) {
        impl_->hosts.push_back(lower(n) + ":" + std::to_string(impl_->port));
        if (impl_->port == 80) impl_->hosts.push_back(lower(n));
    }
    // The address printed: for a wildcard, one that others can reach.
    impl_->shown = wildcard ? "127.0.0.1" : host;
    if (wildcard)
        for (const std::string &a : interface_addresses(host == "::"))
            if (a != "127.0.0.1" && a != "[::1]") {
                impl_->shown = a;
                break;
            }
    if (impl_->shown.find(':') != std::string::npos && impl_->shown[0] != '[')
        impl_->shown = "[" + impl_->shown + "]";
    return true;
}

std::string Server::address() const {
    return "http://" + impl_->shown + ":" + std::to_string(impl_->port) + "/" + impl_->token + "/";
}

bool Server::run() { return impl_->http.listen_after_bind(); }

void Server::stop() { impl_->http.stop(); }

}  // namespace sv
