/*
 * Builds the controls of the sound cards and binds them to the settings through two functions: one
 * returns the current settings, the other takes an edit to apply to them. `fieldPicker` joins the
 * two for the pop-ups, and the segments and switches do the same by hand. `DacSyncControls` keeps
 * its first row for good and builds the others in `refresh()`, when the more flag or the list of
 * apps differs from what the rows were built for. Its owner, like that of `ConvolverFile`, calls
 * `refresh()` when the settings change from elsewhere.
 */
#include "app/ui/panel/sound_card_controls.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/support/format.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/motion/frame_source.h"
#include "app/ui/kit/motion/opacity.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/panel/ink_text.h"

namespace korvel::app {

namespace {

QString rate(const std::string& lead, double hertz) {
    return say(lead) + QString::fromStdString(Format::hz(hertz, false, QLocale()));
}

InkText* rowLabel(const QString& text, QWidget* parent) {
    return new InkText(text, ui::Theme::TextSize::callout, ui::Theme::ink, QFont::Normal, parent);
}

// The stretch on column 1 gives the spare width to the controls, so the labels' column stays as
// narrow as its widest label.
QGridLayout* controlGrid(QWidget* owner) {
    auto* grid = new QGridLayout(owner);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(static_cast<int>(ui::Theme::Space::section));
    grid->setVerticalSpacing(static_cast<int>(ui::Theme::Space::item));
    grid->setColumnStretch(1, 1);
    return grid;
}

// A pop-up over (value, label) choices, bound to one field of the settings.
template <class T, class Settings>
ui::PopUpListButton* fieldPicker(const QString& label, std::function<Settings()> settings,
                                 std::function<T(const Settings&)> read, std::function<void(Settings&, const T&)> write,
                                 SettingsEdit<Settings> change, std::vector<std::pair<T, QString>> options,
                                 QWidget* parent) {
    // Reading goes through `settings()` each time, so the picker holds no copy that could go
    // stale.
    ui::Binding<T> bound{[settings, read] { return read(settings()); },
                         [change, write](const T& value) {
                             // The edit refers to `value` and `write` by reference, so `change`
                             // has to run it before returning, not store it for later.
                             if (change) change([&](Settings& s) { write(s, value); });
                         }};
    auto* picker = ui::popUpPicker<T>(label, bound, options, ui::PopUpStyle::Size::regular, false, {}, parent);
    // Its value is the picked choice's name.
    picker->value = [bound, options] {
        // A value that is not among the options gives an empty name: a limit of 88200, say, when
        // only 96000, 192000 and none are offered.
        const T now = bound.get();
        for (const auto& [value, name] : options)
            if (value == now) return name;
        return QString();
    };
    return picker;
}

}  // namespace

QString MoreOptions::title(Kind kind, bool open) {
    switch (kind) {
        case Kind::options: return say(open ? "Fewer options" : "More options");
        case Kind::fineTune: return say(open ? "Hide fine tune" : "Fine tune");
    }
    return {};
}

MoreOptions::MoreOptions(Kind kind, ui::Binding<bool> open, QWidget* parent)
    : ui::TextLink(title(kind, open.get()), false, parent), kind_(kind), open_(std::move(open)) {
    setObjectName("sound-card.more");
    setFont(ui::Theme::font(ui::Theme::TextSize::callout));
    // The binding is set first because `refresh()` takes the title from it.
    onActivate = [this] {
        open_.set(!open_.get());
        refresh();
    };
}

void MoreOptions::refresh() { setText(title(kind_, open_.get())); }

QSizeF MoreOptions::frameSize() const {
    // As wide as the wider of its two titles and the chevron, so that it keeps its place
    // when it toggles.
    QFontMetricsF metrics(font());
    // Both titles are measured, whichever is shown. `title` therefore has to stay the single
    // source of the wording.
    double width = std::max(metrics.horizontalAdvance(title(kind_, false)), metrics.horizontalAdvance(title(kind_, true)));
    return QSizeF(std::ceil(width + kChevronGap + ui::Theme::TextSize::micro), std::ceil(metrics.height()));
}

std::optional<ui::TextLine> MoreOptions::paintContent(QPainter& painter, const QRectF& frame, const QColor&,
                                                      std::optional<QFont::Weight>, const ui::ControlPhase&) {
    // The title, then the chevron that says which way the rows go: down while closed, up
    // while open.
    const double chevron = ui::Theme::TextSize::micro;
    ui::TextLine line = ui::drawLine(painter, frame.adjusted(0, 0, -(kChevronGap + chevron), 0), text());
    // Placed from the end of the drawn title, not from the frame's edge, so under the shorter
    // title the chevron moves in while the frame keeps its width.
    ui::Icons::paint(painter, open_.get() ? ui::Icon::collapse : ui::Icon::popUp,
                     QRectF(line.right + kChevronGap, frame.center().y() - chevron / 2, chevron, chevron),
                     ui::Theme::accentInk.color(appearance()));
    return line;
}

QString MoreOptions::accessibleValue() const { return say(open_.get() ? "Expanded" : "Collapsed"); }

ui::Segments* crossfeedLevels(ui::Binding<Crossfeed> level, QWidget* parent) {
    auto* segments = ui::Segments::over<Crossfeed>(std::move(level),
                                                   {{Crossfeed::off, say("Off")},
                                                    {Crossfeed::light, say("Light")},
                                                    {Crossfeed::medium, say("Medium")},
                                                    {Crossfeed::strong, say("Strong")}},
                                                   parent);
    segments->setAccessibleName(say("Crossfeed"));
    return segments;
}

WidenerControls::WidenerControls(std::function<WidenerSettings()> settings, SettingsEdit<WidenerSettings> change,
                                 QWidget* parent)
    : QWidget(parent) {
    auto* grid = controlGrid(this);
    // An unset field shows a default, laptop speakers here and medium strength below. It is only
    // displayed: the settings keep the field unset until something is picked.
    speakers_ = fieldPicker<SpeakerSetup, WidenerSettings>(
        say("Speakers"), settings, [](const WidenerSettings& s) { return s.setup.value_or(SpeakerSetup::laptop); },
        [](WidenerSettings& s, const SpeakerSetup& v) { s.setup = v; }, change,
        {{SpeakerSetup::laptop, say("Laptop speakers")},
         {SpeakerSetup::desktop, say("Desktop speakers")},
         {SpeakerSetup::hifi, say("Hi-fi speakers")}},
        this);
    strength_ = ui::Segments::over<WidenerStrength>(
        {[settings] { return settings().strength.value_or(WidenerStrength::medium); },
         [change](const WidenerStrength& v) {
             if (change) change([v](WidenerSettings& s) { s.strength = v; });
         }},
        {{WidenerStrength::light, say("Light")},
         {WidenerStrength::medium, say("Medium")},
         {WidenerStrength::strong, say("Strong")}},
        this);
    strength_->setAccessibleName(say("Strength"));
    grid->addWidget(rowLabel(say("Speakers"), this), 0, 0);
    grid->addWidget(speakers_, 0, 1, Qt::AlignLeft);
    grid->addWidget(rowLabel(say("Strength"), this), 1, 0);
    grid->addWidget(strength_, 1, 1, Qt::AlignLeft);
}

// The "Rate" row added here is row 0 and outlives each rebuild. The parameters have been moved
// from, so the body uses the members. The grid has to exist before `addRow`, and the button before
// `refresh()`, which uses it at once.
DacSyncControls::DacSyncControls(std::function<DacSyncSettings()> settings, Options options,
                                 SettingsEdit<DacSyncSettings> change, ui::Binding<bool> more, QWidget* parent)
    : QWidget(parent),
      settings_(std::move(settings)),
      options_(std::move(options)),
      change_(std::move(change)),
      more_(std::move(more)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(static_cast<int>(ui::Theme::Space::item));
    auto* rows = new QWidget(this);
    grid_ = controlGrid(rows);
    column->addWidget(rows);
    addRow(say("Rate"), fieldPicker<DacSyncMode, DacSyncSettings>(
                            say("Rate"), settings_, [](const DacSyncSettings& s) { return s.mode.value_or(DacSyncMode::match); },
                            [](DacSyncSettings& s, const DacSyncMode& v) { s.mode = v; }, change_,
                            {{DacSyncMode::match, say("Track's rate")},
                             {DacSyncMode::family, say("Highest in track's family")},
                             {DacSyncMode::highest, say("Highest rate")}},
                            rows));
    moreButton_ = new MoreOptions(MoreOptions::Kind::options,
                                  {more_.get, [this](const bool& open) {
                                       // The flag is stored before `refresh()`, which reads it
                                       // back to decide whether the rows are to be shown.
                                       more_.set(open);
                                       refresh();
                                   }},
                                  this);
    column->addWidget(moreButton_, 0, Qt::AlignLeft);
    refresh();
}

// An empty entry in `DacSyncSettings::pauses` stands for "Off", and the automatic one is left out
// unless offered. The others are written with at most two significant digits in the user's locale,
// so 0.5 reads "0.5 s" where the decimal sign is a point.
std::vector<std::pair<DacSyncPause, QString>> DacSyncControls::pauseChoices(bool hasAutoPause) {
    std::vector<std::pair<DacSyncPause, QString>> pauses;
    for (const auto& choice : DacSyncSettings::pauses) {
        if (!choice) {
            pauses.emplace_back(DacSyncPause::after(0), say("Off"));  // "Off" is sent as no time at all
        } else if (choice->automatic) {
            if (hasAutoPause) pauses.emplace_back(*choice, say("Auto"));
        } else {
            pauses.emplace_back(*choice, QLocale().toString(choice->seconds, 'g', 2) + " s");
        }
    }
    return pauses;
}

void DacSyncControls::addRow(const QString& label, QWidget* control, std::string app) {
    // The next grid row is the number of rows held. This stays right because `rebuildMore` removes
    // rows only from the end, so the numbers it frees are used again.
    const int at = static_cast<int>(rows_.size());
    auto* text = rowLabel(label, grid_->parentWidget());
    grid_->addWidget(text, at, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid_->addWidget(control, at, 1, Qt::AlignLeft | Qt::AlignVCenter);
    rows_.push_back({text, control, std::move(app)});
}

// Compares the wanted state with `builtFor_` and rebuilds only on a difference. There, no value
// means closed, while an empty list means open with no apps, so the two must not be merged.
void DacSyncControls::refresh() {
    moreButton_->refresh();
    std::vector<std::string> apps;
    if (more_.get()) {
        const DacSyncSettings now = settings_();
        if (now.apps)
            for (const auto& [app, follows] : *now.apps) apps.push_back(app);  // a map: in string order
    }
    const bool open = more_.get();
    // Nothing to build, so the controls are only repainted to pick up new values. Switching an app
    // off leaves its key in the map and so the list equal: the switch being pressed is not deleted
    // under the user's hand.
    if (open == builtFor_.has_value() && (!open || *builtFor_ == apps)) {
        for (const Row& row : rows_) row.control->update();
        return;
    }
    // "More options" brings its rows fading in once the moment of what goes has passed;
    // "Fewer options" fades them out where they were. From the keyboard, or under reduced
    // motion, they change at once.
    const bool wasOpen = builtFor_.has_value();
    // A change of the apps while open gives `wasOpen == open` and so no fade. Nor is there one in
    // the constructor, where the widget is not yet visible.
    const bool fades = wasOpen != open && isVisible() && !ui::ControlEnvironment::reduceMotion() &&
                       !ui::ControlEnvironment::keyPressJustNow();
    const ui::Transition fade = ui::Transition::fadeThrough();
    if (fades && wasOpen) {
        // Starts at 1 to leave out the "Rate" row, which stays. Labels and controls are children
        // of the inner widget, so their places are mapped to this one's coordinates before being
        // joined.
        QRect area;
        for (std::size_t i = 1; i < rows_.size(); ++i)
            for (QWidget* w : {static_cast<QWidget*>(rows_[i].label), rows_[i].control})
                area = area.united(QRect(w->mapTo(this, QPoint(0, 0)), w->size()));
        // The picture has to be taken before `rebuildMore()` deletes the widgets it shows. It is
        // widened to this widget's right edge.
        moreGoing_.capture(this, area.adjusted(0, 0, width() - area.right(), 0));
    }
    // Set before the rebuild, which reads it for both the open state and the apps.
    builtFor_ = open ? std::optional(apps) : std::nullopt;
    rebuildMore();
    if (fades && wasOpen) moreGoing_.run({}, fade.out, ui::Motion::snap);
    if (fades && open) {
        std::vector<QWidget*> coming;
        for (std::size_t i = 1; i < rows_.size(); ++i) coming.insert(coming.end(), {rows_[i].label, rows_[i].control});
        moreFade_.jump(0);
        // The callback keeps bare pointers, and a rebuild during the fade deletes those widgets.
        // Each pointer is therefore looked up in `rows_` first and its widget touched only when
        // found there.
        moreFade_.animate(1, fade.in, &ui::FrameSource::of(this), [this, coming] {
            // Rows rebuilt meanwhile are drawn at once.
            for (QWidget* w : coming)
                for (std::size_t i = 1; i < rows_.size(); ++i)
                    if (w == rows_[i].label || w == rows_[i].control) ui::setOpacity(w, moreFade_.value());
        });
        // Sets the starting opacity now, so the new rows are not drawn in full before the first
        // frame of the fade.
        for (QWidget* w : coming) ui::setOpacity(w, moreFade_.value());
    } else if (!open || !fades) {
        // With no fade in, the value goes straight to its end, and `moreShown()` gives 1.
        moreFade_.jump(1);
    }
}

// Removes everything after row 0 and, when open, builds it anew. Deleting a widget also takes it
// out of its Qt layout, so the grid needs no separate clean-up.
void DacSyncControls::rebuildMore() {
    while (rows_.size() > 1) {
        Row row = rows_.back();
        rows_.pop_back();
        delete row.label;
        delete row.control;
    }
    if (!builtFor_) return;
    QWidget* rows = grid_->parentWidget();
    using Rate = std::optional<double>;
    addRow(say("Limit"), fieldPicker<Rate, DacSyncSettings>(
                             say("Limit"), settings_, [](const DacSyncSettings& s) { return s.maxRate; },
                             [](DacSyncSettings& s, const Rate& v) { s.maxRate = v; }, change_,
                             {{96000.0, rate("Up to ", 96000)}, {192000.0, rate("Up to ", 192000)}, {std::nullopt, say("No limit")}},
                             rows));
    addRow(say("When idle"), fieldPicker<Rate, DacSyncSettings>(
                                 say("When idle"), settings_, [](const DacSyncSettings& s) { return s.idleRate; },
                                 [](DacSyncSettings& s, const Rate& v) { s.idleRate = v; }, change_,
                                 {{std::nullopt, say("Stay")}, {44100.0, rate("Back to ", 44100)}, {48000.0, rate("Back to ", 48000)}},
                                 rows));
    if (options_.hasPause) {
        auto* pause = fieldPicker<DacSyncPause, DacSyncSettings>(
            say("Pause to switch"), settings_,
            [](const DacSyncSettings& s) {
                // None, or no time at all, is "Off".
                if (!s.pauseS || (!s.pauseS->automatic && s.pauseS->seconds <= 0)) return DacSyncPause::after(0);
                return *s.pauseS;
            },
            [](DacSyncSettings& s, const DacSyncPause& v) { s.pauseS = v; }, change_, pauseChoices(options_.hasAutoPause),
            rows);
        pause->setToolTip(say("Pauses the player while the DAC switches at a track's start, and plays again as soon as "
                              "it's ready (Auto) or this long after: more for DACs that take longer to lock"));
        addRow(say("Pause to switch"), pause);
    }
    bool first = true;
    for (const std::string& app : *builtFor_) {
        // Both the lookup function and its answer may be missing; the switch is then named by the
        // identifier.
        const auto name = options_.name ? options_.name(app) : std::nullopt;
        auto* follows = new ui::OnOffSwitch(
            {[settings = settings_, app] {
                 const auto now = settings();
                 if (!now.apps) return true;
                 auto found = now.apps->find(app);
                 return found == now.apps->end() || found->second;
             },
             [change = change_, app](const bool& on) {
                 if (!change) return;
                 change([&](DacSyncSettings& s) {
                     // Writes only into an existing map and never creates one, though an app that
                     // has since left the map is put back by this.
                     if (s.apps) (*s.apps)[app] = on;
                 });
             }},
            false, QString::fromStdString(name.value_or(app)), rows);
        // "Follow" heads the first switch only. The stored identifier is what marks this as a
        // follow row for `popUp`, `follows` and `followed`.
        addRow(first ? say("Follow") : QString(), follows, app);
        first = false;
    }
}

std::vector<QString> DacSyncControls::labels() const {
    std::vector<QString> out;
    for (const Row& row : rows_) out.push_back(row.label->text());
    return out;
}

QWidget* DacSyncControls::popUp(const QString& label) const {
    // Follow rows are skipped, so asking for "Follow" or an empty label gives null, as does a row
    // that is not built while the options are closed.
    for (const Row& row : rows_)
        if (row.app.empty() && row.label->text() == label) return row.control;
    return nullptr;
}

QWidget* DacSyncControls::follows(const std::string& app) const {
    // An empty identifier is refused because the ordinary rows carry one and would match it.
    for (const Row& row : rows_)
        if (!app.empty() && row.app == app) return row.control;
    return nullptr;
}

// Lists the apps that have a switch, including those switched off, and is empty while the options
// are closed.
std::vector<std::string> DacSyncControls::followed() const {
    std::vector<std::string> out;
    for (const Row& row : rows_)
        if (!row.app.empty()) out.push_back(row.app);
    return out;
}

// The name takes the spare width and is cut in the middle when too long, which keeps the file's
// extension in view. Pressing the link only calls `choose`; the new name appears once the owner
// calls `refresh()`.
ConvolverFile::ConvolverFile(std::function<ConvolverSettings()> settings, std::function<void()> choose, QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    name_ = new InkText({}, ui::Theme::TextSize::small, ui::Theme::ink, QFont::Normal, this);
    name_->setCut(InkText::Cut::middle);
    choose_ = new ui::TextLink({}, false, this);
    choose_->setObjectName("convolver.choose");
    choose_->onActivate = [choose = std::move(choose)] {
        if (choose) choose();
    };
    row->addWidget(name_, 1);
    row->addWidget(choose_);
    refresh();
}

// The name and the file are tested separately: the name decides the text and its ink, the file
// decides the link's wording. With a file but no name, the row reads "No file chosen" beside
// "Choose another…".
void ConvolverFile::refresh() {
    const ConvolverSettings now = settings_();
    name_->setText(now.name ? QString::fromStdString(*now.name) : say("No file chosen"));
    name_->setInk(now.name ? ui::Theme::ink : ui::Theme::inkSecondary);
    choose_->setText(say(now.file ? "Choose another…" : "Choose a file…"));
}

QString ConvolverFile::fileName() const { return name_->text(); }

}  // namespace korvel::app
