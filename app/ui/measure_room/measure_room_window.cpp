/*
 * Shows a measurement as a chain of pages and leaves every decision about the chain to model_. A
 * change of model_->screen leads to showPage(), which throws away the old page and footer and
 * builds new ones. What can change while a page stands is read with get() inside a function given
 * to bind(); what is fixed for the life of a page is read once with peek(). Buttons call the model
 * directly, or hand its tasks to run(), which keeps the jobs so that the destructor can cancel
 * them. Closing can start from the window or from the model, and closing_ keeps one from setting
 * off the other again.
 */
#include "app/ui/measure_room/measure_room_window.h"

#include <cmath>

#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/measurement/calibration_file.h"
#include "app/measurement/phone_measurement.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/hairline.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/controls/segments.h"
#include "app/ui/kit/icons/severity_label.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/kit/popup/popup_list_host.h"
#include "app/ui/kit/text/qs.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/kit/theme/theme.h"
#include "app/ui/measure_room/measure_room_pieces.h"
#include "app/ui/measure_room/room_result_graph.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app {

using ui::ActionButton;
using ui::Appearances;
using ui::Binding;
using ui::DropZone;
using ui::Hairline;
using ui::MicPicture;
using ui::NoteBox;
using ui::PopUpListButton;
using ui::PopUpListHost;
using ui::RoomResultGraph;
using ui::Segments;
using ui::Severity;
using ui::SeverityLabel;
using ui::TextLink;
namespace Theme = ui::Theme;
using ui::TrackBar;
using ui::PopUpEntry;
using ui::PopUpItem;
using Screen = MeasureRoom::Screen;

namespace {

// Made without a parent: the layout it is added to gives it one. Wrapping is on by default, so
// callers that need a single line turn it off. The secondary colour is worked out once, here, and
// put into the label's palette.
QLabel* text(const QString& content, double size = Theme::TextSize::body, bool secondary = false,
             QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(content);
    label->setWordWrap(true);
    label->setFont(Theme::font(size, weight));
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    if (secondary) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, Theme::inkSecondary.color(Appearances::of(nullptr)));
        label->setPalette(p);
    }
    return label;
}

QLabel* heading(const std::string& english) {
    auto* label = text(say(english), 17, false, QFont::DemiBold);
    label->setObjectName("heading");
    return label;
}

// The fixed 110 points and the lack of wrapping make the controls beside these labels start at the
// same place, row after row.
QLabel* rowLabel(const std::string& english) {
    auto* label = text(say(english), Theme::TextSize::body, true);
    label->setFixedWidth(110);
    label->setWordWrap(false);
    return label;
}

// Spacing is 0 so that each gap on a page is the one asked for with space(). The side margins
// leave 400 - 22 - 22 = 356 points for the content.
QVBoxLayout* column(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(22, 16, 22, 20);
    layout->setSpacing(0);
    layout->setAlignment(Qt::AlignTop);
    return layout;
}

// A text across the page, centred.
QLabel* centred(QLabel* label) {
    // This aligns the text inside the label, not the label in its layout, so the label has to be
    // added without an alignment of its own to span the page.
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

void space(QVBoxLayout* layout, int points) { layout->addSpacing(points); }

// Puts the value in the place of %@: "Run %@ of 2" with "1" reads "Run 1 of 2".
std::string filled(const std::string& english, const std::string& value) {
    return AppMessage::filled(english, {value}).text;
}

}  // namespace

MeasureRoomWindow::MeasureRoomWindow(MeasureRoomSource source, Executor& main, std::shared_ptr<MicPermission> permission,
                                     QWidget* parent)
    : QWidget(parent, Qt::Window), source_(std::move(source)), main_(main) {
    // The collaborators are taken from source_, because the parameter was already moved from in
    // the initialiser list.
    MeasureRoom::Collaborators c;
    c.session = source_.session;
    c.output = source_.output;
    c.listed = source_.listed;
    c.defaults = source_.defaults;
    c.playing = source_.playing;
    c.permission = std::move(permission);
    // Copied into locals so that the closure below holds its own copies and does not reach through
    // the window. With no microphone function it gives an empty list.
    auto microphones = source_.microphones;
    auto defaults = source_.defaults;
    c.inputs = [microphones, defaults] {
        return microphones ? calibratedInputs(microphones(), defaults) : std::vector<MeasurementInput>{};
    };
    model_ = std::make_unique<MeasureRoom>(std::move(c), main_);
    // A member rather than a direct call, so that it can be replaced. No value means that nothing
    // was chosen, and the calibration then stays as it is.
    chooseFile = [this]() -> std::optional<std::string> {
        const QString path = QFileDialog::getOpenFileName(this, say("Calibration"), QString(),
                                                          say("Calibration files (*.txt *.cal *.frd);;All files (*)"));
        // The dialog returns a null string when it is cancelled.
        if (path.isEmpty()) return std::nullopt;
        return path.toStdString();
    };
    setWindowTitle(say("Measure Room"));
    setObjectName("measureRoom");
    setFixedWidth(kWidth);
    setFocusPolicy(Qt::StrongFocus);
    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(0, 0, 0, 0);
    root_->setSpacing(0);
    PopUpListHost::install(this);
    showPage(model_->screen.peek());
    bind(*this, model_->screen, [this] { showPage(model_->screen.peek()); });
    // The microphones and the permission are read again whenever the application
    // comes to the front; hiding it during a run ends the run.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) model_->refresh();
        const Screen s = model_->screen.peek();
        if (state == Qt::ApplicationHidden && (s == Screen::firstRun || s == Screen::secondRun)) close();
    });
    // Focus starts on the window itself, so Escape and Return reach keyPressEvent() before any
    // control has been used.
    setFocus();
}

MeasureRoomWindow::~MeasureRoomWindow() {
    *alive_ = false;
    // The jobs run code of model_, which is about to go, so they are cancelled first. One of them
    // may be a model_->close() that has not finished; that is why the screen is still checked
    // after this.
    for (const Job& job : jobs_) job.cancel();
    // A run that outlives the window is stopped and its result dropped.
    if (model_ && model_->screen.peek() != Screen::closed) spawn(main_, [](std::shared_ptr<MeasureRoomSession> s) -> Task<void> {
        // The session comes in as a parameter, not a capture: a coroutine keeps its parameters in
        // its own frame, while captures would die with the temporary lambda. The shared pointer
        // thus keeps the session alive until discard() is done, after the window has gone. This
        // job is not put in jobs_, so the cancelling above does not touch it.
        s->stop();
        co_await s->discard();
    }(source_.session));
}

// Finished jobs are swept out when the next one starts, so the list does not grow with every
// click. Keeping the new job here is what lets the destructor cancel it.
void MeasureRoomWindow::run(Task<void> task) {
    std::erase_if(jobs_, [](const Job& job) { return job.done(); });
    jobs_.push_back(spawn(main_, std::move(task)));
}

// closing_ is set before anything else. Closing the model brings showPage(Screen::closed), and
// closing the widget brings hideEvent(); both would call close() again without it. If the model is
// already closed, it was the one that asked, and is not closed twice.
void MeasureRoomWindow::closeEvent(QCloseEvent* event) {
    closing_ = true;
    if (model_->screen.peek() != Screen::closed) run(model_->close());
    QWidget::closeEvent(event);
}

// A window hidden in the middle of a run ends the run by closing. Minimising it does not, and
// neither does the hide that is part of closing.
void MeasureRoomWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    const Screen s = model_->screen.peek();
    if (!closing_ && !isMinimized() && (s == Screen::firstRun || s == Screen::secondRun)) close();
}

// Escape during a run stops the run and leaves the window open for what the model shows next; on
// the other pages it closes the window.
void MeasureRoomWindow::keyPressEvent(QKeyEvent* event) {
    const Screen s = model_->screen.peek();
    if (event->key() == Qt::Key_Escape) {
        if (s == Screen::firstRun || s == Screen::secondRun) model_->stop();
        else close();
        return;
    }
    // main_button_ is set by footer() alone, for Next and Start measuring. On the other pages it
    // is null and the key goes on to QWidget, even where the page has a main button of its own,
    // such as Measure again. A disabled Next is not pressed from the keyboard either.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && main_button_ && main_button_->isEnabled()) {
        main_button_->onActivate();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Has to be called after any change of text or visibility that can alter the height. The height is
// asked for at the fixed width because wrapped labels grow taller as they get narrower, which a
// plain size hint does not account for. Fixing both sides also keeps the user from resizing the
// window.
void MeasureRoomWindow::fit() {
    // As tall as the page it shows, always 400 wide.
    const int height = root_->hasHeightForWidth() ? root_->totalHeightForWidth(kWidth) : root_->totalSizeHint().height();
    setFixedSize(kWidth, height);
}

// Both ways in, the file dialog and a drop, end here.
void MeasureRoomWindow::read(const std::string& path) {
    model_->addCalibration(readCalibrationFile(path));
}

// The measured output goes before the current one, so a result keeps naming the speakers it was
// made with after the user switches to others. Empty if there is neither; an output without a name
// becomes "This output". It reads with get(), so bound functions that call it follow the measured
// output.
std::string MeasureRoomWindow::outputName() {
    auto out = model_->measured.get();
    if (!out) out = model_->output();
    if (!out) return {};
    return out->name.value_or(localized("This output"));
}

// Also called with the screen that is already set, to show the first page. The page builders and
// footer() read model_->screen themselves, so the argument must be the model's current screen.
void MeasureRoomWindow::showPage(Screen screen) {
    for (QWidget* old : {page_, footer_}) {
        if (!old) continue;
        // The old widgets are hidden at once but deleted later: the change of screen often comes
        // from a button on the very page being replaced, as when Next calls model_->next(), and
        // its handler is still running.
        old->hide();
        root_->removeWidget(old);
        old->deleteLater();
    }
    page_ = footer_ = nullptr;
    // It pointed into the old footer. Cleared here so that Return cannot reach a button that is
    // about to be deleted.
    main_button_ = nullptr;
    if (screen == Screen::closed) {
        // The model closed by itself, so the window follows. When closing_ is set the window is
        // already on its way out.
        if (!closing_) close();
        return;
    }
    switch (screen) {
    case Screen::setUp: page_ = setUp(); break;
    case Screen::place: page_ = place(); break;
    case Screen::firstRun:
    case Screen::secondRun: page_ = measuring(); break;
    case Screen::result: page_ = result(); break;
    case Screen::unreliable: page_ = unreliable(); break;
    case Screen::failed: page_ = stopped(); break;
    case Screen::closed: break;
    }
    page_->setObjectName("page");
    root_->addWidget(page_);
    page_->show();
    // The unreliable page has no footer; its choices are part of the page, and footer_ stays null.
    if (screen != Screen::unreliable) {
        footer_ = footer();
        root_->addWidget(footer_);
        footer_->show();
    }
    // Last, since the new page and footer count towards the height only once they are in root_.
    fit();
}

// ---- pages ----

// What the set-up page changes as the model does.
struct MeasureRoomWindow::SetUpParts {
    QLabel* speakers = nullptr;
    PopUpListButton* mic = nullptr;
    DropZone* drop = nullptr;
    SeverityLabel* warning = nullptr;
    // The gaps are widgets, not layout spacing, so that they can be hidden together with the text
    // they stand above.
    QWidget* warningGap = nullptr;
    SeverityLabel* message = nullptr;
    QWidget* messageGap = nullptr;
    NoteBox* note = nullptr;
    // At most one of allow and allowed is visible: the button before the permission was asked for,
    // the tick once it is given, neither when it is denied.
    ActionButton* allow = nullptr;
    QLabel* allowed = nullptr;
};

// Builds the widgets once, many of them without text, and leaves filling them to showSetUp(),
// which runs again as the model changes. That way a change of microphone or permission does not
// rebuild the page.
QWidget* MeasureRoomWindow::setUp() {
    auto* page = new QWidget;
    auto* col = column(page);
    col->addWidget(heading("Set up"));
    space(col, 4 + 12);
    // Shared with the bound function, which outlives this call. The pointers inside belong to the
    // page, so the binding is tied to the page too.
    auto parts = std::make_shared<SetUpParts>();
    col->addLayout(setUpGrid(*parts));
    addSetUpNotes(col, *parts);
    bind(*page, main_, [this, parts] { showSetUp(*parts); });
    return page;
}

// Fills in the speakers, mic and drop parts; the rest come from addSetUpNotes(). The target is
// left out of the parts because its binding reads and writes the model directly.
QGridLayout* MeasureRoomWindow::setUpGrid(SetUpParts& parts) {
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(14);
    parts.speakers = text({});
    parts.speakers->setObjectName("speakersName");
    grid->addWidget(rowLabel("Speakers"), 0, 0, Qt::AlignLeft | Qt::AlignBaseline);
    grid->addWidget(parts.speakers, 0, 1, Qt::AlignLeft | Qt::AlignBaseline);

    parts.mic = microphonePicker();
    grid->addWidget(rowLabel("Microphone"), 1, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(parts.mic, 1, 1, Qt::AlignLeft | Qt::AlignVCenter);

    auto* drop = parts.drop = new DropZone(
        [this] {
            // An empty chooseFile makes a click do nothing.
            if (!chooseFile) return;
            if (auto path = chooseFile()) read(*path);
        },
        [this](const std::string& path) { read(path); });
    drop->setObjectName("calibration");
    drop->setAccessibleName(say("Calibration"));
    drop->setAccessibleDescription(say("Makes the result more exact"));
    auto* dropColumn = new QVBoxLayout;
    dropColumn->setSpacing(4);
    dropColumn->addWidget(drop);
    dropColumn->addWidget(text(say("Makes the result more exact"), Theme::TextSize::small, true));
    grid->addWidget(rowLabel("Calibration"), 2, 0, Qt::AlignLeft | Qt::AlignTop);
    grid->addLayout(dropColumn, 2, 1);

    auto* target = Segments::over<MeasureRoom::Target>(
        Binding<MeasureRoom::Target>{[this] { return model_->target.get(); },
                                     [this](const MeasureRoom::Target& t) { model_->target.set(t); }},
        {{MeasureRoom::Target::flat, say("Flat")}, {MeasureRoom::Target::gentleTilt, say("Gentle tilt")}});
    target->setObjectName("target");
    target->setAccessibleName(say("Target"));
    grid->addWidget(rowLabel("Target"), 3, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(target, 3, 1, Qt::AlignLeft | Qt::AlignVCenter);
    // The second column takes all the spare width, so the label column stays at its 110 points.
    grid->setColumnStretch(1, 1);
    return grid;
}

// The title and the rows are functions, so the button keeps no copy of the list. The title can
// change without the button knowing, which is why showSetUp() calls update() on it.
PopUpListButton* MeasureRoomWindow::microphonePicker() {
    // The microphone: a pop-up of the listed ones, or a disabled "No microphone".
    auto* mic = new PopUpListButton(
        say("Microphone"),
        [this] {
            const auto chosen = model_->selected();
            return chosen ? qs(chosen->name) : say("No microphone");
        },
        [this] {
            std::vector<PopUpEntry> rows;
            for (const auto& m : model_->microphones.peek()) {
                PopUpItem item;
                item.title = qs(m.name);
                item.ticked = model_->inputUID.peek() == m.uid;
                // The uid is copied into the action, since m is a reference into a list that may
                // have been replaced by the time the row is picked.
                item.action = [this, uid = m.uid] { model_->inputUID.set(uid); };
                rows.push_back(PopUpEntry{item});
            }
            return rows;
        });
    mic->setObjectName("microphone");
    return mic;
}

// Warning, failure and permission stand in this order under the grid. The first two take no room
// while hidden; the permission note is there all the time.
void MeasureRoomWindow::addSetUpNotes(QVBoxLayout* col, SetUpParts& parts) {
    parts.warning = new SeverityLabel(
        say("Measure Room is for speakers. Switch to your speakers, or set this output to Speakers in Settings."),
        Severity::warning, Theme::inkSecondary);
    parts.warning->setObjectName("speakersWarning");
    parts.warning->setLines(0);  // the instruction is the point of it: all of it shows
    parts.warningGap = new QWidget;
    parts.warningGap->setFixedHeight(14);
    col->addWidget(parts.warningGap);
    col->addWidget(parts.warning);
    parts.message = new SeverityLabel({}, Severity::error, Theme::inkSecondary);
    parts.message->setObjectName("message");
    parts.message->setLines(0);
    parts.messageGap = new QWidget;
    parts.messageGap->setFixedHeight(8);
    col->addWidget(parts.messageGap);
    col->addWidget(parts.message);

    // The permission: asked, allowed or refused.
    parts.allow = new ActionButton(ActionButton::Kind::control, say("Allow microphone"), 28);
    parts.allow->setObjectName("allowMicrophone");
    parts.allow->onActivate = [this] { run(model_->allowMicrophone()); };
    parts.allowed = text(QString::fromUtf8("\u2713 ") + say("Microphone allowed"), Theme::TextSize::callout, true);
    parts.allowed->setObjectName("microphoneAllowed");
    // As tall as the Allow button, so the note keeps its height when one takes the place of the
    // other.
    parts.allowed->setFixedHeight(28);
    parts.allowed->setWordWrap(false);
    auto* extra = new QWidget;
    auto* extraRow = new QHBoxLayout(extra);
    extraRow->setContentsMargins(0, 0, 0, 0);
    extraRow->addWidget(parts.allow);
    extraRow->addWidget(parts.allowed);
    parts.note = new NoteBox({}, extra);
    parts.note->setObjectName("permission");
    space(col, 14);
    col->addWidget(parts.note);
}

// Everything on the page that depends on the model is set here in one go, from values read with
// get(). Each run sets every part again, so it does not matter which value changed.
void MeasureRoomWindow::showSetUp(const SetUpParts& parts) {
    parts.speakers->setText(qs(outputName()));
    const bool listed = model_->selected().has_value();
    parts.mic->setEnabled(!model_->microphones.get().empty());
    parts.mic->update();
    parts.drop->setEnabled(listed);
    (void)model_->calibrations.get();
    // The list of calibrations is read just above for one reason: to have this function run again
    // when one is added. The answer itself comes from the store.
    bool stored = false;
    try {
        // listed is tested first, so the uid is dereferenced only with a microphone selected. If
        // the store throws, stored stays false and the zone shows its invitation to drop a file.
        stored = listed && model_->calibrationStore().get(*model_->inputUID.get()).has_value();
    } catch (...) {
    }
    parts.drop->setText(stored ? say("Calibration added. Drop another file to replace it.") : say("Drop a file here, or skip"));
    const bool notSpeakers = !model_->speakers();
    parts.warning->setVisible(notSpeakers);
    parts.warningGap->setVisible(notSpeakers);
    const auto& failure = model_->message.get();
    parts.message->setVisible(failure.has_value());
    parts.messageGap->setVisible(failure.has_value());
    if (failure) parts.message->setText(qs(failure->text));
    const MicAccess access = model_->access.get();
    // Only a refusal changes the text; not asked yet and allowed share the second one.
    parts.note->label()->setText(NoteBox::richText(
        access == MicAccess::denied
            ? localized("korvel can't use the microphone. Allow it in your system's privacy settings, then come back.")
            : localized("korvel needs the microphone to hear your speakers. **Audio never leaves your computer.**"),
        Theme::ink.color(Appearances::of(parts.note))));
    parts.allow->setVisible(access == MicAccess::notAsked);
    parts.allowed->setVisible(access == MicAccess::allowed);
    // The warning, the message and the wrapped note may all have changed the height.
    fit();
}

// Nothing here follows the model, so the page has no binding; going on is up to the footer.
QWidget* MeasureRoomWindow::place() {
    auto* page = new QWidget;
    auto* col = column(page);
    col->addWidget(centred(heading("Place the microphone")));
    space(col, 4);
    col->addWidget(centred(text(say("Ear height, where you sit"), Theme::TextSize::body, true)));
    space(col, 14 + 6);
    col->addWidget(new MicPicture, 0, Qt::AlignHCenter);
    space(col, 12);
    col->addWidget(new NoteBox(localized("A test signal will play through your speakers. It starts silent and rises "
                                         "slowly. **It can't go above a fixed limit**, whatever your volume is set to.")));
    return page;
}

QWidget* MeasureRoomWindow::measuring() {
    auto* page = new QWidget;
    auto* col = column(page);
    // Read once, because going from the first run to the second is a change of screen and builds
    // this page anew.
    const int runNumber = model_->screen.peek() == Screen::secondRun ? 2 : 1;
    col->addWidget(centred(heading("Measuring")));
    space(col, 4);
    auto* runLine = text(qs(filled("Run %@ of 2", std::to_string(runNumber))), Theme::TextSize::body, true);
    runLine->setObjectName("runLine");
    col->addWidget(centred(runLine));
    space(col, 14);
    auto* seconds = new QLabel;
    seconds->setObjectName("seconds");
    QFont big = Theme::font(26, QFont::DemiBold);
    // Digits of equal width keep the centred readout from shifting as the count goes from 3 to 4.
    big.setStyleHint(QFont::Monospace);
    big.setFamily("monospace");
    seconds->setFont(big);
    auto* unit = text(say("of 10 seconds"), 14, true);
    unit->setWordWrap(false);
    auto* readout = new QHBoxLayout;
    readout->setSpacing(8);
    readout->addStretch(1);
    readout->addWidget(seconds, 0, Qt::AlignBaseline);
    readout->addWidget(unit, 0, Qt::AlignBaseline);
    readout->addStretch(1);
    col->addLayout(readout);
    space(col, 14);
    auto* progress = new TrackBar;
    progress->setObjectName("progress");
    progress->setAccessibleName(say("Measuring"));
    col->addWidget(progress);
    space(col, 22);
    auto* levelRow = new QHBoxLayout;
    levelRow->setSpacing(12);
    levelRow->addWidget(rowLabel("Microphone level"));
    auto* level = new TrackBar;
    level->setObjectName("level");
    level->setAccessibleName(say("Microphone level"));
    levelRow->addWidget(level, 1, Qt::AlignVCenter);
    col->addLayout(levelRow);
    space(col, 18);
    col->addWidget(centred(text(say("Stay quiet and keep the microphone still."), Theme::TextSize::body, true)));
    bind(*page, main_, [this, seconds, progress, level] {
        const double p = model_->progress();
        // Whole tenths, rounded down: 0.37 shows 3, and 10 appears only at 1. Clamping comes first
        // because a progress that is not a number could not be converted to an int; it shows as 0.
        seconds->setText(QString::number(static_cast<int>(std::floor(TrackBar::clamped(p) * 10))));
        progress->setFraction(p);
        // Maps -60…0 dB to 0…1: -60 gives 0, -15 gives 0.75, 0 gives 1. setFraction() clamps what
        // lies outside.
        level->setFraction((model_->levelDB() + 60) / 60);
    });
    return page;
}

// The buttons under a finished measurement. With useToo the main button makes the result the
// correction; without it the main button measures again, and saving a preset is the one thing left
// to do with the result.
QWidget* MeasureRoomWindow::choices(bool useToo) {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 16, 0, 0);
    col->setSpacing(8);
    // status and use stay null without useToo, so the bound function has to test them.
    QLabel* status = nullptr;
    if (useToo) {
        status = text({}, Theme::TextSize::small, true);
        status->setObjectName("status");
        col->addWidget(status);
    }
    ActionButton* use = nullptr;
    if (useToo) {
        // No caption yet: it carries the output's name, which the bound function fills in.
        use = new ActionButton(ActionButton::Kind::main, {}, 32);
        use->setObjectName("use");
        use->onActivate = [this] { run(model_->use()); };
        col->addWidget(use);
    } else {
        auto* again = new ActionButton(ActionButton::Kind::main, say("Measure again"), 32);
        again->setObjectName("measureAgainChoice");
        again->onActivate = [this] { run(model_->measureAgain()); };
        col->addWidget(again);
    }
    auto* save = new ActionButton(ActionButton::Kind::control, say(useToo ? "Save as preset only" : "Save as preset anyway"), 32);
    save->setObjectName("save");
    save->onActivate = [this] { run(model_->saveOnly()); };
    col->addWidget(save);
    auto* saved = text({}, Theme::TextSize::small, true);
    saved->setObjectName("saved");
    // The column's own spacing gives 8 of the 10 points; this adds the other 2.
    col->addSpacing(10 - 8);
    col->addWidget(saved);
    auto* failure = new SeverityLabel({}, Severity::error, Theme::inkSecondary);
    failure->setObjectName("message");
    col->addWidget(failure);
    bind(*box, main_, [this, status, use, save, saved, failure, useToo] {
        // Empty until the user has chosen, then saved or used. The status line has one text for
        // each of the three.
        const auto shown = model_->shown();
        const bool busy = model_->busy.get();
        const std::string name = outputName();
        if (status) {
            status->setText(!shown ? say("Nothing has changed yet.")
                            : *shown == MeasureRoom::Choice::saved
                                ? say("Saved. Your sound hasn't changed.")
                                : qs(filled("Now the correction for %@.", name)));
        }
        if (use) {
            use->setText(qs(filled("Use as correction for %@", name)));
            // An empty choice also differs from used, so the button is on at first and stays on
            // after a save. Saving below needs an empty choice, so it goes off after either. While
            // the model is busy both are off.
            use->setEnabled(shown != MeasureRoom::Choice::used && !busy);
        }
        save->setEnabled(!shown && !busy);
        // The saved line keeps its place while it is not shown.
        const auto& savedName = model_->savedName.get();
        saved->setText(qs(filled("Saved as \u201c%@\u201d", savedName.value_or(""))));
        QPalette p = saved->palette();
        QColor ink = Theme::inkSecondary.color(Appearances::of(saved));
        // Made fully transparent rather than hidden, so the window does not change height when the
        // line appears.
        if (!shown) ink.setAlphaF(0);
        p.setColor(QPalette::WindowText, ink);
        saved->setPalette(p);
        const auto& message = model_->message.get();
        failure->setVisible(useToo && message.has_value());
        if (message) failure->setText(qs(message->text));
        fit();
    });
    return box;
}

// Shared by the result and unreliable pages. Without a confidence there is just the heading.
void MeasureRoomWindow::resultHeading(QWidget* page, QVBoxLayout* col) {
    auto* head = new QHBoxLayout;
    head->addWidget(heading("Result"), 0, Qt::AlignBaseline);
    head->addStretch(1);
    if (const auto& confidence = model_->confidence.peek()) {
        auto* tag = text(qs(filled("Confidence %@ of 100", std::to_string(confidence->score))), Theme::TextSize::caption, true);
        tag->setObjectName("confidence");
        tag->setWordWrap(false);
        tag->setContentsMargins(7, 1, 7, 1);
        // The name carries the alpha (#AARRGGBB), which a plain #RRGGBB would drop if the wash is
        // translucent.
        tag->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px;")
                               .arg(Theme::wash.color(Appearances::of(page)).name(QColor::HexArgb)));
        head->addWidget(tag, 0, Qt::AlignBaseline);
    }
    col->addLayout(head);
}

// The curves, legend and checks are read once with peek(), as the page is built for one finished
// measurement. Only choices() goes on following the model.
QWidget* MeasureRoomWindow::result() {
    auto* page = new QWidget;
    auto* col = column(page);
    resultHeading(page, col);
    const auto& confidence = model_->confidence.peek();
    space(col, 12);
    auto* graph = new RoomResultGraph;
    graph->setObjectName("graph");
    graph->setCurves(model_->curves.peek());
    col->addWidget(graph);
    space(col, 6);
    auto* legend = text(RoomResultGraph::legend(model_->curves.peek()), Theme::TextSize::small, true);
    legend->setObjectName("legend");
    legend->setVisible(!legend->text().isEmpty());
    col->addWidget(legend);
    // Each check begins with a gap of 6, so 4 here makes 10 above the first one.
    space(col, 10 - 6);
    if (confidence) {
        for (const auto& check : MeasureRoom::checks(*confidence)) {
            space(col, 6);
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            auto* mark = text(check.ok ? QString::fromUtf8("\u2713") : QString::fromUtf8("\u2013"), Theme::TextSize::callout);
            QPalette p = mark->palette();
            p.setColor(QPalette::WindowText,
                       (check.ok ? Theme::accentInk : Theme::inkSecondary).color(Appearances::of(page)));
            mark->setPalette(p);
            // A fixed width lines the texts up whether the mark is a tick or a dash.
            mark->setFixedWidth(12);
            row->addWidget(mark, 0, Qt::AlignBaseline);
            auto* line = text(qs(check.text), Theme::TextSize::callout);
            line->setObjectName("check");
            row->addWidget(line, 1, Qt::AlignBaseline);
            col->addLayout(row);
        }
    }
    col->addWidget(choices(true));
    return page;
}

// Where the result page lists every check, this one lists just those that failed, followed by
// advice if there is some. There is no way to apply the measurement from here.
QWidget* MeasureRoomWindow::unreliable() {
    auto* page = new QWidget;
    auto* col = column(page);
    resultHeading(page, col);
    const auto& confidence = model_->confidence.peek();
    space(col, 10);
    col->addWidget(text(say("This measurement isn't reliable enough to apply.")));
    if (confidence) {
        for (const auto& check : MeasureRoom::checks(*confidence)) {
            if (check.ok) continue;
            space(col, 6);
            auto* line = text(QString::fromUtf8("\u2013  ") + qs(check.text), Theme::TextSize::callout);
            line->setObjectName("check");
            col->addWidget(line);
        }
        if (auto advice = MeasureRoom::advice(*confidence)) {
            space(col, 14);
            auto* note = new NoteBox(*advice);
            note->setObjectName("advice");
            col->addWidget(note);
        }
    }
    col->addWidget(choices(false));
    return page;
}

QWidget* MeasureRoomWindow::stopped() {
    auto* page = new QWidget;
    auto* col = column(page);
    // The window is as tall as this page. Aligned to the top, the column would be laid
    // out only as wide as its widest word and as tall as its reason is at that width,
    // cutting the reason off.
    col->setAlignment({});
    col->addWidget(heading("Measurement stopped"));
    // Without a message the page is the heading and the button alone.
    if (const auto& message = model_->message.peek()) {
        space(col, 6);
        auto* label = new SeverityLabel(qs(message->text), Severity::error, Theme::ink);
        label->setObjectName("message");
        // Why it stopped, and what to do, is the page: all of it shows, wrapped across
        // the page.
        label->setLines(0);
        col->addWidget(label);
    }
    space(col, 16);
    auto* again = new ActionButton(ActionButton::Kind::main, say("Measure again"), 32);
    again->setObjectName("measureAgainChoice");
    again->onActivate = [this] { run(model_->measureAgain()); };
    col->addWidget(again);
    return page;
}

// The left side holds the step or the Measure again link, then a stretch pushes the buttons to the
// right. On the failed page the left side is empty.
QWidget* MeasureRoomWindow::footer() {
    auto* bar = new QWidget;
    bar->setObjectName("footer");
    auto* outer = new QVBoxLayout(bar);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new Hairline(Qt::Horizontal));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(22, 11, 22, 11);
    row->setSpacing(8);
    outer->addLayout(row);
    const Screen s = model_->screen.peek();
    // The one place that sets main_button_: a button made with main true is the one Return
    // presses, so a footer should have at most one.
    auto button = [this, row](const std::string& english, bool main, const char* name) {
        auto* b = new ActionButton(main ? ActionButton::Kind::main : ActionButton::Kind::control, say(english), 28);
        b->setObjectName(name);
        row->addWidget(b);
        if (main) main_button_ = b;
        return b;
    };
    if (s == Screen::result) {
        auto* again = new TextLink(say("Measure again"));
        again->setObjectName("measureAgain");
        again->onActivate = [this] { run(model_->measureAgain()); };
        row->addWidget(again);
    } else if (s != Screen::failed) {
        // Both runs count as one step, so "Step 3 of 4" stays through the second run. The result
        // page shows its link in place of a step.
        const int step = s == Screen::setUp ? 1 : s == Screen::place ? 2 : 3;
        auto* line = text(qs(filled("Step %@ of 4", std::to_string(step))), Theme::TextSize::small, true);
        line->setObjectName("step");
        line->setWordWrap(false);
        row->addWidget(line);
    }
    row->addStretch(1);
    switch (s) {
    case Screen::setUp: {
        button("Cancel", false, "cancel")->onActivate = [this] { close(); };
        auto* next = button("Next", true, "next");
        next->onActivate = [this] { model_->next(); };
        // All three are needed: the permission, an output that counts as speakers and a selected
        // microphone. Bound, so Next turns on or off while the page is open, and Return with it.
        bind(*next, main_, [this, next] {
            next->setEnabled(model_->access.get() == MicAccess::allowed && model_->speakers() && model_->selected());
        });
        break;
    }
    case Screen::place: {
        auto* phone = button("Start from phone", false, "startFromPhone");
        phone->setEnabled(false);
        button("Start measuring", true, "start")->onActivate = [this] { model_->start(); };
        break;
    }
    case Screen::firstRun:
    case Screen::secondRun: {
        auto* stop = button("Stop", false, "stop");
        stop->onActivate = [this] { model_->stop(); };
        // Off as soon as a stop is under way, so the button cannot ask for a second one.
        bind(*stop, main_, [this, stop] { stop->setEnabled(!model_->stopping.get()); });
        break;
    }
    case Screen::result:
    // Closes the window, and closeEvent() then closes the model.
    case Screen::failed: button("Close", false, "close")->onActivate = [this] { close(); }; break;
    default: break;
    }
    return bar;
}

}  // namespace korvel::app
