#pragma once
// `textWidth`: the advance of a text in a font, from a small cache of the texts measured
// last. Widgets asked for their size at every relayout (each step of a drag relays out the
// band chips and the line under the graph) would otherwise shape the same text again each
// time. The cache holds the 64 texts measured last. Main thread only.

#include <cstddef>
#include <deque>
#include <tuple>

#include <QFont>
#include <QFontMetricsF>
#include <QString>

namespace korvel::app::ui {

inline double textWidth(const QString& text, const QFont& font) {
    constexpr std::size_t kept = 64;
    static std::deque<std::tuple<QString, QFont, double>> measured;
    for (const auto& [t, f, width] : measured)
        if (t == text && f == font) return width;
    const double width = QFontMetricsF(font).horizontalAdvance(text);
    measured.emplace_front(text, font, width);
    if (measured.size() > kept) measured.pop_back();
    return width;
}

}  // namespace korvel::app::ui
