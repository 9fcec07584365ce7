/*
 * Decodes a PNG held in memory and a reference PNG on disk, then compares them pixel by pixel and
 * reports a gtest result. Checks run from cheapest to dearest: readability, size, then colour.
 * Failures after the screenshot has decoded save its original bytes in the working directory and
 * name that path in the message.
 */
#include "tests/zov/remote_page/picture.h"

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "tests/zov/korveld/daemon_process.h"

namespace korvel::testing {

namespace fs = std::filesystem;

::testing::AssertionResult looks_like(const std::string& png, const std::string& name) {
    const fs::path reference = fs::path(KORVEL_TEST_FIXTURES) / "remote-page" / (name + ".png");
    // Only the variable's presence counts, so a value of 0 also rewrites the reference and skips
    // the comparison.
    if (std::getenv("KORVEL_UPDATE_PICTURES") != nullptr) {
        fs::create_directories(reference.parent_path());
        write_file(reference, png);
        return ::testing::AssertionSuccess() << "wrote " << reference;
    }
    QImage actual = QImage::fromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG");
    QImage expected(QString::fromStdString(reference.string()));
    const fs::path kept = fs::current_path() / ("remote-page-" + name + ".actual.png");
    if (actual.isNull()) return ::testing::AssertionFailure() << "the screenshot does not read as a PNG";
    if (expected.isNull()) {
        write_file(kept, png);
        return ::testing::AssertionFailure() << reference << " does not read; the rendering is in " << kept;
    }
    // The scan lines are read as QRgb below, which needs 32-bit pixels in both images.
    actual = actual.convertToFormat(QImage::Format_RGB32);
    expected = expected.convertToFormat(QImage::Format_RGB32);
    // The loop indexes both images by the actual one's bounds, so unequal sizes must return first.
    if (actual.size() != expected.size()) {
        write_file(kept, png);
        return ::testing::AssertionFailure() << "size " << actual.width() << "x" << actual.height() << ", expected "
                                             << expected.width() << "x" << expected.height() << "; see " << kept;
    }
    long off = 0;
    for (int y = 0; y < actual.height(); ++y) {
        const QRgb* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
        const QRgb* e = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
        for (int x = 0; x < actual.width(); ++x) {
            // The largest channel gap decides: differences of 5, 41 and 0 give 41 and count, while
            // 40 in all three does not.
            const int d = std::max({std::abs(qRed(a[x]) - qRed(e[x])), std::abs(qGreen(a[x]) - qGreen(e[x])),
                                    std::abs(qBlue(a[x]) - qBlue(e[x]))});
            if (d > 40) ++off;
        }
    }
    const long total = static_cast<long>(actual.width()) * actual.height();
    // Exactly 1% passes: at 800x600, 4800 differing pixels succeed and 4801 fail.
    if (off * 100 > total) {
        write_file(kept, png);
        return ::testing::AssertionFailure() << off << " of " << total << " pixels differ from " << reference << "; see " << kept;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace korvel::testing
