/*
 * Stores named items as single files in one folder owned by the current user. file_of turns a name
 * into a path and names turns it back, so the two must change together. put checks the folder
 * through ready_folder before it writes, while get and remove go straight to the path and take a
 * missing file as a missing item. Failures come back as the sentence built by refused, which
 * carries the item's name but none of its bytes.
 */
#include "zov/https/keychain.h"

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "base/whole_file.h"
#include "platform/files/user_dirs.h"

namespace zov::remote_tls {
namespace fs = std::filesystem;
namespace {

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace

std::string refused(std::string_view verb, std::string_view name, std::string_view reason) {
    return "the certificate store refused to " + std::string(verb) + " " + std::string(name) + ": " + std::string(reason);
}

FolderKeychain::FolderKeychain(fs::path folder) : folder_(std::move(folder)) {}

fs::path FolderKeychain::default_folder() {
    const char* home = std::getenv("HOME");
    const fs::path base =
        korvel::platform::files::data_home(home != nullptr && home[0] == '/' ? fs::path(home) : fs::path("/nonexistent"));
    return base / "korvel-keychain" / "com.korvel.remote";
}

fs::path FolderKeychain::file_of(std::string_view name) const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string encoded = "item-";
    // Reading each byte as unsigned char keeps both indexes into kDigits within 0 to 15, also for
    // bytes above 127. For example "a/b" becomes "item-a%2fb", since "/" is 0x2f.
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded.push_back('%');
            encoded.push_back(kDigits[c >> 4]);
            encoded.push_back(kDigits[c & 15]);
        }
    }
    return folder_ / encoded;
}

std::vector<std::string> FolderKeychain::names() const {
    std::vector<std::string> found;
    std::error_code ec;
    // A folder that can't be opened ends the loop at once, and an error while stepping ends it
    // early, leaving the names found so far.
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (file.rfind("item-", 0) != 0) continue;
        std::string name;
        bool whole = true;
        for (std::size_t i = 5; i < file.size() && whole; ++i) {
            if (file[i] != '%') {
                name.push_back(file[i]);
                continue;
            }
            unsigned value = 0;
            // Both digits must lie inside the file name: for "item-%2" i is 5 and the size is 7,
            // so 7 < 7 fails and the file is passed over.
            whole = i + 2 < file.size() && std::sscanf(file.c_str() + i + 1, "%2x", &value) == 1;
            name.push_back(static_cast<char>(value));
            i += 2;
        }
        // Encoding the name again drops files that file_of doesn't produce, such as "item-%61",
        // which decodes to "a" although get("a") opens "item-a".
        if (whole && file_of(name) == it->path()) found.push_back(std::move(name));
    }
    return found;
}

Outcome FolderKeychain::ready_folder() {
    std::error_code ec;
    fs::create_directories(folder_.parent_path(), ec);
    // EEXIST isn't a failure yet, because the entry found there must still pass the checks below.
    // An error from create_directories goes unread, as mkdir then fails and gives its own reason.
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) return errno_text(errno);
    struct stat info {};
    if (::lstat(folder_.c_str(), &info) != 0) return errno_text(errno);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return "the store's folder isn't a private folder";
    // The mask covers the group and other bits: 0700 passes, while 0750 leaves 050 and is refused.
    if ((info.st_mode & 077) != 0) return "the store's folder is open to other users";
    return std::nullopt;
}

Result<std::optional<std::string>> FolderKeychain::get(std::string_view name) {
    fs::path file = file_of(name);
    // With O_NOFOLLOW a symbolic link in the item's place is a read error, not a missing item.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return Fault{refused("read", name, errno_text(errno))};
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may change errno, so the cause is kept before it.
            int error = errno;
            ::close(fd);
            return Fault{refused("read", name, errno_text(error))};
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(bytes));
}

Outcome FolderKeychain::put(std::string_view name, std::string_view bytes) {
    if (auto fault = ready_folder()) return refused("update", name, *fault);
    korvel::WholeFileOptions options;
    options.own_temporary = true;
    if (auto failure = korvel::write_whole_file(file_of(name), bytes, options))
        return refused("update", name, failure->reason);
    return std::nullopt;
}

Outcome FolderKeychain::remove(std::string_view name) {
    if (::unlink(file_of(name).c_str()) != 0 && errno != ENOENT) return refused("delete", name, errno_text(errno));
    return std::nullopt;
}

}  // namespace zov::remote_tls
