#pragma once
// A sentence made ready to wrap across a narrow line without splitting what reads as one
// thing: a number and its unit ("48 kHz", "-3 dB") are joined by a no-break space, and a
// file path ("~/.config/pipewire/pipewire.conf.d/") by word joiners after its slashes,
// dots and dashes (a dotted setting's name too), so that a line ends only between words. A path wider than the whole
// line still breaks, where the text layout must.

#include <QString>

namespace korvel::app::ui {

QString keptWhole(const QString& sentence);

}  // namespace korvel::app::ui
