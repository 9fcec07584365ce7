/*
 * Builds the pages for choosing a sound: a short list of starters, a headphone search, and a
 * confirmation with the correction's graph. The factory at the end picks one from the model's
 * current path. Clicks and keys call the model, and bindings read the model back and update the
 * widgets, so a page does not mark its own choice. Searches and picks run as coroutines held by
 * the search page, in separate slots so that new typing does not replace a pick.
 */
#include "app/ui/onboarding/sound_page.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>

#include "app/client/app_message.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/onboarding/correction_graph.h"
#include "app/ui/onboarding/onboarding_look.h"
#include "app/ui/onboarding/tag.h"
#include "app/ui/settings/field_box.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app::ui {

namespace L = OnboardingLook;
using namespace std::chrono_literals;

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// A row of a quiet line on the left and the "Saved on this computer" tag on the right.
QHBoxLayout* savedLine(QWidget* owner, PageText* left) {
    // The line has no parent yet; the caller must add it to a layout, which then owns it. The
    // stretch on the left text pushes the tag to the far end.
    auto* line = new QHBoxLayout();
    line->setSpacing(0);
    line->addWidget(left, 1, Qt::AlignVCenter);
    line->addWidget(new Tag(say("Saved on this computer"), owner), 0, Qt::AlignVCenter);
    return line;
}

}  // namespace

ShortlistStep::ShortlistStep(std::shared_ptr<Onboarding> model_, Executor& main_, QWidget* parent)
    : OnboardingPage(std::move(model_), main_, parent) {
    // Lets the page itself take keyboard focus, which the arrow keys below depend on.
    setFocusPolicy(Qt::StrongFocus);
    add(StepTitle{say("Pick a starting sound"),
             model->unlisted.peek() ? say("No correction for your model yet. Click a sound to hear it on what is playing.")
                                    : say("Click one to hear it on what is playing. You can change it any time.")});
    auto* box = new ListBox(this);
    for (StarterSound sound : allStarterSounds) {
        // The flat row is the one told it is first and so draws no hairline, which fits only while
        // flat leads the list of starter sounds.
        auto* row = new RadioRow(text(starterName(sound)), L::tallRow, sound == StarterSound::flat, box);
        row->setTrailing(text(starterLine(sound)));
        // The click only asks the model to play; the row is marked later by the binding below,
        // once the model reports that sound as playing.
        row->onClick = [model = model, sound] { model->play(sound); };
        box->layout()->addWidget(row);
        rows_.push_back(row);
    }
    column->addWidget(box);
    column->addSpacing(static_cast<int>(L::savedAbove));
    auto* playing = new PageText(QString(), L::secondary, bodyFont(), Qt::AlignLeft, false, this);
    column->addLayout(savedLine(this, playing));
    addSpring();
    add(MainAction{say("Continue"), L::stackAbove, [model = model] { model->soundDone(); }});
    bind(*this, main, [this, playing] {
        // What plays is the store's selection, read again whenever the store changes.
        model->step.get();
        const auto now = model->playing();
        // When no starter sound is playing, `now` is empty, so every row is unmarked and the line
        // below is cleared.
        for (StarterSound sound : allStarterSounds) row(sound)->setOn(now == sound);
        playing->setText(now ? text(AppMessage::filled("Playing now: %@", {starterName(*now)}).text) : QString());
    });
}

void ShortlistStep::showEvent(QShowEvent* event) {
    OnboardingPage::showEvent(event);
    setFocus();
}

void ShortlistStep::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key != Qt::Key_Down && key != Qt::Key_Up) {
        OnboardingPage::keyPressEvent(event);
        return;
    }
    const int last = static_cast<int>(allStarterSounds.size()) - 1;
    const auto now = model->playing();
    int at = key == Qt::Key_Down ? 0 : last;
    // With nothing playing, Down starts at the first sound and Up at the last. Otherwise the
    // choice moves by one and stops at the ends: with a last index of 3, Down from 3 gives 4, held
    // at 3. The enum's value serves as the index, so its values must follow the order of
    // `allStarterSounds`.
    if (now) at = std::clamp(static_cast<int>(*now) + (key == Qt::Key_Down ? 1 : -1), 0, last);
    model->play(allStarterSounds[static_cast<std::size_t>(at)]);
    event->accept();
}

SearchStep::SearchStep(std::shared_ptr<Onboarding> model_, Executor& main_, QWidget* parent)
    : OnboardingPage(std::move(model_), main_, parent) {
    add(StepTitle{text(titleOf(OnboardingStep::sound)), say("korvel loads a correction measured for your model.")});
    // The field's box keeps room for its ring beyond it.
    column->addSpacing(static_cast<int>(L::fieldAbove) - settings::FieldBox::reach);
    auto* box = new settings::FieldBox(say("Search over 5,000 headphones"), settings::AccountFormPlace::onboarding, this);
    field_ = box->field();
    // Set before the change signal is connected, so restoring an earlier query does not start a
    // search here; the constructor's last line does that once everything is built.
    field_->setText(QString::fromStdString(model->search.query.peek()));
    column->addWidget(box);
    column->addSpacing(static_cast<int>(L::fieldBelow) - settings::FieldBox::reach);
    auto* area = new QWidget(this);
    // Room for four rows is held whatever is shown, so the links below stay put as results and
    // messages come and go.
    area->setFixedHeight(static_cast<int>(4 * L::row));
    auto* areaColumn = new QVBoxLayout(area);
    areaColumn->setContentsMargins(0, 0, 0, 0);
    box_ = new ListBox(area);
    areaColumn->addWidget(box_);
    problem_ = new PageText(QString(), L::secondary, bodyFont(), Qt::AlignHCenter, false, area);
    areaColumn->addWidget(problem_, 1);
    // A search that failed is asked again as it stands, without retyping.
    retry_ = new TextLink(say("Try Again"), false, area);
    retry_->onActivate = [this] {
        // The model is passed as an argument rather than captured: a coroutine copies its
        // parameters into its own frame, but captures live in the lambda object, which is gone
        // once this statement ends. The other jobs on this page do the same.
        searching_ = ScopedJob(spawn(main, [](std::shared_ptr<Onboarding> m) -> Task<void> {
            auto finding = m->search.find();
            co_await std::move(finding);
        }(model)));
    };
    retry_->setVisible(false);
    areaColumn->addWidget(retry_, 0, Qt::AlignHCenter);
    areaColumn->addStretch(1);
    column->addWidget(area);
    column->addSpacing(static_cast<int>(L::underAbove));
    auto* notListed = new TextLink(say("My model is not listed"), false, this);
    notListed->onActivate = [model = model] { model->notListed(); };
    column->addWidget(notListed, 0, Qt::AlignHCenter);
    auto* installing = new PageText(QString(), L::secondary, bodyFont(), Qt::AlignHCenter, false, this);
    column->addWidget(installing);
    addSpring();
    // Continue stands disabled on this page; picking a hit or the link above is what moves the
    // model on.
    add(MainAction{say("Continue"), L::stackAbove, [model = model] { model->soundDone(); }})->setEnabled(false);
    auto search = [this] {
        // The query is stored at once, but the search waits 250 ms. Each change of the text puts a
        // new job in `searching_` in place of the one before.
        model->search.query.set(field_->text().toStdString());
        searching_ = ScopedJob(spawn(main, [](std::shared_ptr<Onboarding> m) -> Task<void> {
            co_await sleep(250ms);
            auto finding = m->search.find();
            co_await std::move(finding);
        }(model)));
    };
    QObject::connect(field_, &QLineEdit::textChanged, this, search);
    QObject::connect(field_, &QLineEdit::returnPressed, this, [this] {
        // Return picks the highlighted hit, in the same slot that a click on a row uses.
        picking_ = ScopedJob(spawn(main, [](std::shared_ptr<Onboarding> m) -> Task<void> {
            auto picking = m->pickHighlighted();
            co_await std::move(picking);
        }(model)));
    });
    // The field has the focus and would get the arrow keys first, so the page watches its events.
    field_->installEventFilter(this);
    bind(*this, main, [this, notListed, installing] {
        const auto busy = model->installing.get();
        field_->setEnabled(!busy);
        // Disabling the field during an install takes its focus away. The visibility check keeps a
        // hidden page from asking for focus.
        if (!busy && isVisible()) field_->setFocus();  // back to typing once an install ends
        notListed->setVisible(!busy);
        installing->setVisible(busy.has_value());
        if (busy) installing->setText(text(AppMessage::filled("Installing %@\u2026", {busy->name}).text));
        // Called inside the binding so that the results, problem and highlight it reads also bring
        // a rebuild when they change.
        showResults();
    });
    if (!model->search.query.peek().empty()) search();
}

void SearchStep::showEvent(QShowEvent* event) {
    OnboardingPage::showEvent(event);
    field_->setFocus();
}

bool SearchStep::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Down || key == Qt::Key_Up) {
            model->search.move(key == Qt::Key_Down ? 1 : -1);
            // Keeps the key from the field; moving the highlight is all it does, and the rows
            // follow through the binding.
            return true;
        }
    }
    return OnboardingPage::eventFilter(watched, event);
}

void SearchStep::showResults() {
    const auto& found = model->search.results.get();
    const auto problem = model->search.problem.get();
    const auto highlight = model->search.highlight.get();
    const auto busy = model->installing.get();
    // Deletion is put off to the event loop because a rebuild can be set off by a row's own click,
    // while that row's handler is still running.
    for (RadioRow* row : rows_) row->deleteLater();
    rows_.clear();
    problem_->setVisible(problem.has_value());
    // An empty problem compares unequal to any value, so the link shows for a failed search and no
    // other outcome.
    retry_->setVisible(problem == HeadphoneSearch::Problem::failed);
    if (problem) problem_->setText(text(HeadphoneSearch::line(*problem, trimmedQuery(model->search.query.peek()))));
    box_->setVisible(!problem && !found.empty());
    if (problem) return;
    // The first four hits show; the highlight keeps its row among them.
    const int count = static_cast<int>(found.size());
    // Scrolls a window of four just far enough to keep the highlight in view. With 10 hits, a
    // highlight of 5 starts at 2 and shows 2 to 5, and 9 starts at 6. No highlight gives -3, held
    // at 0, and with fewer than four hits the upper bound is 0 too.
    const int first = std::clamp(highlight.value_or(0) - 3, 0, std::max(count - 4, 0));
    for (int i = first; i < std::min(count, first + 4); ++i) {
        const Headphone& hit = found[static_cast<std::size_t>(i)];
        auto* row = new RadioRow(text(hit.name), L::row, i == first, box_);
        row->setOn(highlight == i);
        // During an install no row can be clicked, so a second pick cannot start from the list.
        row->setEnabled(!busy);
        // Rows are made anew on each rebuild, so the one being installed is found again by
        // comparing headphones.
        if (busy && *busy == hit) row->setBusy(say("Installing"));
        // The hit is copied into the handler, since the results it came from may be replaced while
        // the row still exists.
        row->onClick = [this, hit] {
            picking_ = ScopedJob(spawn(main, [](std::shared_ptr<Onboarding> m, Headphone h) -> Task<void> {
                auto picking = m->pick(std::move(h));
                co_await std::move(picking);
            }(model, hit)));
        };
        box_->layout()->addWidget(row);
        rows_.push_back(row);
    }
    box_->setFixedHeight(static_cast<int>(std::min(count, 4) * L::row));
}

CorrectedStep::CorrectedStep(std::shared_ptr<Onboarding> model_, Executor& main_, Headphone headphone, QWidget* parent)
    : OnboardingPage(std::move(model_), main_, parent) {
    add(StepTitle{text(AppMessage::filled("Corrected for %@", {headphone.name}).text),
             say("This is what korvel now adds to everything you play on them.")});
    // The tip line: filled once the page has asked for its tip; without one it takes no room.
    tipLine_ = new QWidget(this);
    auto* tipColumn = new QVBoxLayout(tipLine_);
    // The gap below the tip belongs to the tip line itself, so hiding the line removes the gap
    // too.
    tipColumn->setContentsMargins(0, 0, 0, static_cast<int>(L::savedAbove));
    tipColumn->setSpacing(static_cast<int>(L::tipGap));
    auto* tipRow = new QHBoxLayout();
    tipRow->setSpacing(static_cast<int>(L::tipGap));
    tipText_ = new PageText(QString(), L::secondary, Theme::font(Theme::TextSize::small), Qt::AlignLeft, false, tipLine_);
    tipRow->addWidget(tipText_, 1, Qt::AlignVCenter);
    auto* why = new TextLink(say("Why"), false, tipLine_);
    tipRow->addWidget(why, 0, Qt::AlignVCenter);
    tipColumn->addLayout(tipRow);
    why_ = new PageText(QString(), L::secondary, Theme::font(Theme::TextSize::small), Qt::AlignLeft, false, tipLine_);
    why_->hide();
    tipColumn->addWidget(why_);
    why->onActivate = [this] { why_->setVisible(!why_->isVisible()); };
    tipLine_->hide();
    column->addWidget(tipLine_);
    auto* box = new ListBox(this);
    auto* row = new RadioRow(text(headphone.name), L::row, true, box);
    row->setOn(true);
    box->layout()->addWidget(row);
    auto* change = new TextLink(say("Change"), false, row);
    change->onActivate = [model = model] { model->change(); };
    // The row paints its own mark and title, so this layout only has to place the link over its
    // right end. The row gets no trailing text, which would be drawn in the same spot.
    auto* rowLine = new QHBoxLayout(row);
    rowLine->setContentsMargins(0, 0, static_cast<int>(L::rowInset), 0);
    rowLine->addStretch(1);
    rowLine->addWidget(change, 0, Qt::AlignVCenter);
    column->addWidget(box);
    column->addSpacing(static_cast<int>(L::correctionAbove));
    auto* graph = new CorrectionGraph(this);
    column->addWidget(graph);
    column->addSpacing(static_cast<int>(L::savedAbove));
    auto* measured = new PageText(text(AppMessage::filled("Measured by %@", {headphone.source}).text), L::secondary,
                                 bodyFont(), Qt::AlignLeft, false, this);
    column->addLayout(savedLine(this, measured));
    addSpring();
    add(MainAction{say("Continue"), L::stackAbove, [model = model] { model->soundDone(); }});
    // The graph draws what the store has selected now, read again whenever it changes.
    bind(*this, main, [this, graph] { graph->setPreset(model->sound().selected()); });
}

// Ends the report if the page is destroyed while shown: once this destructor has run, a hide event
// no longer reaches this class. After an ordinary hide it does nothing.
CorrectedStep::~CorrectedStep() { drawn(false); }

void CorrectedStep::showEvent(QShowEvent* event) {
    OnboardingPage::showEvent(event);
    // The tip is asked for at the first showing, not on construction, and only once, so coming
    // back to the page keeps the same tip.
    if (!asked_) {
        asked_ = true;
        tip_ = model->sound().startingPoint();
        if (tip_) {
            tipText_->setText(text(tip_->text));
            why_->setText(text(tip_->why));
            tipLine_->show();
            column->activate();  // placed before the page is first drawn
        }
    }
    // Has to come after the tip is fetched, because without a tip nothing is reported.
    drawn(true);
}

void CorrectedStep::hideEvent(QHideEvent* event) {
    OnboardingPage::hideEvent(event);
    drawn(false);
}

void CorrectedStep::drawn(bool on) {
    // Reports only changes, so the model gets on and off in strict turn: a hide followed by
    // destruction sends a single off.
    if (!tip_ || drawn_ == on) return;
    drawn_ = on;
    model->sound().drawn(*tip_, on);
}

OnboardingPage* makeSoundPage(std::shared_ptr<Onboarding> model, Executor& main, QWidget* parent) {
    switch (model->soundPath()) {
        case Onboarding::SoundPath::shortlistPage: return new ShortlistStep(model, main, parent);
        case Onboarding::SoundPath::correctedPage: {
            // The corrected path may come without a picked headphone; a bare page is returned
            // then, as there is no name or source to show.
            const auto picked = model->picked.peek();
            if (picked) return new CorrectedStep(model, main, *picked, parent);
            return new OnboardingPage(model, main, parent);
        }
        case Onboarding::SoundPath::searchPage: break;
    }
    // The search page is also where a value matching no case ends up, so a page is returned on
    // every path. The parent, when given, owns it.
    return new SearchStep(model, main, parent);
}

}  // namespace korvel::app::ui
