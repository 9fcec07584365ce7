#pragma once
// The response graph to accessibility: one chart element named "Frequency response" whose
// value names the plugins it includes, holding one slider element per point (bands in
// display order, then tone handles) with the point's name and spoken value; a point's press
// picks it, increase and decrease nudge it, and neither is offered while a press holds a
// point, without a draft or with the equaliser off. The chart offers the action "Edit"
// where its owner gave the graph one. Main thread only.

namespace korvel::app::ui::GraphAccessible {

// Registers the graph's accessible elements with Qt; once is enough, more is harmless.
void install();

}  // namespace korvel::app::ui::GraphAccessible
