#pragma once
// The draft's fixes as rows, each with its Edit link; on the mark step numbered, with the
// open fix's editor (where, width, gain, its marks, peak or dip, remove) under its row, and
// on the result step with each fix's gain. The rows are built again only when the fixes or
// the open one change; typing in a field of the editor, and the focus, outlive that. Every
// control waits while a session request is in flight. Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/store/sources/sweep_tune_view.h"

class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace korvel::app {

class NumberField;
class SweepTunePageKit;

class SweepTuneFixList {
public:
    SweepTuneFixList(SweepTunePageKit& kit, QVBoxLayout* into, bool numbered);
    // Follows the draft: called on every redraw.
    void fill();

private:
    void enable() const;
    QWidget* editor(const SweepTuneBell& bell);
    // A number field of the fix editor: a typed number, held within `range` (the lowest
    // and highest it may be), is sent as the command `edit` makes for the bell.
    using Edit = std::function<SweepTuneCommand(std::int64_t bell, double value)>;
    NumberField* field(std::int64_t id, const char* name, double value, int places,
                       std::function<std::pair<double, double>()> range, Edit edit);
    QHBoxLayout* shapeRow(const SweepTuneBell& bell);
    QHBoxLayout* gainRow(const SweepTuneBell& bell);
    QHBoxLayout* actionsRow(const SweepTuneBell& bell);
    // Moves a mark of the bell to the tone's frequency, from a menu under `under`.
    void marksMenu(QWidget* under, std::int64_t id, bool top);

    SweepTunePageKit& kit_;
    QVBoxLayout* into_;
    bool numbered_;
    std::vector<SweepTuneBell> shown_;
    std::optional<std::int64_t> open_;
};

}  // namespace korvel::app
