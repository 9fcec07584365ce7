/*
 * Keeps one row on screen for each app volume the store reports and sends the user's changes back
 * to the store. showStoreApps reads the list, showApps matches it to the rows already there, and
 * AppRow::show copies one entry into its row. A slider, mute or reset writes to the store only;
 * the row's own copy changes when the next list arrives. Because showApps may keep rows in place
 * for a held knob or the pointer, eventFilter has the list read again afterwards. Toggles, changed
 * rows and the room limit all end in showListHeight, which sets the height.
 */
#include "app/ui/panel/app_volumes.h"

#include <QCursor>

#include <cmath>

#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/support/defaults.h"
#include "app/support/format.h"
#include "app/ui/kit/motion/opacity.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/panel/glyph_button.h"
#include "app/ui/panel/ink_text.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app {

namespace {

// The attention tint of a playing or muted app's speaker.
constexpr ui::Theme::Swatch attention = ui::Theme::swatch(ui::Theme::lime, 0.72, ui::Theme::ember, 1);

// Gives nothing when the id has no icon name, when the name is an absolute path to a file that is
// gone, or when the theme lacks it. The path is checked first because QIcon loads a file only on
// demand, so the icon itself would not tell that the file is missing.
std::optional<QIcon> themeIcon(const std::string& id) {
    auto name = appIconName(id);
    if (!name) return std::nullopt;
    QString icon = QString::fromStdString(*name);
    if (QFileInfo(icon).isAbsolute()) {
        if (!QFileInfo::exists(icon)) return std::nullopt;
        return QIcon(icon);
    }
    QIcon themed = QIcon::fromTheme(icon);
    if (themed.isNull()) return std::nullopt;
    return themed;
}

// The app's icon, 18 px, or the symbol for system sounds or an unknown app.
class AppIconView final : public QWidget {
public:
    explicit AppIconView(QWidget* parent) : QWidget(parent) { setFixedSize(18, 18); }
    void setID(const std::string& id) {
        // AppRow::show passes the id with each new list, so an unchanged one must cost neither a
        // lookup nor a repaint.
        if (id == id_) return;
        id_ = id;
        icon_ = AppIcons::shared().icon(id);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (icon_) {
            icon_->paint(&p, rect());
            return;
        }
        // Drawn 1 px in from each side, the symbol gets 16 of the 18 px.
        ui::Icons::paint(p, id_ == "system" ? ui::Icon::systemSounds : ui::Icon::unknownApp, QRectF(rect()).adjusted(1, 1, -1, -1),
                         ui::Theme::inkSecondary.color(ui::Appearances::of(this)));
    }

private:
    std::string id_;
    std::optional<QIcon> icon_;
};

// The "Call" badge: no EQ during calls.
class CallBadge final : public QWidget {
public:
    explicit CallBadge(QWidget* parent) : QWidget(parent) {
        setToolTip(say("No EQ during calls"));
        setAccessibleName(say("In a call: no EQ during calls"));
        QFontMetrics m(font());
        setFixedSize(m.horizontalAdvance(say("Call")) + 10, 15);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        ui::Appearance look = ui::Appearances::of(this);
        QPainterPath capsule;
        // A radius of half the height, 7.5 for 15 px, makes both ends full half circles.
        capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.fillPath(capsule, ui::Theme::wash.color(look));
        p.setFont(ui::Theme::font(ui::Theme::TextSize::caption, QFont::Medium));
        p.setPen(ui::Theme::inkSecondary.color(look));
        p.drawText(rect(), Qt::AlignCenter, say("Call"));
    }
};

}  // namespace

AppIcons::AppIcons() : lookup(themeIcon) {}

AppIcons& AppIcons::shared() {
    static AppIcons icons;
    return icons;
}

// A lookup that found nothing is kept too, so an app without an icon is not searched for on each
// call. "system" takes a place in the cache like other ids but leaves `lookups` as it was.
std::optional<QIcon> AppIcons::icon(const std::string& id) {
    auto found = cache_.find(id);
    if (found != cache_.end()) return found->second;
    std::optional<QIcon> made;
    if (id != "system") {
        ++lookups;
        made = lookup(id);
    }
    // `order_` holds the cached ids in the order they were added, and a hit does not move an id
    // back. With 64 ids kept, the 65th pushes out the first one added, even if it was just used.
    if (cache_.size() >= capacity && !order_.empty()) {
        cache_.erase(order_.front());
        order_.pop_front();
    }
    cache_.emplace(id, made);
    order_.push_back(id);
    return made;
}

// The callbacks read `app_` when they run, not when they are made, so they act on the entry last
// given to show(). They check `apps.live()` before each write, since the row may outlast its
// source.
AppRow::AppRow(HeldView<AppVolumesView> apps, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* nameBox = new QWidget(this);
    nameBox->setFixedWidth(nameWidth);
    auto* names = new QHBoxLayout(nameBox);
    names->setContentsMargins(0, 0, 0, 0);
    names->setSpacing(6);
    icon_ = new AppIconView(nameBox);
    name_ = new InkText({}, ui::Theme::TextSize::small, ui::Theme::ink, QFont::Normal, nameBox);
    call_ = new CallBadge(nameBox);
    waiting_ = new GlyphButton(ui::Icon::waiting, 14, 12, nameBox);
    waiting_->setToolTip(say("Waits for a free slot: plays at full volume until one opens"));
    waiting_->setAccessibleName(say("Level waits for a free slot"));
    // It only shows a state and has no action, so the Tab key passes it by.
    waiting_->setFocusPolicy(Qt::NoFocus);
    names->addWidget(icon_);
    names->addWidget(name_, 1);
    names->addWidget(call_);
    names->addWidget(waiting_);
    mute_ = new GlyphButton(ui::Icon::volume, 18, 14, this);
    // A muted app stands at -60 on the slider while `app_.db` keeps its level: muted at -12, the
    // knob is at the bottom, and unmuting brings back -12.
    slider_ = new ui::DetentSlider(
        ui::Binding<double>{[this] { return app_.mute ? -60.0 : app_.db; },
                            [this, apps](const double& db) {
                                // Levels go out in half-decibel steps: -12.3 doubles to -24.6,
                                // rounds to -25 and is sent as -12.5.
                                if (apps.live()) apps->setAppLevel(app_.id, std::clamp(std::round(db * 2) / 2, -60.0, 0.0));
                            }},
        ui::DetentSlider::Options{-60, 0, ui::SliderScale::linear, {}, 0.0, [](double v) { return std::round(v * 2) / 2; }, {}},
        this);
    readout_ = new InkText({}, ui::Theme::TextSize::caption, ui::Theme::inkSecondary, QFont::Normal, this);
    // Digits of equal width in a fixed box keep the slider beside it from changing length as the
    // number changes.
    readout_->setMonospacedDigits(true);
    readout_->setBoxWidth(readoutWidth);
    readout_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    reset_ = new GlyphButton(ui::Icon::reset, 16, 12, this);
    reset_->setToolTip(say("Back to full volume"));
    row->addWidget(nameBox);
    row->addWidget(mute_);
    row->addWidget(slider_, 1);
    row->addWidget(readout_);
    row->addWidget(reset_);
    mute_->onActivate = [this, apps] {
        if (apps.live()) apps->setAppMute(app_.id, !app_.mute);
    };
    reset_->onActivate = [this, apps] {
        if (apps.live() && reset_->shown()) apps->resetApp(app_.id);
    };
}

QString AppRow::name() const { return name_->text(); }

// `app_` is set first because the slider's binding reads it, so follow() must come after.
void AppRow::show(const AppVolume& app) {
    app_ = app;
    icon_->setAccessibleName(QString::fromStdString(app.name));
    // The cast holds because the constructor puts nothing but an AppIconView in `icon_`; the
    // header cannot name that type, which is local to this source.
    static_cast<AppIconView*>(icon_)->setID(app.id);
    name_->setText(QString::fromStdString(app.name));
    call_->setVisible(app.call);
    // An unmuted app at 0 dB has nothing to apply or undo, so it shows neither hourglass nor
    // reset. Muted at 0 dB it counts as changed.
    bool changed = app.db != 0 || app.mute;
    waiting_->setVisible(!app.applied && changed);
    mute_->setIcon(app.mute ? ui::Icon::muted : ui::Icon::volume);
    mute_->setInk(app.mute || app.playing ? attention : ui::Theme::inkSecondary);
    mute_->setToolTip(say(app.mute ? "Unmute" : "Mute"));
    mute_->setAccessibleName(say(app.mute ? "Unmute " : "Mute ") + QString::fromStdString(app.name));
    slider_->setAccessibleName(QString::fromStdString(app.name) + say(" volume"));
    slider_->follow();
    readout_->setText(app.mute ? say("Muted") : QString::fromStdString(Format::db(app.db, false, QLocale()) + " dB"));
    reset_->setShown(changed);
    reset_->setAccessibleName(say("Reset ") + QString::fromStdString(app.name));
}

QString AppRow::readout() const { return readout_->text(); }
// isHidden() tells whether the badge itself was hidden, so the answer is right even while the
// panel is closed; isVisible() would then be false.
bool AppRow::callShown() const { return !call_->isHidden(); }
bool AppRow::waitingShown() const { return !waiting_->isHidden(); }

void AppRow::paintEvent(QPaintEvent*) {}

bool AppsSection::expanded(const Defaults* defaults) {
    if (!defaults) return true;
    return defaults->boolean("appsExpanded").value_or(true);
}

AppsSection::AppsSection(const PanelSource& source, PanelModel& model, Executor& main, QWidget* parent)
    : QWidget(parent), apps_(source.apps), defaults_(source.defaults), model_(model), expanded_(expanded(source.defaults.get())) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 0, 10);
    column->setSpacing(6);
    header_ = new QWidget(this);
    auto* head = new QHBoxLayout(header_);
    head->setContentsMargins(16, 0, 16, 0);
    head->setSpacing(4);
    chevron_ = new GlyphButton(ui::Icon::deeper, 10, 9, header_);
    chevron_->setFocusPolicy(Qt::NoFocus);
    // Clicks on the chevron fall through to the section, whose mousePressEvent does the toggling.
    chevron_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* title = new InkText(say("Apps"), ui::Theme::TextSize::caption, ui::Theme::inkSecondary, QFont::Normal, header_);
    summary_ = new InkText({}, ui::Theme::TextSize::small, ui::Theme::inkSecondary, QFont::Normal, header_);
    // The names' width is ignored, so a long list of apps cannot widen the panel.
    summary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    summary_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    head->addWidget(chevron_);
    head->addWidget(title);
    head->addSpacing(8);
    head->addWidget(summary_, 1);
    column->addWidget(header_);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(say("Apps"));
    scroll_ = new ui::PanelScroll(Qt::Vertical, true, PanelModel::width, true, this);
    rowsBox_ = new QWidget;
    auto* rows = new QVBoxLayout(rowsBox_);
    rows->setContentsMargins(16, 0, 16, 0);
    rows->setSpacing(6);
    scroll_->setContent(rowsBox_);
    column->addWidget(scroll_);
    app::bind(*this, main, [this] { showStoreApps(); });
    // A closed panel opens its list at the top again.
    app::bind(*this, model.onScreen, [this] {
        if (!model_.onScreen.peek()) scroll_->verticalScrollBar()->setValue(0);
    });
    // The first state is set without motion: the chevron is jumped to its angle and layoutList()
    // runs with its default snap.
    turn_.jump(expanded_ ? M_PI / 2 : 0);
    chevron_->setTurn(turn_.value());
    layoutList();
}

// A source that is gone and one without a list yet both count as an empty list, so showApps then
// drops the rows it has no reason to keep.
void AppsSection::showStoreApps() {
    auto apps = apps_.live() ? apps_->appVolumes() : std::nullopt;
    showApps(apps ? apps->apps : std::vector<AppVolume>{});
}

void AppsSection::showApps(const std::vector<AppVolume>& apps) {
    auto* rows = static_cast<QVBoxLayout*>(rowsBox_->layout());
    // Rows are kept by id; new ones are made, gone ones dropped, the order is the daemon's.
    // A row the user is dragging stays where it was until the knob is let go: the daemon
    // drops an app that is not running once its level is back at full volume, and the row
    // must not vanish from under the pointer.
    std::vector<AppRow*> next;
    for (const auto& app : apps) {
        AppRow* made = row(app.id);
        if (!made) {
            made = new AppRow(apps_, rowsBox_);
            // The filter lets the section see the mouse release that ends a drag on this row.
            made->slider().installEventFilter(this);
        }
        made->show(app);
        next.push_back(made);
    }
    // Likewise, while the pointer is over the panel, nothing under it moves: a gone app
    // keeps its row (inert), and a new app's row comes after the rows shown, wherever the
    // daemon lists it. The rows close up and take the daemon's order once the pointer leaves.
    const bool pointed = pointerOver();
    if (pointed && !rows_.empty()) {
        std::vector<AppRow*> placed;
        for (AppRow* old : rows_) {
            const bool listed = std::find(next.begin(), next.end(), old) != next.end();
            // A gone row that is held stays enabled, since a disabled widget gets no mouse events
            // and its drag could not end. The read after the release then finds it no longer held
            // and disables it.
            if (listed)
                old->setEnabled(true);
            else if (!old->held())
                old->setEnabled(false);
            placed.push_back(old);
        }
        for (AppRow* made : next)
            if (std::find(rows_.begin(), rows_.end(), made) == rows_.end()) placed.push_back(made);
        std::vector<AppRow*> listedOrder;
        for (AppRow* r : placed)
            if (std::find(next.begin(), next.end(), r) != next.end()) listedOrder.push_back(r);
        // Gone rows are left out of the comparison. With A, B, C shown and D, A, C reported, the
        // rows become A, B, C, D; the listed ones read A, C, D, which differs from D, A, C, so the
        // flag is set.
        outOfOrder_ = listedOrder != next;
        next = std::move(placed);
    } else {
        outOfOrder_ = false;
        // A held row goes back to its old index, or to the end if the list is now shorter. With B
        // held in A, B, C, a list of A, C gives A, B, C, and a list of C alone gives C, B.
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            AppRow* old = rows_[i];
            if (std::find(next.begin(), next.end(), old) != next.end()) {
                old->setEnabled(true);
                continue;
            }
            if (old->held()) {
                next.insert(next.begin() + static_cast<std::ptrdiff_t>(std::min(i, next.size())), old);
            } else {
                delete old;
            }
        }
    }
    // Until this line `rows_` may still name deleted rows, so nothing before it in this branch may
    // use them beyond comparing pointers.
    rows_ = next;
    // addWidget appends, so all rows are taken out first and put back in their new order.
    for (AppRow* r : rows_) rows->removeWidget(r);
    for (AppRow* r : rows_) rows->addWidget(r);
    QStringList names;
    for (const auto& app : apps) names << QString::fromStdString(app.name);
    summary_->setText(names.join(", "));
    layoutList();
}

// The 6 must match the spacing set on the rows' layout. Three rows of 24 need 72 + 12 = 84; eight
// need 192 + 42 = 234, of which 156 show and the rest scrolls.
void AppsSection::layoutList(const ui::Motion& motion) {
    int tall = 0;
    for (AppRow* r : rows_) tall += r->sizeHint().height();
    if (!rows_.empty()) tall += 6 * (static_cast<int>(rows_.size()) - 1);
    rowsBox_->setFixedHeight(tall);
    const double target = expanded_ ? std::min(tall, maxRowsHeight) : 0;
    summary_->setVisible(!expanded_);
    setAccessibleDescription(say(expanded_ ? "Expanded" : "Collapsed"));
    // A toggle glides the list's height; a change of the rows takes it at once.
    rowsTall_ = tall;
    if (motion.length() > 0)
        listHeight_.animate(target, motion, &ui::FrameSource::of(this), [this] { showListHeight(); });
    else
        listHeight_.jump(target);
    showListHeight();
}

void AppsSection::showListHeight() {
    // A spring may overshoot: the list never grows past its rows nor below nothing.
    const double most = std::min({rowsTall_, maxRowsHeight, listRoom_.value_or(maxRowsHeight)});
    // With 234 of rows and no limit, a spring at 160.4 is held to 156; with a limit of 100 it
    // shows 100. The animation keeps its own value, so a lifted limit takes effect at the next
    // call.
    const int tall = static_cast<int>(std::lround(std::clamp(listHeight_.value(), 0.0, static_cast<double>(most))));
    scroll_->setFixedHeight(tall);
    // Collapsing, the list stays until it has shrunk away.
    scroll_->setVisible(expanded_ || tall > 0);
    updateGeometry();
}

int AppsSection::wholeListHeight() const { return expanded_ ? std::min(rowsTall_, maxRowsHeight) : 0; }

// The maximum height is the one setFixedHeight last set, so it is right even before the layout has
// resized the list.
int AppsSection::shownListHeight() const { return scroll_->isVisibleTo(this) ? scroll_->maximumHeight() : 0; }

// A limit that does not bind is stored as none: with 156 wanted, 200 and 300 are the same, and
// going from one to the other returns false. Collapsed, the list wants 0, so a limit of 0 or more
// is dropped.
bool AppsSection::limitList(std::optional<int> most) {
    if (most && *most >= wholeListHeight()) most.reset();
    if (most == listRoom_) return false;
    listRoom_ = most;
    showListHeight();
    return true;
}

bool AppsSection::eventFilter(QObject* watched, QEvent* event) {
    // Once a knob is let go, or the pointer leaves the panel, a row kept only for the drag
    // or the pointer may go: read the list again after the event has been taken.
    const bool left = watched == window() && (event->type() == QEvent::Leave || event->type() == QEvent::Hide);
    // The filter runs before the slider takes the event, so held() would still be true here, and
    // showApps may delete the row whose slider is being served. The queued call comes after both.
    if (event->type() == QEvent::MouseButtonRelease || (left && keptForPointer()))
        QMetaObject::invokeMethod(this, [this] { showStoreApps(); }, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

// A section not yet placed in a panel is its own window, which counts as not pointed at.
bool AppsSection::pointerOver() const {
    const QWidget* panel = window();
    return panel && panel != this && panel->isVisible() && panel->rect().contains(panel->mapFromGlobal(QCursor::pos()));
}

// Lets a Leave or Hide with nothing to tidy pass without another read of the list.
bool AppsSection::keptForPointer() const {
    return outOfOrder_ || std::any_of(rows_.begin(), rows_.end(), [](const AppRow* r) { return !r->isEnabled(); });
}

void AppsSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The panel's window is this section's only once it is in it.
    if (QWidget* panel = window(); panel != this && panel != watchedWindow_) {
        // If the section moves to another window, the old one must stop reporting to it. The
        // QPointer is null if that window has been destroyed.
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        watchedWindow_ = panel;
        panel->installEventFilter(this);
    }
}

// Finds rows kept after their app has gone as well, so an app that returns gets its old row back,
// and showApps enables it again.
AppRow* AppsSection::row(const std::string& id) const {
    for (AppRow* r : rows_)
        if (r->id() == id) return r;
    return nullptr;
}

QString AppsSection::summary() const { return summary_->text(); }

void AppsSection::toggle() {
    // Flipped first, because layoutList and the choices below read the new state.
    expanded_ = !expanded_;
    if (defaults_) defaults_->set("appsExpanded", expanded_);
    // The settling spring from a click, a snap from the keyboard or under reduced motion.
    const ui::Motion motion = model_.motion();
    layoutList(motion);
    turn_.animate(expanded_ ? M_PI / 2 : 0, motion, &ui::FrameSource::of(this), [this] { chevron_->setTurn(turn_.value()); });
    chevron_->setTurn(turn_.value());
    // The list settles in; the summary fades through once the list has gone.
    QWidget* coming = expanded_ ? static_cast<QWidget*>(scroll_) : static_cast<QWidget*>(summary_);
    const ui::Motion in = motion.length() <= 0 ? motion : expanded_ ? motion : ui::Transition::fadeThrough().in;
    fadeIn_.jump(0);
    // Both start from full opacity, since a toggle in mid-fade would otherwise leave the part that
    // was coming in half faint.
    ui::setOpacity(scroll_, 1);
    ui::setOpacity(summary_, 1);
    fadeIn_.animate(1, in, &ui::FrameSource::of(this), [this, coming] { ui::setOpacity(coming, fadeIn_.value()); });
    ui::setOpacity(coming, fadeIn_.value());
}

void AppsSection::mousePressEvent(QMouseEvent* event) {
    // The whole header band, out to the panel's edges, toggles the list.
    if (event->position().y() <= header_->geometry().bottom() + (expanded_ ? 6 : 10)) {
        toggle();
        return;
    }
    QWidget::mousePressEvent(event);
}

void AppsSection::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        toggle();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace korvel::app
