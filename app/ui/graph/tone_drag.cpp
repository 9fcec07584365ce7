/*
 * Works from the pointer's whole distance since the press on each move, so rounding does not build
 * up between moves.
 */
#include "app/ui/graph/tone_drag.h"

#include <cmath>

namespace korvel::app::ui {

void ToneDrag::move(GraphView& source, QPointF at, Qt::KeyboardModifiers modifiers, bool settle, const GraphScale& scale,
                    const ToneHandles::Knows& knows) const {
    const QPointF translation = at - press_;
    if (std::hypot(translation.x(), translation.y()) < 2) return;
    const auto now = source.tone();
    ToneSettings tone = now.value_or(ToneSettings{});
    ToneHandles::apply(handle_, tone, start_, translation, modifiers & Qt::AltModifier, modifiers & Qt::ShiftModifier, settle,
                       scale, knows);
    // With no current settings there is nothing to compare, so the release still writes.
    if (settle && now && tone == *now) return;
    source.setTone(tone);
}

}  // namespace korvel::app::ui
