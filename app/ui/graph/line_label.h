#pragma once
// The label by the pointer that says which of the graph's two lines it is on while plugins
// shape the sound: "EQ + …" on the line with the plugins added, "EQ without …" on the
// equaliser's own line, nothing when the pointer is more than 8 points from both. Main
// thread.

#include <optional>
#include <string>
#include <vector>

#include <QPointF>

#include "app/ui/graph/graph_scale.h"
#include "app/ui/kit/theme/appearance.h"

class QPainter;

namespace korvel::app::ui::LineLabel {

inline constexpr double near = 8;

struct Shown {
    std::string text;
    QPointF centre;
    bool operator==(const Shown&) const = default;
};

// The label for the pointer at `at`: `eq` the equaliser's own curve, `plugins` the
// plugins' curve on the same grid, `names` the plugins that shape the sound.
std::optional<Shown> at(QPointF at, const GraphScale& scale, const std::vector<double>& eq,
                        const std::vector<double>& plugins, const std::string& names);
void draw(QPainter& painter, const Shown& label, Appearance appearance);

}  // namespace korvel::app::ui::LineLabel
