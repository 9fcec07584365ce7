#include "zov/remote/phone_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zov::remote {

namespace {

// The largest page or script served: far past what the page is, short of what a request
// may cost.
constexpr std::size_t kMostPageBytes = 8u << 20;

// The whole content of a regular file of at most `kMostPageBytes`; none when it is
// missing, not a regular file, larger or does not read. Opened without waiting, so that
// a FIFO or a device in the page's place is told by its type before anything waits on it.
std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> content;
    struct stat info{};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) <= kMostPageBytes) {
        content.emplace();
        char chunk[65536];
        for (;;) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0 && content->size() + static_cast<std::size_t>(n) > kMostPageBytes) {
                content.reset();  // grew while read
                break;
            }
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

void serve_page(const std::optional<std::filesystem::path>& path, request::Request request) {
    std::optional<std::string> page = path ? read_regular_file(*path) : std::nullopt;
    if (!page) {
        respond(std::move(request), StatusText{404, "the phone page isn't installed"});
        return;
    }
    request::Reply reply;
    reply.status = 200;
    reply.headers = {{"Content-Type", "text/html; charset=utf-8"},
                     {"Content-Security-Policy", std::string(kPagePolicy)},
                     {"Cache-Control", "no-store"},
                     {"X-Content-Type-Options", "nosniff"},
                     {"X-Frame-Options", "DENY"},
                     {"Referrer-Policy", "no-referrer"}};
    reply.body = std::move(*page);
    std::move(request).respond(std::move(reply));
}

void serve_page_script(const std::optional<std::filesystem::path>& path, std::string_view script,
                       request::Request request) {
    std::optional<std::string> content =
        path && path->has_parent_path() ? read_regular_file(path->parent_path() / script) : std::nullopt;
    if (!content) {
        respond(std::move(request), StatusText{404, std::string(script) + " isn't installed"});
        return;
    }
    request::Reply reply;
    reply.status = 200;
    reply.headers = {{"Content-Type", "text/javascript; charset=utf-8"},
                     {"Cache-Control", "no-store"},
                     {"X-Content-Type-Options", "nosniff"}};
    reply.body = std::move(*content);
    std::move(request).respond(std::move(reply));
}

}  // namespace zov::remote
