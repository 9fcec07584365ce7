/*
 * Draws the draft's fixes and sends what the user does to them as commands, never changing the
 * draft itself. `fill` compares the draft with what it drew last: if nothing differs it only sets
 * which controls are enabled, else it rebuilds the rows and carries typing and focus across. Edit
 * links go to the flow, which knows which fix is open; the editor's controls send their commands
 * through the session, and the resulting draft is drawn by a later `fill`.
 */
#include "app/ui/sweep_tune/sweep_tune_fix_list.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QVBoxLayout>

#include "app/support/format.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/controls/segments.h"
#include "app/ui/kit/text/qs.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/sweep_tune/number_field.h"
#include "app/ui/sweep_tune/sweep_tune_copy.h"
#include "app/ui/sweep_tune/sweep_tune_page_kit.h"

namespace korvel::app {

using ui::Icon;
using ui::IconButton;
using ui::Readout;
using Step = SweepTuneView::Control;

SweepTuneFixList::SweepTuneFixList(SweepTunePageKit& kit, QVBoxLayout* into, bool numbered)
    : kit_(kit), into_(into), numbered_(numbered) {}

void SweepTuneFixList::fill() {
    const auto& s = kit_.session.state();
    // No session state or no draft counts as an empty list, so rows drawn earlier are cleared like
    // after any other change.
    std::vector<SweepTuneBell> bells = s && s->draft ? s->draft->bells : std::vector<SweepTuneBell>{};
    // The busy state isn't part of this comparison, so it is applied on this path too.
    if (bells == shown_ && kit_.flow.editing() == open_) {
        enable();
        return;
    }
    shown_ = bells;
    open_ = kit_.flow.editing();
    // The open editor is built again over the new state: a field with typing keeps it,
    // and the focus with it.
    struct Typing {
        QString name, text;
        bool focused;
    };
    std::vector<Typing> typing;
    // Only fields with typed text are noted; an untouched one simply takes its number from the new
    // bell.
    for (auto* f : into_->parentWidget()->findChildren<NumberField*>())
        if (f->typed()) {
            // Read before `release`, so that nothing done there can alter the answer.
            const bool had = f->hasFocus();
            typing.push_back({f->objectName(), f->release(), had});
        }
    // Focus outside the list's parent isn't this list's to move, so it is forgotten here.
    QWidget* focused = kit_.window.focusWidget();
    if (focused && !into_->parentWidget()->isAncestorOf(focused)) focused = nullptr;
    // A name alone can't tell an old widget from its replacement, so the old ones are listed here
    // and skipped in the focus search below.
    const QList<QWidget*> before = into_->parentWidget()->findChildren<QWidget*>();
    SweepTunePageKit::clear(into_);
    QWidget* opened = nullptr;
    int position = 0;
    for (const SweepTuneBell& bell : bells) {
        ++position;
        auto* row = new QWidget;
        row->setObjectName(qs("fix-" + std::to_string(bell.id)));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(12, 9, 12, 9);
        line->setSpacing(10);
        if (numbered_) line->addWidget(new Readout(QString::number(position), {QStringLiteral("88")}));
        auto* chip = kit_.text(SweepTuneCopy::kind(bell.kind), 10, true);
        line->addWidget(chip);
        line->addWidget(new Readout(qs(Format::hz(bell.frequency, false, QLocale())),
                                    {qs(Format::hz(19900, false, QLocale())), qs(Format::hz(999, false, QLocale()))}));
        if (!numbered_) {
            std::vector<QString> widest;
            for (const auto& w : SweepTuneCopy::widestGain()) widest.push_back(qs(w));
            line->addWidget(new Readout(qs(Format::db(bell.gain, true, QLocale())), widest));
        }
        line->addStretch(1);
        const bool editing = kit_.flow.editing() == bell.id;
        auto* edit = kit_.link(editing ? "Done" : "Edit", "");
        // Named by the bell's id and not its position, so focus finds the same fix again after
        // rows above it come or go.
        edit->setObjectName(qs("edit-" + std::to_string(bell.id)));
        edit->setAccessibleDescription(qs(SweepTuneCopy::fixTitle(bell)));
        // Copied out because the click comes after `bells`, and this reference into it, are gone.
        const std::int64_t id = bell.id;
        // One handler serves both Edit and Done: the flow closes the fix if it is already the open
        // one.
        edit->onActivate = [this, id] { kit_.run(kit_.flow.edit(id)); };
        line->addWidget(edit);
        into_->addWidget(row);
        // The list without numbers builds no editor, so `opened` stays null there.
        if (editing && numbered_) into_->addWidget(opened = editor(bell));
    }
    for (const Typing& t : typing) {
        auto* now = opened ? opened->findChild<NumberField*>(t.name) : nullptr;
        if (!now) {
            // The fix or its editor went: so did the typing.
            kit_.flow.setTyping(false);
            continue;
        }
        // The field was built with the bell's number; the typed text goes over it, so an
        // unfinished entry survives a draft that changed meanwhile.
        now->take(t.text);
        if (t.focused) now->setFocus(Qt::OtherFocusReason);
    }
    // Any other control with the focus hands it to its new self (an Edit link, its Done).
    if (focused && !focused->objectName().isEmpty() && !std::ranges::any_of(typing, [&](const Typing& t) { return t.focused; }))
        for (QWidget* w : into_->parentWidget()->findChildren<QWidget*>(focused->objectName()))
            if (!before.contains(w)) {
                w->setFocus(Qt::OtherFocusReason);
                break;
            }
    // Fresh widgets start out enabled, so a request in flight has to be applied to them before
    // this returns.
    enable();
}

void SweepTuneFixList::enable() const {
    const bool busy = kit_.session.working().has_value();
    // Every control of the list and of the fix editor, its fields too, waits while a
    // session request is in flight: an edit sent then would meet the lane taken and go
    // unsent. A gain step also waits at its end of the range.
    for (auto* w : into_->parentWidget()->findChildren<QWidget*>()) {
        // Controls are picked by object name: one added to the rows or the editor has to be listed
        // here as well, or it stays usable during a request.
        const QString name = w->objectName();
        if (name.startsWith("edit-") || name == "where" || name == "width" || name == "marks" || name == "switchKind" ||
            name == "remove")
            w->setEnabled(!busy);
        else if (name == "lowerGain" || name == "raiseGain")
            w->setEnabled(!busy && w->property("inRange").toBool());
    }
}

// Built for the bell as it is now. Its values aren't updated in place; a changed bell makes `fill`
// build a new editor.
QWidget* SweepTuneFixList::editor(const SweepTuneBell& bell) {
    auto* editor = new QWidget;
    editor->setObjectName("fixEditor");
    auto* col = new QVBoxLayout(editor);
    col->setContentsMargins(12, 0, 12, 9);
    col->setSpacing(8);
    col->addLayout(shapeRow(bell));
    col->addLayout(gainRow(bell));
    col->addLayout(actionsRow(bell));
    col->addWidget(kit_.text("Moving a mark sets Where and Width again. After an edit, press Play again: the tone starts quietly.", 11, true));
    col->addWidget(kit_.text(SweepTuneCopy::ranges(), 11, true));
    return editor;
}

// The handler holds the fix's id, not its bell, so a number entered later still goes to that fix.
// `edit` only makes the command; sending and reporting are the same for each field.
NumberField* SweepTuneFixList::field(std::int64_t id, const char* name, double value, int places,
                                     std::function<std::pair<double, double>()> range, Edit edit) {
    auto* f = new NumberField(value, places, [this, id, edit](double number) {
        kit_.run(kit_.reporting(kit_.session.draft(edit(id, number), Step::draft)));
    });
    f->setObjectName(name);
    f->range = std::move(range);
    // No decimals marks the frequency field, which needs room for five digits; a Q such as 10.00
    // fits the narrower box.
    f->setFixedWidth(places == 0 ? 80 : 56);
    kit_.watchKeys(f);
    // The work is done once per stretch of typing: later calls find the flow already typing and
    // leave. The first drops any open question and revokes; while typing lasts, the flow's
    // `canPlay` is false.
    f->typing = [this](bool typed) {
        if (!typed) {
            kit_.flow.setTyping(false);
            return;
        }
        if (kit_.flow.typing()) return;
        kit_.flow.setTyping(true);
        // The kit comes in as a parameter, not a capture: parameters live in the coroutine's
        // frame, while captures belong to the lambda object, a temporary that is gone once the
        // coroutine first waits.
        kit_.run([](SweepTunePageKit& kit) -> Task<void> {
            kit.flow.ask(std::nullopt);
            co_await kit.session.revoke(true);
        }(kit_));
    };
    return f;
}

QHBoxLayout* SweepTuneFixList::shapeRow(const SweepTuneBell& bell) {
    // The upper end is read from the kit when the range is asked for, not when the field is built.
    // The two empty places in the command are gain and Q, so only the frequency is changed.
    auto* where = field(bell.id, "where", bell.frequency, 0, [this] { return std::pair{20.0, kit_.topHz()}; },
                        [](std::int64_t b, double v) { return SweepTuneCommand::edit(b, std::nullopt, v, std::nullopt); });
    where->setAccessibleName(say("Frequency, Hz"));
    auto* width = field(bell.id, "width", bell.q, 2, {},
                        [](std::int64_t b, double v) { return SweepTuneCommand::edit(b, std::nullopt, std::nullopt, v); });
    width->setAccessibleName(say("Q, 0.3 to 10"));
    auto* grid = new QHBoxLayout;
    grid->addWidget(kit_.text("Where", 11, true));
    grid->addWidget(where);
    grid->addWidget(kit_.text("Width (Q)", 11, true));
    grid->addWidget(width);
    grid->addStretch(1);
    return grid;
}

QHBoxLayout* SweepTuneFixList::gainRow(const SweepTuneBell& bell) {
    const std::int64_t id = bell.id;
    auto* gainRow = new QHBoxLayout;
    gainRow->addWidget(kit_.text("How much", 11, true));
    std::vector<QString> widest;
    for (const auto& w : SweepTuneCopy::widestGain()) widest.push_back(qs(w));
    auto* gain = new Readout(qs(Format::db(bell.gain, true, QLocale())), widest);
    gain->setObjectName("gain");
    gainRow->addWidget(gain);
    auto* lower = new IconButton(Icon::subtract);
    lower->setObjectName("lowerGain");
    lower->setAccessibleName(say("Lower the gain"));
    // Kept on the button because `enable` also runs on redraws that build nothing, and has no bell
    // at hand. At -12 this is false, and the button stays off even when no request is in flight.
    lower->setProperty("inRange", bell.gain > -12);
    auto* raise = new IconButton(Icon::add);
    raise->setObjectName("raiseGain");
    raise->setAccessibleName(say("Raise the gain"));
    raise->setProperty("inRange", bell.gain < 12);
    // Steps from the gain shown when the editor was built and holds the result in range: from
    // 11.8, a step up makes 12.3 and is sent as 12.
    auto stepGain = [this, id, shownGain = bell.gain](double by) {
        const double target = std::min(std::max(shownGain + by, -12.0), 12.0);
        kit_.run(kit_.reporting(kit_.session.draft(SweepTuneCommand::edit(id, target, std::nullopt, std::nullopt), Step::draft)));
    };
    lower->onActivate = [stepGain] { stepGain(-0.5); };
    raise->onActivate = [stepGain] { stepGain(0.5); };
    gainRow->addWidget(lower);
    gainRow->addWidget(raise);
    gainRow->addStretch(1);
    return gainRow;
}

QHBoxLayout* SweepTuneFixList::actionsRow(const SweepTuneBell& bell) {
    const std::int64_t id = bell.id;
    auto* actions = new QHBoxLayout;
    if (bell.marks) {
        auto* marks = kit_.button("Marks", false, "marks");
        marks->setToolTip(say("Moves a mark to the tone's frequency now. Where and Width are set again from the marks; the gain stays."));
        const bool top = bell.marks->top.has_value();
        marks->onActivate = [this, marks, id, top] { marksMenu(marks, id, top); };
        actions->addWidget(marks);
    }
    auto* switchKind = kit_.button(SweepTuneCopy::switchTo(bell.kind == SweepTuneKind::peak ? SweepTuneKind::dip : SweepTuneKind::peak),
                              false, "switchKind");
    switchKind->setText(qs(SweepTuneCopy::switchTo(bell.kind == SweepTuneKind::peak ? SweepTuneKind::dip : SweepTuneKind::peak)));
    // Sends no command: the bell is left in the kit's `switching` and the window redrawn. The
    // whole bell is copied, since the reference doesn't last until the click.
    switchKind->onActivate = [this, bell] {
        kit_.switching = bell;
        kit_.refresh();
    };
    actions->addWidget(switchKind);
    actions->addStretch(1);
    auto* remove = kit_.link("Remove", "remove");
    remove->setDestructive(true);
    remove->onActivate = [this, id] {
        kit_.run(kit_.reporting(kit_.session.draft(SweepTuneCommand::remove(id), Step::draft)));
    };
    actions->addWidget(remove);
    return actions;
}

// `exec` returns only when the menu has closed, so the menu can live on the stack. The choices
// hold the id alone, as the draft may change while the menu is open; closing it without a choice
// sends nothing.
void SweepTuneFixList::marksMenu(QWidget* under, std::int64_t id, bool top) {
    QMenu menu;
    auto point = [this, id](SweepTunePoint p) {
        kit_.run(kit_.reporting(kit_.session.marker().setMark(id, p)));
    };
    menu.addAction(say("Start here"), [point] { point(SweepTunePoint::start); });
    menu.addAction(say("Top here"), [point] { point(SweepTunePoint::top); });
    menu.addAction(say("End here"), [point] { point(SweepTunePoint::end); });
    if (top)
        menu.addAction(say("No top"), [this, id] {
            kit_.run(kit_.reporting(kit_.session.marker().removeTop(id)));
        });
    menu.exec(under->mapToGlobal(QPoint(0, under->height())));
}

}  // namespace korvel::app
