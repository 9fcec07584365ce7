#include "app/ui/menu_bar/brand.h"

#include <functional>
#include <map>

#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace korvel::app {
namespace {

constexpr const char* kDescription = "Description";
constexpr const char* kTemplate = "Template";

// Three slider bars with their knobs in `ink`; filled knobs, or outlined on white.
void sliders(QPainter& p, int size, const QColor& ink, bool filled) {
    const double unit = size / 22.0;
    const double knobs[3] = {0.35, 0.7, 0.5};  // where each bar's knob sits, from the top
    for (int bar = 0; bar < 3; ++bar) {
        double x = (5 + bar * 6) * unit;
        p.setPen(QPen(ink, 1.6 * unit, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(x, 3 * unit), QPointF(x, 19 * unit));
        QPointF knob(x, (3 + 16 * knobs[bar]) * unit);
        p.setPen(QPen(ink, 1.4 * unit));
        p.setBrush(filled ? QBrush(ink) : QBrush(Qt::white));
        p.drawEllipse(knob, 2.4 * unit, 2.4 * unit);
    }
}

QImage canvas(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QImage icon(int size, bool enabled, bool clipping) {
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    sliders(p, size, enabled ? QColor(0x1E, 0x88, 0xE5) : QColor(0x8A, 0x8F, 0x94), enabled);
    if (clipping) {
        const double unit = size / 22.0;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xE5, 0x39, 0x35));
        p.drawEllipse(QPointF(18.5 * unit, 3.5 * unit), 3 * unit, 3 * unit);
    }
    return image;
}

QImage wordmark(int height, const QColor& ink) {
    QFont font;
    font.setPixelSize(height * 3 / 4);
    font.setWeight(QFont::DemiBold);
    const QString text = "korvel";
    const int width = QFontMetrics(font).horizontalAdvance(text) + height / 2;
    QImage image = canvas(width, height);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(image.rect(), Qt::AlignCenter, text);
    return image;
}

// The resources by name, each drawn at a height.
const std::map<std::string, std::function<QImage(int)>>& resources() {
    static const std::map<std::string, std::function<QImage(int)>> table = {
        {"MenuBarTemplate", [](int h) { return icon(h, true, false); }},
        {"MenuBarBypassedTemplate", [](int h) { return icon(h, false, false); }},
        {"MenuBarClipping", [](int h) { return icon(h, true, true); }},
        {"WordmarkDark", [](int h) { return wordmark(h, QColor(0xF2, 0xF2, 0xF7)); }},
        {"WordmarkLight", [](int h) { return wordmark(h, QColor(0x1C, 0x1C, 0x1E)); }},
    };
    return table;
}

}  // namespace

std::optional<QImage> Brand::resource(const std::string& name, int height) {
    auto found = resources().find(name);
    if (found == resources().end() || height <= 0) return std::nullopt;
    return found->second(height);
}

QImage Brand::menuBarIcon(bool enabled, bool clipping, int size) {
    struct Look {
        const char* resource;
        bool isTemplate;
        const char* description;
    };
    const Look look = clipping  ? Look{"MenuBarClipping", false, "korvel, clipping"}
                      : enabled ? Look{"MenuBarTemplate", true, "korvel"}
                                : Look{"MenuBarBypassedTemplate", true, "korvel, bypassed"};
    QImage image;
    if (auto drawn = resource(look.resource, size)) {
        image = *drawn;
        image.setText(kTemplate, look.isTemplate ? "yes" : "no");
        image.setText(kDescription, look.description);
    } else {
        // The generic sliders symbol, in the template's one ink.
        image = canvas(size, size);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        sliders(p, size, Qt::black, true);
        p.end();
        image.setText(kTemplate, "yes");
        image.setText(kDescription, "korvel");
    }
    return image;
}

const std::optional<QImage>& Brand::wordmarkDark() {
    static const std::optional<QImage> image = resource("WordmarkDark", 64);
    return image;
}

const std::optional<QImage>& Brand::wordmarkLight() {
    static const std::optional<QImage> image = resource("WordmarkLight", 64);
    return image;
}

QString Brand::description(const QImage& image) { return image.text(kDescription); }

bool Brand::isTemplate(const QImage& image) { return image.text(kTemplate) == "yes"; }

}  // namespace korvel::app
