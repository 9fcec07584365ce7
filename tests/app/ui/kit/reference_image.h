#pragma once
// Compares a rendered image with its reviewed reference in tests/fixtures/ui-kit, with a
// tolerance for antialiasing. A missing reference is written from the render when
// KORVEL_WRITE_REFERENCES is set (then reviewed and committed); a mismatch leaves the
// render beside the test binary for review.

#include <cstdlib>
#include <string>

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

namespace korvel::app::ui::testing {

struct ImageDifference {
    int differing = 0;  // pixels off by more than the per-channel tolerance
    int total = 0;
};

inline ImageDifference compareImages(const QImage& a, const QImage& b, int channelTolerance = 40) {
    ImageDifference d;
    QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    d.total = x.width() * x.height();
    for (int row = 0; row < x.height(); ++row) {
        auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            auto off = [&](int (*channel)(QRgb)) { return std::abs(channel(p[col]) - channel(q[col])) > channelTolerance; };
            if (off(qRed) || off(qGreen) || off(qBlue) || off(qAlpha)) ++d.differing;
        }
    }
    return d;
}

// Expects `rendered` to match the reference `folder`/`name`.png within `share` of
// differing pixels.
inline void expectMatchesReference(const QImage& rendered, const std::string& name, double share = 0.004,
                                   const std::string& folder = "ui-kit") {
    QString dir = QString(KORVEL_TEST_FIXTURES) + "/" + QString::fromStdString(folder);
    QString path = dir + "/" + QString::fromStdString(name) + ".png";
    QImage reference(path);
    if (reference.isNull()) {
        if (std::getenv("KORVEL_WRITE_REFERENCES")) {
            QDir().mkpath(dir);
            ASSERT_TRUE(rendered.save(path)) << "cannot write " << path.toStdString();
            GTEST_SKIP() << "wrote the reference " << path.toStdString() << ": review it";
        }
        FAIL() << "no reference image " << path.toStdString();
    }
    QImage shown = rendered.convertToFormat(QImage::Format_ARGB32);
    shown.setDevicePixelRatio(1);
    std::string saved = "render-" + name + ".png";
    if (shown.size() != reference.size()) {
        shown.save(QString::fromStdString(saved));
        FAIL() << name << ": rendered " << shown.width() << "x" << shown.height() << ", reference " << reference.width()
               << "x" << reference.height() << " (render left in " << saved << ")";
    }
    ImageDifference d = compareImages(shown, reference);
    if (d.differing > share * d.total) {
        shown.save(QString::fromStdString(saved));
        ADD_FAILURE() << name << ": " << d.differing << " of " << d.total << " pixels differ (render left in " << saved << ")";
    }
}

}  // namespace korvel::app::ui::testing
