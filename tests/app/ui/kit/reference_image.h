#pragma once
// Compares a rendered image with its reviewed reference in tests/fixtures/<folder>. The
// windows draw the same pixels on every run (text, strokes and gradients alike), so the
// comparison is close: a pixel differs when any channel is off by more than a few levels,
// and a handful of differing pixels fails. A text line left out, or a one-pixel border
// moved, gone or recoloured, changes far more pixels than that. Whatever moves on its own
// (a fade, a live meter) has to be held still before the picture is taken.
//
// A missing reference is written from the render when KORVEL_WRITE_REFERENCES is set
// (then looked at full size and committed); a mismatch leaves the render and a map of the
// differing pixels beside the test binary, and says where they lie.

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

#include <QDir>
#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

namespace korvel::app::ui::testing {

// Levels a channel may be off by without the pixel counting as changed: a stroke of the
// lightest colour the kit draws on its lightest surface differs by more.
inline constexpr int kReferenceChannelTolerance = 6;
// Differing pixels a match allows: less than the stem of one small letter.
inline constexpr int kReferenceStrayPixels = 4;

// The largest difference of one channel between two pixels.
inline int channelOff(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

struct ImageDifference {
    int differing = 0;  // pixels off by more than the per-channel tolerance
    int total = 0;
    QRect box;          // the smallest rectangle holding every differing pixel
    int worst = 0;      // the largest difference of one channel
};

inline ImageDifference compareImages(const QImage& a, const QImage& b, int channelTolerance = 40) {
    ImageDifference d;
    QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    d.total = x.width() * x.height();
    int left = x.width(), top = x.height(), right = -1, bottom = -1;
    for (int row = 0; row < x.height(); ++row) {
        auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const int off = channelOff(p[col], q[col]);
            d.worst = std::max(d.worst, off);
            if (off <= channelTolerance) continue;
            ++d.differing;
            left = std::min(left, col), right = std::max(right, col);
            top = std::min(top, row), bottom = std::max(bottom, row);
        }
    }
    if (right >= 0) d.box = QRect(QPoint(left, top), QPoint(right, bottom));
    return d;
}

// Whether `rendered` matches `reference` as a reviewed picture must: the same size, and
// at most a few stray pixels off by more than a few levels.
inline bool matchesReference(const QImage& rendered, const QImage& reference, ImageDifference* found = nullptr) {
    if (rendered.size() != reference.size()) return false;
    ImageDifference d = compareImages(rendered, reference, kReferenceChannelTolerance);
    if (found) *found = d;
    return d.differing <= kReferenceStrayPixels;
}

// The differing pixels of `a` against `b` in red over a faded copy of `b`.
inline QImage differenceMap(const QImage& a, const QImage& b) {
    QImage x = a.convertToFormat(QImage::Format_ARGB32), map = b.convertToFormat(QImage::Format_ARGB32);
    for (int row = 0; row < map.height(); ++row) {
        auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        auto* q = reinterpret_cast<QRgb*>(map.scanLine(row));
        for (int col = 0; col < map.width(); ++col) {
            const int off = channelOff(p[col], q[col]);
            const int grey = 191 + qGray(q[col]) / 4;
            q[col] = off > kReferenceChannelTolerance ? qRgb(255, 0, 0) : qRgb(grey, grey, grey);
        }
    }
    return map;
}

// Expects `rendered` to match the reference `folder`/`name`.png as `matchesReference` does.
inline void expectMatchesReference(const QImage& rendered, const std::string& name,
                                   const std::string& folder = "ui-kit") {
    constexpr int tolerance = kReferenceChannelTolerance, allowed = kReferenceStrayPixels;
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
    const ImageDifference d = compareImages(shown, reference, tolerance);
    if (d.differing <= allowed) return;
    shown.save(QString::fromStdString(saved));
    const std::string map = "difference-" + name + ".png";
    differenceMap(shown, reference).save(QString::fromStdString(map));
    std::ostringstream where;
    where << d.box.width() << "x" << d.box.height() << " at " << d.box.x() << "," << d.box.y();
    ADD_FAILURE() << name << ": " << d.differing << " of " << d.total << " pixels differ by more than " << tolerance
                  << " levels (at most " << d.worst << "; " << allowed << " allowed), within " << where.str()
                  << " (render left in " << saved << ", the differing pixels in " << map << ")";
}

}  // namespace korvel::app::ui::testing
