/*
 * Reads a whole regular file into memory under a size limit and hashes the same bytes as they
 * arrive, so contents and digest belong together. A failed open, check or read comes back in
 * `error` with the bytes emptied, while a digest that can't be set up throws.
 */
#include "zov/plugins/plain_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace zov::plugins {

namespace {

// High half of each byte first: 0x3f gives "3f", so a 32-byte SHA-256 gives 64 digits.
std::string hex(const unsigned char* digest, unsigned int length) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0xf];
    }
    return text;
}

}  // namespace

PlainFile read_plain(const std::filesystem::path& path, std::size_t max_bytes) {
    PlainFile file;
    auto fail = [&](std::string reason) {
        file.bytes.clear();
        file.error = path.string() + ": " + std::move(reason);
        return std::move(file);
    };
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, so the type check below gets
    // to reject it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // Set for ENOENT alone, which lets a caller tell an absent file from an unreadable one.
        file.missing = error == ENOENT;
        if (error == ELOOP) return fail("a symbolic link, not a file");
        return fail(std::strerror(error));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    // Asked of the descriptor, not the path, so the file checked is the file read.
    if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    const std::string over = "over " + std::to_string(max_bytes) + " bytes";
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return fail(over);

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
    file.bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(std::strerror(errno));
        if (got == 0) break;
        // The file may have grown since fstat, so the limit is tested again before each append.
        // Exactly `max_bytes` still passes.
        if (file.bytes.size() + static_cast<std::size_t>(got) > max_bytes) return fail(over);
        file.bytes.append(buffer, static_cast<std::size_t>(got));
        EVP_DigestUpdate(digest.get(), buffer, static_cast<std::size_t>(got));
    }
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest.get(), sum, &length);
    file.sha256 = hex(sum, length);
    return file;
}

}  // namespace zov::plugins
