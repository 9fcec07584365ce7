#pragma once
// The Sweep Tune window's pages, each built over the window's kit: the question that waits
// above every page, the four steps (what to tune, the tone's level, marking, the result),
// the page of a session a phone runs and the page of a daemon without Sweep Tune. Each adds
// what it redraws to the kit. Main thread only.

class QWidget;

namespace korvel::app {

class SweepTunePageKit;

namespace sweep_tune {

// The question before the tone plays, or before a fix switches between peak and dip.
QWidget* question(SweepTunePageKit& kit);
QWidget* startPage(SweepTunePageKit& kit);
QWidget* levelPage(SweepTunePageKit& kit);
QWidget* markPage(SweepTunePageKit& kit);
QWidget* resultPage(SweepTunePageKit& kit);
QWidget* phonePage(SweepTunePageKit& kit);
QWidget* blockedPage(SweepTunePageKit& kit);
// The box that offers to merge two overlapping fixes, placed by the mark and result steps.
QWidget* mergeBox(SweepTunePageKit& kit);

}  // namespace sweep_tune
}  // namespace korvel::app
