#pragma once
// `TitleWidths`: items' titles as wide as they are drawn. `kept` is the widths measured so
// far, kept for the key of the font of the pop-up layer they were measured for (nothing of
// the font outlives the application) and shared by every pop-up, so that a pop-up in a
// window made again, or another list of the same presets, finds its titles measured; at
// most 50,000, main thread only. `measure` measures a run of titles as QFontMetricsF does
// on the calling thread; a long run is shared with threads of its own. `measureAhead`
// measures the titles not kept yet on a thread of the pool (a list about to be offered),
// and `takeAhead` keeps what was measured so for a font, waiting for a run not measured
// yet: an opening that lacks titles takes those first (begun earlier, they are ready
// sooner than measured again).

#include <cstddef>
#include <functional>
#include <vector>

#include <QFont>
#include <QHash>
#include <QString>

namespace korvel::app::ui {

namespace TitleWidths {

constexpr qsizetype kKept = 50000;
// Runs shorter than this are measured on the calling thread alone.
constexpr std::size_t kAlone = 1000;

QHash<QString, double>& kept(const QFont& font);
std::vector<double> measure(const std::vector<QString>& titles, const QFont& font);
// `keyFont` is the font `kept` is asked with, `font` the one the titles are drawn in.
void measureAhead(std::vector<QString> titles, const QFont& keyFont, const QFont& font);
// The same for titles `titles` gives on the pool's thread: a list still being made there.
void measureAhead(std::function<std::vector<QString>()> titles, const QFont& keyFont, const QFont& font);
void takeAhead(const QFont& keyFont);

}  // namespace TitleWidths

}  // namespace korvel::app::ui
