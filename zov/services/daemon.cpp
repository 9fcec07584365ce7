#include "zov/services/daemon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "zov/http/server.h"
#include "zov/support/quoted.h"
#include "zov/support/threads.h"

namespace zov {

namespace json = korvel::json;

namespace {

// The whole content of a regular file; none when it is missing, not a regular file or
// does not read.
std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> content;
    struct stat info{};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        content.emplace();
        char chunk[65536];
        for (;;) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                content->append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                content.reset();
                break;
            }
        }
    }
    ::close(fd);
    return content;
}

}  // namespace

std::atomic<Daemon*> DAEMON{nullptr};
std::atomic<std::uint64_t> Daemon::IN_FLIGHT{0};

void publish(Daemon* daemon) { DAEMON.store(daemon); }

Daemon::Daemon(DaemonConfig config)
    : port(config.port), data_folder(config.data_folder), state_file(config.data_folder / "zov.json"),
      phone_page(std::move(config.phone_page)), safe_mode(std::move(config.safe_mode)) {
    router.local_only("sound-check", StatusText{403, "Sound check is the Mac's only"});
}

void Daemon::add_cleanup(std::function<void()> step) { cleanup_steps_.push_back(std::move(step)); }

void Daemon::cleanup() {
    std::call_once(cleaned_, [this] {
        for (const auto& step : cleanup_steps_) step();
    });
}

std::optional<StatusText> gate(const request::Request& request, std::uint16_t port) {
    const std::string numbered = ":" + std::to_string(port);
    const std::string hosts[] = {"127.0.0.1" + numbered, "localhost" + numbered};
    const std::string* host = request.header("Host");
    if (host == nullptr || (*host != hosts[0] && *host != hosts[1])) {
        return StatusText{403, "Host must be 127.0.0.1 or localhost"};
    }
    if (const std::string* origin = request.header("Origin")) {
        if (*origin != "http://" + hosts[0] && *origin != "http://" + hosts[1]) {
            return StatusText{403, "origin " + *origin + " not allowed"};
        }
    }
    if (request.method() == "POST") {
        const std::string* type = request.header("Content-Type");
        if (type == nullptr || type->rfind("application/json", 0) != 0) {
            return StatusText{415, "Content-Type must be application/json"};
        }
    }
    return std::nullopt;
}

Target split_target(std::string_view target) {
    auto mark = target.find('?');
    std::string query = mark == std::string_view::npos ? std::string() : std::string(target.substr(mark + 1));
    return {normalise_path(target.substr(0, mark)), std::move(query)};
}

void Daemon::serve_requests(http::Server& server) {
    while (auto request = server.next()) dispatch(std::move(*request));
}

void Daemon::dispatch(request::Request request) {
    if (auto refusal = gate(request, port)) {
        respond(std::move(request), std::move(*refusal));
        return;
    }
    auto [path, query] = split_target(request.target());
    if (request.method() == "GET" && path == "/") {
        serve_page(std::move(request));
    } else if (path == "/remote" || path.rfind("/remote/", 0) == 0) {
        serve_remote(std::move(request), path);
    } else if (path.rfind("/autoeq/", 0) == 0) {
        hand_to_download(std::move(request), std::move(path), std::move(query));
    } else {
        serve(std::move(request), std::move(path), std::move(query), std::nullopt);
    }
}

void Daemon::serve_remote(request::Request request, const std::string& path) {
    auto body = request.read_body(kBodyLimit);
    if (body.error) {
        respond(std::move(request), StatusText{400, "read body: " + *body.error});
        return;
    }
    // The remote's routes take no query.
    Routed routed = remote_routes.handle(request.method(), path, "", body.bytes);
    respond(std::move(request), std::move(routed));
}

void Daemon::hand_to_download(request::Request request, std::string path, std::string query) {
    if (IN_FLIGHT.fetch_add(1) >= kMaxDownloads) {
        IN_FLIGHT.fetch_sub(1);
        respond(std::move(request), StatusText{503, "busy with other downloads"});
        return;
    }
    auto owned = std::make_shared<request::Request>(std::move(request));
    threads::spawn_critical("autoeq-download", [this, owned, path = std::move(path), query = std::move(query)] {
        finish(std::move(*owned), path, query);
        IN_FLIGHT.fetch_sub(1);
    });
}

void Daemon::serve(request::Request request, std::string path, std::string query,
                   std::optional<std::string> caller) {
    constexpr std::string_view kSignOut = "/streaming/login/";
    if (request.method() == "DELETE" && path.rfind(kSignOut, 0) == 0) {
        serve_sign_out(std::move(request), std::string_view(path).substr(kSignOut.size()), caller);
        return;
    }
    auto stream = streams.find({request.method(), path});
    if (stream != streams.end()) {
        stream->second(std::move(request), std::move(path), std::move(query), std::move(caller));
        return;
    }
    FROM_PHONE = caller.has_value();
    finish(std::move(request), path, query);
    FROM_PHONE = false;
}

void Daemon::serve_sign_out(request::Request request, std::string_view service,
                            const std::optional<std::string>& caller) {
    if (service != "apple" && service != "tidal") {
        respond_empty(std::move(request), StatusText{400, "no service " + quote(service) + ": apple or tidal"});
        return;
    }
    // Only a phone holds sign-ins of its own; the local application's request changes
    // nothing. Phones sign out here once the streaming player joins the daemon.
    (void)caller;
    respond_empty(std::move(request), std::nullopt);
}

bool Daemon::finish(request::Request request, std::string_view path, std::string_view query) {
    auto body = request.read_body(kBodyLimit);
    if (body.error) {
        respond(std::move(request), StatusText{400, "read body: " + *body.error});
        return false;
    }
    clear_reply_slots();
    Routed routed = handle(request.method(), path, query, body.bytes);
    auto replacement = take_reply_body();
    auto revision = take_reply_revision();
    auto [status, reply] = reply_body(std::move(routed), std::move(replacement));
    respond_json(std::move(request), status, std::move(reply), revision);
    return status >= 200 && status <= 299;
}

Routed Daemon::handle(std::string_view method, std::string_view path, std::string_view query,
                      std::string_view body) {
    return router.handle(method, path, query, body);
}

void Daemon::serve_page(request::Request request) {
    std::optional<std::string> page = phone_page ? read_regular_file(*phone_page) : std::nullopt;
    if (!page) {
        respond(std::move(request), StatusText{404, "the phone page isn't installed"});
        return;
    }
    request::Reply reply;
    reply.status = 200;
    reply.headers = {{"Content-Type", "text/html; charset=utf-8"},
                     {"Cache-Control", "no-store"},
                     {"X-Content-Type-Options", "nosniff"},
                     {"X-Frame-Options", "DENY"},
                     {"Referrer-Policy", "no-referrer"}};
    reply.body = std::move(*page);
    std::move(request).respond(std::move(reply));
}

}  // namespace zov
