#pragma once
// `GraphPoints`: what the response graph's clicks and holds refer to: the kind of point
// clicked last (the bands' points or the tone handles), the tone handle picked, and the
// kind a running press holds. The graph keeps it, or shares the one its panel keeps, so
// that a page change or a card opening can forget the click.

#include <optional>

#include "app/ui/graph/tone_handles.h"

namespace korvel::app::ui {

struct GraphPoints {
    enum class Kind { bands, tone };
    std::optional<Kind> clicked;
    std::optional<ToneHandle> tone;
    std::optional<Kind> held;
    bool operator==(const GraphPoints&) const = default;
};

}  // namespace korvel::app::ui
