#include "korvel-host/load.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace korvel_host {

namespace {

constexpr std::string_view kProcessorSentence =
    "This plugin isn't built for this computer's processor yet. korvel fetches the right version by itself once we "
    "release it.";

#if defined(__x86_64__)
constexpr int kHostMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kHostMachine = EM_AARCH64;
#else
constexpr int kHostMachine = -1;  // unknown: the loader alone decides
#endif
constexpr unsigned char kHostClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;

// An open file of a library, closed on destruction unless kept.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void keep() { fd_ = -1; }

private:
    int fd_;
};

struct FileCheck {
    std::string digest;  // lowercase hexadecimal SHA-256
    bool foreign = false;  // an ELF file for another processor or word size
    std::string error;     // a read failure, in the loader's manner
};

// Reads the whole file through the descriptor: its digest and whether it is an ELF
// file built for another machine (the loader would call that "No such file").
FileCheck check_file(int fd, const std::string& path) {
    FileCheck check;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
    unsigned char header[EI_NIDENT + 4] = {};
    std::size_t header_len = 0;
    std::vector<unsigned char> buffer(1 << 16);
    off_t offset = 0;
    for (;;) {
        ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got < 0) {
            if (errno == EINTR) continue;
            check.error = path + ": cannot read file data: " + std::strerror(errno);
            return check;
        }
        if (got == 0) break;
        if (header_len < sizeof header) {
            std::size_t take = std::min(sizeof header - header_len, static_cast<std::size_t>(got));
            std::memcpy(header + header_len, buffer.data(), take);
            header_len += take;
        }
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got));
        offset += got;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &digest_len);
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < digest_len; ++i) {
        check.digest.push_back(kHex[digest[i] >> 4]);
        check.digest.push_back(kHex[digest[i] & 0xF]);
    }
    if (header_len == sizeof header && std::memcmp(header, ELFMAG, SELFMAG) == 0) {
        // e_machine follows e_ident and e_type, in the file's own byte order.
        const bool little = header[EI_DATA] == ELFDATA2LSB;
        const int machine = little ? header[EI_NIDENT + 2] | (header[EI_NIDENT + 3] << 8)
                                   : (header[EI_NIDENT + 2] << 8) | header[EI_NIDENT + 3];
        check.foreign = header[EI_CLASS] != kHostClass || (kHostMachine >= 0 && machine != kHostMachine);
    }
    return check;
}

// Both paths resolved to canonical absolute form where they resolve.
std::filesystem::path canonical_or_same(const std::string& path) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(path, ec);
    return ec ? std::filesystem::path(path) : resolved;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    if (from.empty()) return text;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

using Opened = Result<std::shared_ptr<Plugin>>;

}  // namespace

namespace detail {

std::string loader_refusal(std::string_view loader_text) {
    if (loader_text.find("compatible architecture") != std::string_view::npos) return std::string(kProcessorSentence);
    return std::string(loader_text);
}

std::string quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += "\\u{";
                    if (byte >= 0x10) out.push_back(kHex[byte >> 4]);
                    out.push_back(kHex[byte & 0xF]);
                    out += "}";
                } else {
                    out.push_back(c);
                }
        }
    }
    return out + "\"";
}

std::string lossy_utf8(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        bool ok = len > 0 && n - i >= len;
        std::uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (std::size_t k = 1; ok && k < len; ++k) {
            ok = (p[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && len > 1) ok = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (ok) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += kReplacement;
            ++i;
        }
    }
    return out;
}

}  // namespace detail

korvel_stage* no_bands(korvel_instance*, const std::uint8_t*, std::uint64_t, std::uint32_t, double) noexcept {
    return nullptr;
}

std::uint64_t unknown_history(korvel_stage*) noexcept { return KORVEL_HISTORY_UNKNOWN; }

namespace {
// The first function entry of a completed table that is null, by name.
std::optional<std::string_view> null_entry(const Api& table) {
    const std::pair<std::string_view, bool> entries[] = {
        {"create", table.create != nullptr},
        {"destroy", table.destroy != nullptr},
        {"handle", table.handle != nullptr},
        {"free_reply", table.free_reply != nullptr},
        {"stage_new", table.stage_new != nullptr},
        {"stage_free", table.stage_free != nullptr},
        {"stage_inherit", table.stage_inherit != nullptr},
        {"stage_tick", table.stage_tick != nullptr},
        {"stage_latency", table.stage_latency != nullptr},
        {"bands_new", table.bands_new != nullptr},
        {"stage_history", table.stage_history != nullptr},
    };
    for (const auto& [name, present] : entries) {
        if (!present) return name;
    }
    return std::nullopt;
}

// Completed tables live for the rest of the process: plugin objects and stages point at
// them. Kept here, reachable, rather than dropped on the floor.
Api& new_table() {
    // Never destroyed, not even at exit; a deque never moves its elements.
    static auto* mutex = new std::mutex;
    static auto* tables = new std::deque<Api>;
    std::lock_guard lock(*mutex);
    return tables->emplace_back();
}
}  // namespace

const Api& upgrade(const Api& v1) {
    Api& table = new_table();
    std::memcpy(static_cast<void*>(&table), &v1, KORVEL_API_SIZE_V1);
    table.bands_new = &no_bands;
    table.stage_history = &unknown_history;
    return table;
}

const Api& upgrade_v2(const Api& v2) {
    Api& table = new_table();
    std::memcpy(static_cast<void*>(&table), &v2, KORVEL_API_SIZE_V2);
    table.stage_history = &unknown_history;
    return table;
}

Opened open(const std::string& path, const std::string& id, const std::string& version, const std::string& sha256) {
    if (auto nul = path.find('\0'); nul != std::string::npos) {
        return Opened::fail("nul byte found in provided data at position: " + std::to_string(nul));
    }

    // One descriptor for every check and for the load itself.
    // Non-blocking, so that a FIFO put in the library's place cannot hang the opener.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        return Opened::fail(detail::loader_refusal(path + ": cannot open shared object file: " + std::strerror(errno)));
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return Opened::fail(path + ": cannot open shared object file: not a regular file");
    }
    const FileCheck check = check_file(file.get(), path);
    if (!check.error.empty()) return Opened::fail(detail::loader_refusal(check.error));
    if (!sha256.empty() && check.digest != sha256) {
        return Opened::fail(path + ": its SHA-256 digest is " + check.digest + ", not the installed " + sha256);
    }
    if (check.foreign) {
        return Opened::fail(detail::loader_refusal(path + ": not built for a compatible architecture"));
    }

    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(file.get());
    void* handle = ::dlopen(by_descriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = ::dlerror();
        return Opened::fail(detail::loader_refusal(
            detail::lossy_utf8(replace_all(text ? text : "", by_descriptor, path))));
    }
    // The loader now knows the image under this descriptor's /proc name (as its name,
    // or as an alias of an image it had mapped already) and would hand the image out
    // again for that name. So the descriptor stays open for good: the name must keep
    // meaning this file, as the library stays loaded for good.
    file.keep();

    void* symbol = ::dlsym(handle, "korvel_plugin");
    if (symbol == nullptr) return Opened::fail("not a korvel plugin");

    Dl_info info{};
    if (::dladdr(symbol, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
        return Opened::fail("the dynamic loader can't say which library it loaded");
    }
    const std::string image = detail::lossy_utf8(canonical_or_same(info.dli_fname).string());
    if (canonical_or_same(image) != canonical_or_same(path)) {
        return Opened::fail("the dynamic loader loaded " + image + " for " + path + ": another library, not this file");
    }

    const Api& raw = *static_cast<const Api*>(symbol);
    const Api* api = nullptr;
    switch (raw.abi) {
        case 1: api = &upgrade(raw); break;
        case 2: api = &upgrade_v2(raw); break;
        case 3: api = &raw; break;
        default:
            return Opened::fail("ABI " + std::to_string(raw.abi) + ", the host speaks 1 to " +
                                std::to_string(KORVEL_ABI));
    }

    const std::string table_id = detail::lossy_utf8(raw.id ? raw.id : "");
    if (table_id != id) return Opened::fail("the library says it is " + detail::quoted(table_id));
    // A null entry would be called all the same, the stage entries on the audio thread.
    if (auto entry = null_entry(*api)) return Opened::fail("the table's " + std::string(*entry) + " entry is null");

    auto plugin = Plugin::make(*api, id, version, sha256, false);
    plugin->set_path(image);
    return Opened::ok(std::move(plugin));
}

std::shared_ptr<Plugin> builtin(const Api& api) {
    if (api.abi != KORVEL_ABI) throw std::logic_error("built-in plugin ABI");
    return Plugin::make(api, detail::lossy_utf8(api.id ? api.id : ""), "built-in", "", true);
}

}  // namespace korvel_host
