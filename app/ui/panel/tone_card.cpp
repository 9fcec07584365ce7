/*
 * Lays out the tone settings as a grid of sliders, with fine-tune rows, shelf shape menus, an
 * optional second mids band and a hint. refresh() is the hub: it pulls a fresh ToneSource, reduces
 * what should be visible to a Layout value, and then updates the rows in place, rebuilds the grid,
 * or rebuilds it behind a fade. The second mids link and the shape menus edit through
 * source_.change and then call refresh(). held_ keeps the shelves pinned to Custom, and refresh()
 * decides when they are let go.
 */
#include "app/ui/panel/tone_card.h"

#include <algorithm>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/motion/frame_source.h"
#include "app/ui/kit/motion/opacity.h"
#include "app/ui/kit/controls/segments.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/kit/sliders/detent_slider.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/panel/ink_text.h"
#include "app/ui/panel/sound_card_controls.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app {

namespace {

ToneSettings::Field slopeOf(ToneShelf shelf) {
    return shelf == ToneShelf::bass ? &ToneSettings::bassSlope : &ToneSettings::trebleSlope;
}
ToneSettings::Field qOf(ToneShelf shelf) { return shelf == ToneShelf::bass ? &ToneSettings::bassQ : &ToneSettings::trebleQ; }

const std::vector<double> qDetents{0.5, 0.71, 1.0, 1.41, 2, 4, 8};

bool knows(const ToneSource& source, ToneSettings::Field field) { return source.knows && source.knows(field); }

// The tone grid as it was drawn: the rows that stay at full strength, the rows that go at
// the fading opacity.
class ToneRowsPicture final : public QWidget {
public:
    ToneRowsPicture(QPixmap picture, std::vector<QRect> going, QWidget* parent)
        : QWidget(parent), picture_(std::move(picture)), going_(std::move(going)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void fade(double opacity) {
        opacity_ = opacity;
        update();
    }

protected:
    // Paints the staying area at full strength with the going rows cut out of the clip, then the
    // going rows alone at the current opacity. Without the cut they would still show at full
    // strength underneath.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QRegion staying(QRect(QPoint(0, 0), picture_.deviceIndependentSize().toSize()));
        for (const QRect& row : going_) staying -= row;
        p.setClipRegion(staying);
        p.drawPixmap(0, 0, picture_);
        p.setClipping(false);
        p.setOpacity(opacity_);
        // drawPixmap takes its source rectangle in the pixmap's own pixels and its target in
        // widget units. At a pixel ratio of 2, a row at y = 30 and 20 high is read from y = 60, 40
        // high.
        for (const QRect& row : going_) p.drawPixmap(row, picture_, QRectF(row.topLeft() * picture_.devicePixelRatio(), row.size() * picture_.devicePixelRatio()));
    }

private:
    QPixmap picture_;
    std::vector<QRect> going_;
    double opacity_ = 1;
};

}  // namespace

// The bump shape is offered only when the shelf's Q field is known, and with no `picked` value no
// item is ticked. Each action keeps its own copy of `pick` and the shape, so it can run after this
// function has returned.
std::vector<ui::PopUpEntry> ToneShapeItems::entries(const std::function<bool(ToneSettings::Field)>& knows,
                                                    ToneShelf shelf, std::optional<ShelfShape> picked,
                                                    std::function<void(ShelfShape)> pick) {
    std::vector<ui::PopUpEntry> out;
    for (ShelfShape shape : allShelfShapes) {
        if (shape == ShelfShape::bump && !(knows && knows(qOf(shelf)))) continue;
        ui::PopUpItem item;
        item.title = QString::fromStdString(shapeTitle(shape));
        item.ticked = picked == shape;
        item.action = [pick, shape] {
            if (pick) pick(shape);
        };
        out.push_back(ui::PopUpEntry::item(std::move(item)));
    }
    return out;
}

void ToneCard::addSecond(ToneSettings& tone) { tone.mid2Hz = 3000; }

void ToneCard::removeSecond(ToneSettings& tone) {
    for (ToneSettings::Field field : secondMidsFields) (tone.*field).reset();
}

ToneCard::ToneCard(std::function<ToneSource()> source, ui::Binding<bool> more, bool graph, Executor& main,
                   QWidget* parent)
    : QWidget(parent), make_(std::move(source)), more_(std::move(more)), graph_(graph) {
    setObjectName("tone.card");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(static_cast<int>(ui::Theme::Space::item));
    gridHost_ = new QWidget(this);
    grid_ = new QGridLayout(gridHost_);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(static_cast<int>(ui::Theme::Space::section));
    grid_->setVerticalSpacing(static_cast<int>(ui::Theme::Space::item));
    grid_->setColumnMinimumWidth(0, ToneSliders::labelWidth());
    grid_->setColumnStretch(1, 1);
    column->addWidget(gridHost_);
    hint_ = new InkText(say("Or drag the handles on the graph."), ui::Theme::TextSize::small, ui::Theme::inkSecondary,
                        QFont::Normal, this);
    hint_->setCut(InkText::Cut::wrap);
    column->addWidget(hint_);
    auto* links = new QHBoxLayout;
    links->setContentsMargins(0, 0, 0, 0);
    second_ = new ui::TextLink({}, false, this);
    second_->setObjectName("tone.second-mids");
    second_->setFont(ui::Theme::font(ui::Theme::TextSize::callout));
    second_->onActivate = [this] {
        const ToneSettings tone = source_.tone;
        // Whether to add or remove is worked out from the settings, by the same test refresh()
        // uses for the link's text.
        const bool has = knows(source_, &ToneSettings::mid2) && hasSecondMids(tone);
        if (source_.change) source_.change(has ? &ToneCard::removeSecond : &ToneCard::addSecond);
        refresh();
    };
    fine_ = new MoreOptions(MoreOptions::Kind::fineTune, {more_.get, [this](const bool& open) {
                                                              more_.set(open);
                                                              refresh();
                                                          }},
                            this);
    links->addWidget(second_, 0, Qt::AlignVCenter);
    links->addStretch(1);
    links->addWidget(fine_, 0, Qt::AlignVCenter);
    column->addLayout(links);
    // Bound after all the widgets are made, since refresh() uses the grid, the hint and both
    // links.
    app::bind(*this, main, [this] { refresh(); });
}

// Prefers the value source_.now gives at this moment; without one it falls back to the settings
// taken at the last refresh.
ToneSettings ToneCard::current() const {
    const auto now = source_.now ? source_.now() : std::nullopt;
    return now.value_or(source_.tone);
}

void ToneCard::refresh() {
    source_ = make_ ? make_() : ToneSource{};
    const bool more = more_.get();
    const ToneSettings& tone = source_.tone;
    // The shelves pinned to Custom let go when fine tune closes, when the settings change to
    // anything but this card's last edit, and when a starting point replaced them.
    if (lastMore_ && !more) held_.clear();
    if (lastTone_ && *lastTone_ != tone) {
        // An edit made by this card also changes the tone, so edited() is compared with it: if
        // they match, a shelf just set to Custom stays pinned. No edited value counts as a change
        // from elsewhere.
        const auto edited = source_.edited ? source_.edited() : std::nullopt;
        if (edited != tone) held_.clear();
    }
    if (lastReplaced_ && *lastReplaced_ != source_.replaced) held_.clear();
    // Stored after the three checks above, which compare against the previous refresh. An unset
    // lastTone_ or lastReplaced_ drops no pin.
    lastMore_ = more;
    lastTone_ = tone;
    lastReplaced_ = source_.replaced;

    const bool mids = knows(source_, &ToneSettings::mid);
    const bool second = knows(source_, &ToneSettings::mid2) && hasSecondMids(tone);
    const ToneSettings now = current();
    const bool bassCustom = shapeOf(now, ToneShelf::bass, held_.contains(ToneShelf::bass)) == ShelfShape::custom;
    const bool trebleCustom = shapeOf(now, ToneShelf::treble, held_.contains(ToneShelf::treble)) == ShelfShape::custom;
    // The positions count: fadeThrough() and the test below read `second` at 1 and `more` at 2,
    // and rebuild(), shelf() and fineTuneRows() unpack all eight in this order. The Custom flags
    // are masked with `more`, so a shape change with fine tune closed does not by itself force a
    // rebuild.
    const Layout layout{mids,
                        second,
                        more,
                        source_.hasPivot,
                        knows(source_, &ToneSettings::bassQ),
                        knows(source_, &ToneSettings::trebleQ),
                        more && bassCustom,
                        more && trebleCustom};
    // Fine tune and the second mids band come and go fading through; other rows (the
    // plugin's version, a shelf's shape) simply show. A key press or reduced motion shows
    // the change at once.
    const bool fades = layout_ && layout_ != layout &&
                       (std::get<1>(*layout_) != second || std::get<2>(*layout_) != more) && isVisible() &&
                       !ui::ControlEnvironment::reduceMotion() && !ui::ControlEnvironment::keyPressJustNow();
    // The layout is faded to, jumped to, or already in place. Making the bass shelf Custom changes
    // only position 6, so that one jumps. When the layout is equal the widgets are kept, which
    // matters while a slider is in use, because a rebuild replaces it.
    if (fades) {
        fadeThrough(layout);
    } else if (layout_ != layout) {
        endFade();
        layout_ = layout;
        rebuild();
    } else {
        for (const Shown& shown : rows_) shown.row.refresh();
        for (auto* shape : shapes_)
            if (shape) shape->update();
    }
    const bool on = tone.enabled.value_or(false);
    gridHost_->setEnabled(on);
    // While hintGoing_ is set the hint stays visible although fine tune is closed, so a refresh
    // during the fade does not cut it short; endFade() then settles its visibility.
    hint_->setVisible((more && graph_) || hintGoing_);
    hint_->setEnabled(on);
    second_->setVisible(knows(source_, &ToneSettings::mid2));
    second_->setText(second ? say("Remove second mids band") : say("+ Second mids band"));
    second_->setEnabled(on);
    fine_->refresh();
}

// Names each grid row so that rows can be matched across a rebuild, when the widgets themselves
// are replaced. Several rows share the label "Frequency", so the slider's accessible name is added
// to tell them apart. A row without a slider in column 1 gets "heading", as in "Bass|heading".
// QGridLayout keeps its row count when items are taken out, so an emptied row gives "|heading".
std::vector<QString> ToneCard::lineKeys() const {
    std::vector<QString> out;
    for (int r = 0; r < grid_->rowCount(); ++r) {
        QString key;
        if (QLayoutItem* item = grid_->itemAtPosition(r, 0); item && item->widget()) {
            QWidget* w = item->widget();
            if (auto* text = dynamic_cast<InkText*>(w)) key = text->text();
            else if (auto* inner = w->findChild<InkText*>()) key = inner->text();
        }
        QLayoutItem* item = grid_->itemAtPosition(r, 1);
        auto* slider = item ? dynamic_cast<ui::DetentSlider*>(item->widget()) : nullptr;
        out.push_back(key + '|' + (slider ? slider->accessibleName() : QStringLiteral("heading")));
    }
    return out;
}

// A running fade is settled first so the picture is taken at full strength, and keys, places and
// picture are read before rebuild() removes the rows. Comparing the keys then gives the rows that
// leave and the rows that enter. Going from one mids band to two turns "Mids" into "Low mids", so
// that heading leaves under the old key and enters under the new one.
void ToneCard::fadeThrough(const Layout& layout) {
    endFade();
    // The grid as drawn now, and where each of its lines lies.
    const std::vector<QString> before = lineKeys();
    std::vector<QRect> places;
    for (int r = 0; r < static_cast<int>(before.size()); ++r) {
        const QRect cell = grid_->cellRect(r, 0);
        places.emplace_back(0, cell.top(), gridHost_->width(), cell.height());
    }
    const QPixmap picture = gridHost_->grab();
    const QRect shown = gridHost_->geometry();
    const bool hintBefore = !hint_->isHidden();
    // rebuild() reads layout_, so the new value must be in place first.
    layout_ = layout;
    rebuild();
    const std::vector<QString> after = lineKeys();
    auto has = [](const std::vector<QString>& keys, const QString& key) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    std::vector<QRect> going;
    for (std::size_t r = 0; r < before.size(); ++r)
        if (!has(after, before[r])) going.push_back(places[r]);
    for (int r = 0; r < static_cast<int>(after.size()); ++r) {
        if (has(before, after[static_cast<std::size_t>(r)])) continue;
        for (int c = 0; c < grid_->columnCount(); ++c)
            if (QLayoutItem* item = grid_->itemAtPosition(r, c); item && item->widget()) entering_.emplace_back(item->widget());
    }
    const bool hintAfter = std::get<2>(layout) && graph_;
    // Tells refresh(), which carries on after this returns, to keep the hint showing while it
    // fades out.
    hintGoing_ = hintBefore && !hintAfter;
    if (!hintBefore && hintAfter) entering_.emplace_back(hint_);
    ui::FrameSource& source = ui::FrameSource::of(this);
    const ui::Transition fade = ui::Transition::fadeThrough();
    if (!going.empty() || hintGoing_) {
        // The rows that go fade out where they were, over the grid as it was; the new grid
        // shows once they have gone.
        auto* old = new ToneRowsPicture(picture, std::move(going), this);
        old->setGeometry(QRect(shown.topLeft(), picture.deviceIndependentSize().toSize()));
        old->show();
        old->raise();
        leaving_ = old;
        ui::setOpacity(gridHost_, 0);
        // Keeps the grid's place from shrinking under the picture while the old rows fade;
        // endFade() sets it back to 0.
        gridHost_->setMinimumHeight(shown.height());
        out_.jump(0);
        // out_ runs from 0 to 1 and the old rows are drawn at 1 - gone: at 0.25 they are at 0.75.
        // At 1, endFade(false) takes the picture away and lets the fade-in carry on.
        out_.animate(1, fade.out, &source, [this] {
            const double gone = out_.value();
            if (leaving_) static_cast<ToneRowsPicture*>(leaving_.data())->fade(1 - gone);
            if (hintGoing_) ui::setOpacity(hint_, 1 - gone);
            if (gone >= 1) endFade(false);
        });
    }
    for (const auto& w : entering_)
        if (w) ui::setOpacity(w, 0);
    in_.jump(0);
    in_.animate(1, fade.in, &source, [this] {
        const double shownNow = in_.value();
        for (const auto& w : entering_)
            if (w) ui::setOpacity(w, shownNow);
        if (shownNow >= 1) entering_.clear();
    });
    if (!fading()) endFade();
}

// Puts the card in its settled state, and may be called with no fade on. With `all` false only the
// leaving half is finished and in_ keeps moving.
void ToneCard::endFade(bool all) {
    out_.jump(1);
    if (all) in_.jump(1);
    if (leaving_) {
        leaving_->hide();
        leaving_->deleteLater();
    }
    leaving_ = nullptr;
    ui::setOpacity(gridHost_, 1);
    gridHost_->setMinimumHeight(0);
    if (hintGoing_) {
        hintGoing_ = false;
        ui::setOpacity(hint_, 1);
        // Worked out afresh, since fine tune may have been opened again during the fade.
        hint_->setVisible(more_.get() && graph_);
    }
    // The rows that come go on fading in once the old ones have gone.
    if (!in_.moving()) {
        for (const auto& w : entering_)
            if (w) ui::setOpacity(w, 1);
        entering_.clear();
    }
}

// Empties the grid and fills it again from layout_, which must be set. The row list and shape
// buttons are cleared along with the widgets they point to.
void ToneCard::rebuild() {
    // takeAt() hands over the layout item but not its widget, so the item is deleted here and the
    // widget is handled apart: hidden now, so it is out of view before its deletion comes round.
    while (QLayoutItem* item = grid_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();  // a slider may be inside its own event
        }
        delete item;
    }
    rows_.clear();
    headings_.clear();
    shapes_[0] = shapes_[1] = nullptr;
    line_ = 0;
    const auto [mids, second, more, pivot, bassQ, trebleQ, bassCustom, trebleCustom] = *layout_;
    std::vector<ToneRow> quick;
    // line_ is the next free grid row: quick() returns where its rows ended and the fine-tune rows
    // go on from there.
    line_ = ToneSliders::quick(source_, mids, second, more, *grid_, line_, gridHost_, quick);
    for (ToneRow& row : quick) rows_.push_back({row.slider->accessibleName(), row});
    if (more) fineTuneRows();
    gridHost_->updateGeometry();
}

void ToneCard::addRow(ToneRow row, QString name) { rows_.push_back({std::move(name), row}); }

// Takes one grid row. A trailing widget is moved into a holder with the same top margin as the
// title's box, so that the two line up.
void ToneCard::heading(const QString& title, QWidget* trailing) {
    auto* box = new QWidget(gridHost_);
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(0, static_cast<int>(ui::Theme::Space::tight), 0, 0);
    auto* text = new InkText(title, ui::Theme::TextSize::callout, ui::Theme::ink, QFont::DemiBold, box);
    inner->addWidget(text);
    headings_.push_back(text);
    grid_->addWidget(box, line_, 0, Qt::AlignLeft | Qt::AlignBottom);
    if (trailing) {
        auto* holder = new QWidget(gridHost_);
        auto* h = new QVBoxLayout(holder);
        h->setContentsMargins(0, static_cast<int>(ui::Theme::Space::tight), 0, 0);
        trailing->setParent(holder);
        h->addWidget(trailing, 0, Qt::AlignLeft);
        grid_->addWidget(holder, line_, 1, Qt::AlignLeft | Qt::AlignBottom);
    }
    ++line_;
}

// The log scale gives each octave equal room: halfway between 20 and 500 lies 100, where a linear
// one would have 260. The rounding lambda copies the bounds because it can be called after this
// returns.
void ToneCard::hertz(const QString& title, const QString& name, ToneSettings::Field field, double lower, double upper) {
    ToneSliders::Row spec;
    spec.title = title;
    spec.name = name;
    spec.value = toneValue(source_, field);
    spec.reset = ToneSettings::defaultOf(field);
    spec.lower = lower;
    spec.upper = upper;
    spec.scale = ui::SliderScale::log;
    spec.detents = ui::Detents::frequency;
    spec.round = [lower, upper](double v) { return ToneSliders::roundHz(v, lower, upper); };
    spec.widest = ToneSliders::hzWidest();
    spec.label = [](double v) { return ToneSliders::hz(v); };
    addRow(ToneSliders::row(std::move(spec), *grid_, line_++, gridHost_), name);
}

void ToneCard::shelf(ToneShelf which, const std::string& title, ToneSettings::Field frequency, double lower,
                     double upper) {
    const int at = which == ToneShelf::bass ? 0 : 1;
    // held_ is updated before the edit and the refresh, because refresh() passes it to shapeOf()
    // to decide which rows to show.
    auto pick = [this, which](ShelfShape shape) {
        if (shape == ShelfShape::custom) held_.insert(which);
        else held_.erase(which);
        if (source_.change) source_.change([&](ToneSettings& tone) { applyShape(shape, tone, which); });
        refresh();
    };
    // Reads the settings each time it is called, so the button's text and the ticked menu item
    // follow later edits.
    auto shapeNow = [this, which] { return shapeOf(current(), which, held_.contains(which)); };
    auto* pop = new ui::PopUpListButton(
        say(title + " shape"), [shapeNow] { return QString::fromStdString(shapeTitle(shapeNow())); },
        [this, which, shapeNow, pick] { return ToneShapeItems::entries(source_.knows, which, shapeNow(), pick); },
        ui::PopUpListButton::Look::field(ui::PopUpStyle::Size::regular), ui::Theme::Menu::width, gridHost_);
    pop->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    shapes_[at] = pop;
    heading(say(title), pop);
    hertz(say("Frequency"), say(title + " frequency"), frequency, lower, upper);
    const auto [mids, second, more, pivot, bassQ, trebleQ, bassCustom, trebleCustom] = *layout_;
    if (!(which == ToneShelf::bass ? bassCustom : trebleCustom)) return;
    // Pins the shelf to Custom. Without the pin, a value that shapeOf() reads as another shape
    // would turn the Custom flag off, and the rebuild would take away the slider in use.
    auto hold = [this, which] { held_.insert(which); };
    ToneSliders::Row slope;
    slope.title = say("Slope");
    slope.name = say(title + " slope");
    slope.value = toneValue(source_, slopeOf(which), std::nullopt, qOf(which), hold);
    slope.reset = 6;
    slope.lower = 3;
    slope.upper = 12;
    slope.step = 1;
    slope.round = ui::Detents::step(1);
    slope.widest = {ToneSliders::slope(12)};
    slope.label = [](double v) { return ToneSliders::slope(v); };
    addRow(ToneSliders::row(std::move(slope), *grid_, line_++, gridHost_), say(title + " slope"));
    if (!(which == ToneShelf::bass ? bassQ : trebleQ)) return;
    ToneSliders::Row q;
    q.title = say("Q");
    q.name = say(title + " Q");
    q.value = toneValue(source_, qOf(which), 0.71, std::nullopt, hold);
    q.reset = 0.71;
    q.lower = 0.5;
    q.upper = 1.5;
    q.scale = ui::SliderScale::log;
    q.detents = qDetents;
    q.round = ui::Detents::step(100);
    q.widest = {ToneSliders::q(1.5, true), ToneSliders::q(0, false)};
    auto now = source_.now;
    // The readout depends on whether Q has been set as well as on the number, so the settings are
    // read again for each label. With no current settings it counts as unset.
    q.label = [now, which](double v) {
        const auto tone = now ? now() : std::nullopt;
        return ToneSliders::q(v, tone && (*tone.*qOf(which)).has_value());
    };
    addRow(ToneSliders::row(std::move(q), *grid_, line_++, gridHost_), say(title + " Q"));
}

void ToneCard::bell(const std::string& title, ToneSettings::Field frequency, ToneSettings::Field width) {
    heading(say(title), nullptr);
    hertz(say("Frequency"), say(title + " frequency"), frequency, 150, 6000);
    ToneSliders::Row spec;
    spec.title = say("Width");
    spec.name = say(title + " width");
    spec.value = toneValue(source_, width);
    spec.reset = 1.5;
    spec.lower = 0.5;
    spec.upper = 3;
    spec.detents = ui::Detents::octaves;
    spec.round = ui::Detents::step(10);
    spec.widest = {ToneSliders::width(3)};
    spec.label = [](double v) { return ToneSliders::width(v); };
    addRow(ToneSliders::row(std::move(spec), *grid_, line_++, gridHost_), say(title + " width"));
}

// The order of the calls is the order on screen, as each takes the next free rows.
void ToneCard::fineTuneRows() {
    const auto [mids, second, more, pivot, bassQ, trebleQ, bassCustom, trebleCustom] = *layout_;
    shelf(ToneShelf::bass, "Bass", &ToneSettings::bassHz, 20, 500);
    if (mids) {
        bell(second ? "Low mids" : "Mids", &ToneSettings::midHz, &ToneSettings::midWidth);
        if (second) bell("High mids", &ToneSettings::mid2Hz, &ToneSettings::mid2Width);
    }
    shelf(ToneShelf::treble, "Treble", &ToneSettings::trebleHz, 1000, 16000);
    if (pivot) {
        heading(say("Tilt"), nullptr);
        hertz(say("Turns at"), say("Tilt turns at"), &ToneSettings::pivotHz, 200, 5000);
    }
}

// Goes down column 0 and skips empty rows. A heading's text sits inside a box, so it is found as a
// child and not as the widget itself.
std::vector<QString> ToneCard::labels() const {
    std::vector<QString> out;
    for (int r = 0; r < grid_->rowCount(); ++r) {
        QLayoutItem* item = grid_->itemAtPosition(r, 0);
        if (!item || !item->widget()) continue;
        QWidget* w = item->widget();
        if (auto* text = dynamic_cast<InkText*>(w)) out.push_back(text->text());
        else if (auto* inner = w->findChild<InkText*>()) out.push_back(inner->text());
    }
    return out;
}

// Null when the row is not shown now. A rebuild replaces the sliders, so look one up again instead
// of keeping it.
ui::DetentSlider* ToneCard::slider(const QString& name) const {
    for (const Shown& shown : rows_)
        if (shown.name == name) return shown.row.slider;
    return nullptr;
}

QString ToneCard::readout(const QString& name) const {
    for (const Shown& shown : rows_)
        if (shown.name == name) return shown.row.readout->text();
    return {};
}

// Null while fine tune is closed, as rebuild() clears both entries and shelf() fills them.
ui::PopUpListButton* ToneCard::shape(ToneShelf shelf) const { return shapes_[shelf == ToneShelf::bass ? 0 : 1]; }

// isHidden() tells only whether the hint itself was hidden, so its text is given even if the
// window is not on screen.
QString ToneCard::hint() const { return hint_->isHidden() ? QString() : hint_->text(); }

}  // namespace korvel::app
