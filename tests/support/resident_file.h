#pragma once
// A file's pages held in memory while this lives (mapped and locked): the system may not
// drop them from its cache. A write that reads the old bytes without waiting for the disk
// then finds them all, as on a machine with memory to spare. A file that is missing or
// empty holds nothing.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>

#include <gtest/gtest.h>

namespace korvel::testing {

class ResidentFile {
public:
    explicit ResidentFile(const std::filesystem::path& file) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size > 0) {
            length_ = static_cast<std::size_t>(st.st_size);
            at_ = ::mmap(nullptr, length_, PROT_READ, MAP_SHARED, fd, 0);
            if (at_ == MAP_FAILED) at_ = nullptr;
            if (!at_ || ::mlock(at_, length_) != 0) ADD_FAILURE() << "cannot hold " << file << " in memory";
        }
        ::close(fd);
    }
    ~ResidentFile() {
        if (at_) ::munmap(at_, length_);
    }
    ResidentFile(const ResidentFile&) = delete;
    ResidentFile& operator=(const ResidentFile&) = delete;

private:
    void* at_ = nullptr;
    std::size_t length_ = 0;
};

}  // namespace korvel::testing
