#include "server.h"

#include <httplib.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "arguments.h"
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
constexpr size_t kMaxQuery = 256;     // bytes of a search text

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
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    token->clear();
    for (size_t i = 0; i < kTokenBytes; i += 3) {
        uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        size_t chars = std::min<size_t>(4, (kTokenBytes - i) * 4 / 3 + ((kTokenBytes - i) * 4 % 3 != 0));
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

}  // namespace

struct Server::Impl {
    std::vector<std::unique_ptr<Document>> &documents;
    const Settings &settings;
    httplib::Server http;
    std::string token;
    std::string host;
    int port = 0;

    Impl(std::vector<std::unique_ptr<Document>> &d, const Settings &s) : documents(d), settings(s) {}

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
            given = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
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
        if (res.body.empty()) res.set_content(std::to_string(res.status) + "\n", "text/plain; charset=utf-8");
    });
    http.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        fail(res, 500, "internal error");
    });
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
    if (parts.size() != 4 || parts[1] != "doc" || !parse_number(std::string(parts[2]), documents.size() - 1, &id) ||
        documents.empty()) {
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
        json_number(body, "size", p.size);
        json_number(body, "chunks", p.chunks);
        json_number(body, "indexed", p.indexed_bytes);
        json_bool(body, "complete", p.complete);
        json_bool(body, "cached", p.cached);
        if (!p.error.empty()) json_string(body, "error", p.error);
        body += '}';
        answer = Answer::ok;
    } else if (parts[3] == "chunks") {
        Window w;
        w.hidden = flag(req, "hidden");
        const char *names[] = {"at", "from", "before"};
        const Window::From kinds[] = {Window::From::position, Window::From::chunk, Window::From::before};
        int given = 0;
        for (int i = 0; i < 3; ++i)
            if (req.has_param(names[i])) {
                ++given;
                w.from = kinds[i];
                if (!parse_number(req.get_param_value(names[i]), UINT32_MAX, &w.value)) given = 2;
            }
        if (given != 1) {
            fail(res, 400, "name one place: at=POSITION, from=CHUNK or before=CHUNK");
            return;
        }
        answer = doc.chunks(w, &body, &error);
    } else if (parts[3] == "find") {
        FindRequest f;
        f.query = req.get_param_value("q");
        f.hidden = flag(req, "hidden");
        std::string dir = req.get_param_value("dir");
        uint64_t chunk = 0, skip = 0;
        if (f.query.empty() || f.query.size() > kMaxQuery || (dir != "next" && dir != "prev") ||
            !parse_number(req.get_param_value("from"), UINT32_MAX, &chunk) ||
            !parse_number(req.get_param_value("skip"), UINT32_MAX, &skip)) {
            fail(res, 400, "find needs q (1 to 256 bytes), from, skip and dir=next or prev");
            return;
        }
        f.forward = dir == "next";
        f.chunk = uint32_t(chunk);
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
