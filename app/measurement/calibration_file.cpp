/*
 * Reads a calibration file into valid UTF-8 text, bounded in size, with an empty string for any
 * failure.
 */
#include "app/measurement/calibration_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include "app/measurement/mic_calibration.h"

namespace korvel::app {

std::string readCalibrationFile(const std::filesystem::path& path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would block before the regular-file
    // check below could refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return {};
    // The one extra byte lets an oversized file show as more than `kMaxBytes` without reading the
    // rest.
    std::string bytes(MicCalibration::kMaxBytes + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) return {};
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

}  // namespace korvel::app
