#pragma once
// `ToneDrag`: a tone handle's drag on the response graph. The press keeps where the handle
// stood and the settings then; each move, and the release, writes the settings the handle
// asks for at the pointer (`ToneHandles::apply`) through the graph's source; a release
// that changes nothing writes nothing. Main thread only.

#include <QPointF>
#include <Qt>

#include "app/store/sources/editor_source.h"
#include "app/ui/graph/graph_scale.h"
#include "app/ui/graph/tone_handles.h"

namespace korvel::app::ui {

class ToneDrag {
public:
    // `tone`: the settings at the press, drawn at `scale`.
    ToneDrag(ToneHandle handle, const ToneSettings& tone, QPointF press, const GraphScale& scale)
        : handle_(handle), start_{ToneHandles::natural(handle, tone, scale), tone}, press_(press) {}

    ToneHandle handle() const { return handle_; }
    // The pointer is at `at`; `settle`: it is let go there (the detents have their say).
    // Nothing is written before the pointer moved 2 pt.
    void move(GraphView& source, QPointF at, Qt::KeyboardModifiers modifiers, bool settle, const GraphScale& scale,
              const ToneHandles::Knows& knows) const;

private:
    ToneHandle handle_;
    ToneHandles::Start start_;
    QPointF press_;
};

}  // namespace korvel::app::ui
