#pragma once
// The first use of the system's fonts, on a thread of its own. Reading the font
// configuration (dozens of files), listing the fonts and opening a face take tens of
// milliseconds, and hundreds when the disk is busy and those files are not in memory.
// Qt's font database may be read from any thread, and what it and the font configuration
// learn is the whole process's: the faces the main thread opens afterwards come from
// files already read.

#include <functional>
#include <memory>
#include <vector>

#include <QFont>

#include "app/runtime/executor.h"

namespace korvel::app {

// Lists the system's fonts, then opens the face of each font `fonts` make and reads its
// tables, on a thread of its own (the fonts are made there too), and posts `warmed`
// through `door`. The warm-ups of the process run one after the other, none waited for on
// the caller's thread; the last is waited for as the application ends, before its font
// database goes.
void warmFonts(std::vector<std::function<QFont()>> fonts, std::shared_ptr<Executor::Door> door, Executor::Job warmed);

}  // namespace korvel::app
