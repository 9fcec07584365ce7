/*
 * Shows one band of a preset and sends the user's changes to it back to the source. show() stores
 * the band's index and a copy of the preset, then pushes values into the cells, title and caption,
 * while the menus and toggles fetch theirs through functions that read shown() or the source.
 * Changes to the band's values go through set() into the source's draft and not into the stored
 * copy, so the owner has to call show() again for the title and caption to follow. Until a show()
 * succeeds there is no band: edits are dropped and shown() falls back to a default one.
 */
#include "app/ui/editor/selected_band_cells.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/store/regions.h"
#include "app/store/tips/tips.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/icons/icon.h"
#include "app/ui/kit/layout/title_row_layout.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/kit/theme/theme.h"
#include "eq-core/preset.h"

namespace korvel::app::ui {

namespace {

// The card under the header and the cells: the ink's faint wash on rounded corners.
class InspectorCard final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()), Theme::Radius::card, Theme::Radius::card);
        p.fillPath(card, Theme::wash.color(Appearances::of(this)));
    }
};

// The band's colour mark: a filled circle 9 points across.
class InspectorMark final : public QWidget {
public:
    explicit InspectorMark(QWidget* parent) : QWidget(parent) { setFixedSize(9, 9); }
    Theme::Swatch swatch = Theme::accentInk;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(swatch.color(Appearances::of(this)));
        p.drawEllipse(QRectF(rect()));
    }
};

// The header's title: one line, whole beside the controls or on a line of its own above
// them; cut with an ellipsis only where even that line is narrower than the text.
class ElidedTitle final : public QLabel {
public:
    using QLabel::QLabel;
    // A QLabel without word wrap asks for its whole text as the minimum width. Zero lets the
    // layout make the title narrower, without which the ellipsis could not come about.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

    // Whether the line is narrower than its text, which then ends in an ellipsis.
    bool elided() const { return fontMetrics().horizontalAdvance(text()) > width(); }

protected:
    // QLabel would cut the text off at the edge, so the shortened text is drawn here, with the
    // label's own palette and role to keep its colour.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width());
        style()->drawItemText(&p, rect(), Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(), shown, foregroundRole());
    }
    bool event(QEvent* event) override {
        // A title cut short says itself whole when the pointer rests on it.
        if (event->type() == QEvent::ToolTip) setToolTip(elided() ? text() : QString());
        return QLabel::event(event);
    }
};

// No index is in range for an empty preset.
bool inRange(const Preset& preset, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < preset.bands.size();
}

// The band shown while there is none: a 0 dB bell at 1 kHz an octave wide, both channels.
Band defaultBand() {
    Band b;
    b.frequency = 1000;
    b.bandwidth = 1;
    return b;
}

// Written as #AARRGGBB so that a swatch's transparency reaches the style sheet; name() without a
// format drops the alpha.
QString colour(const Theme::Swatch& swatch, Appearance appearance) {
    return swatch.color(appearance).name(QColor::HexArgb);
}

}  // namespace

// A stored q wins over the bandwidth: a band with q 2 reads 2 whatever its bandwidth. Code that
// changes the width therefore has to write both.
double BandInspector::qOf(const Band& band) {
    return band.q.value_or(eq::bandwidth_to_q(band.bandwidth));
}

double BandInspector::bandwidthOf(double q) {
    return eq::bounded_bandwidth(q);
}

// Serves both the type menu, which writes this Q with a new type, and the Q cell's reset value in
// show(), so the two agree.
double BandInspector::typeQ(FilterType type) {
    return type == FilterType::peak || type == FilterType::notch ? 1.41 : 0.71;
}

// One list gives the button's text, its steady titles and the menu rows, in this order. A type
// missing from it would leave the button's text empty and no row ticked.
const std::vector<std::pair<FilterType, QString>>& BandInspector::types() {
    // The filter names are the shapes' own and stay untranslated, as in the band list.
    static const std::vector<std::pair<FilterType, QString>> all = {
        {FilterType::peak, "Bell"},          {FilterType::lowShelf, "Low Shelf"}, {FilterType::highShelf, "High Shelf"},
        {FilterType::highPass, "High Pass"}, {FilterType::lowPass, "Low Pass"},   {FilterType::notch, "Notch"}};
    return all;
}

// No list means both channels. The lists are matched exactly, so one that is neither {0} nor {1}
// gets an empty title.
QString BandInspector::channelsTitle(const std::optional<std::vector<std::int64_t>>& channels) {
    if (!channels) return say("L + R");
    if (*channels == std::vector<std::int64_t>{0}) return say("Left");
    if (*channels == std::vector<std::int64_t>{1}) return say("Right");
    return {};
}

// card_ has to exist before buildHeader() and buildCells(), which make their widgets as its
// children, and look() comes last because it styles the title, the caption and the warning icon.
// With rows the cells stand one above the other and the header starts with its roomier sizes.
BandInspector::BandInspector(HeldView<GraphView> source, QWidget* parent, bool rows)
    : QWidget(parent), source_(std::move(source)), rows_(rows) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::Space::section);

    card_ = new InspectorCard(this);
    auto* inCard = new QVBoxLayout(card_);
    inCard->setContentsMargins(12, 12, 12, 12);
    inCard->setSpacing(Theme::Space::section);
    inCard->addLayout(buildHeader());
    inCard->addLayout(buildCells());
    column->addWidget(card_);
    column->addWidget(buildCaption());
    look();
}

TitleRowLayout* BandInspector::buildHeader() {
    // When the title would not fit whole beside the controls, they take a line under it.
    auto* header = header_ = new TitleRowLayout(rows_ ? 7 : 6, static_cast<int>(Theme::Space::tight));
    mark_ = new InspectorMark(card_);
    header->addWidget(mark_);
    title_ = new ElidedTitle(card_);
    title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QFont heading = Theme::font(Theme::TextSize::small, QFont::DemiBold);
    title_->setFont(heading);
    title_->setTextFormat(Qt::PlainText);
    header->addWidget(title_);
    header->endLeading();
    // These starting sizes are the two sets fitHeader() switches between: compact menus with
    // padding 9 and spacing 7, or tight menus with padding 6 and spacing 6. A change to one place
    // needs the same change in the other.
    const auto size = rows_ ? PopUpStyle::Size::compact : PopUpStyle::Size::tight;
    type_ = new PopUpListButton(
        say("Type"),
        [this] {
            const FilterType now = shown().filter();
            for (const auto& [type, name] : types())
                if (type == now) return name;
            return QString();
        },
        [this] { return typeEntries(); }, PopUpListButton::Look::field(size), Theme::Menu::width, card_);
    std::vector<QString> typeNames;
    for (const auto& [type, name] : types()) typeNames.push_back(name);
    type_->setSteadyTitles(typeNames);
    type_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    header->addWidget(type_);
    channels_ = new PopUpListButton(
        say("Channels"), [this] { return channelsTitle(shown().channels); }, [this] { return channelEntries(); },
        PopUpListButton::Look::field(size), Theme::Menu::width, card_);
    channels_->setSteadyTitles({say("L + R"), say("Left"), say("Right")});
    channels_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    header->addWidget(channels_);
    const double padding = rows_ ? 9 : 6;
    // band_ is tested first because two empty optionals are equal: with no band shown and none
    // isolated, the toggle would otherwise read as on.
    isolate_ = new PillToggle(
        Binding<bool>{[this] { return band_ && source_->soloBand() == band_; },
                      [this](const bool&) {
                          // Any flip: the store isolates the band, or ends its isolation.
                          if (band_) source_->toggleSolo(*band_);
                      }},
        Icon::headphones, say("Isolate band"), padding, card_);
    header->addWidget(isolate_);
    // Muting is the band's bypass flag. The edit is not grouped, so it does not join a run of cell
    // steps in the undo history.
    mute_ = new PillToggle(Binding<bool>{[this] { return shown().bypass; },
                                         [this](const bool& on) { set(false, [on](Band& b) { b.bypass = on; }); }},
                           Icon::volume, say("Mute band"), padding, card_);
    header->addWidget(mute_);
    remove_ = new PlainIconButton(Icon::remove, std::nullopt, card_);
    remove_->setAccessibleName(say("Remove Band"));
    remove_->setToolTip(say("Remove band"));
    // Only the source is told; band_ keeps its index until show() is given another band or none.
    remove_->onActivate = [this] {
        if (band_) source_->removeBand(*band_);
    };
    header->addWidget(remove_);
    return header;
}

// Built from shown() at each call, so the tick follows the band's present type, live readout
// included.
std::vector<PopUpEntry> BandInspector::typeEntries() {
    std::vector<PopUpEntry> entries;
    const FilterType now = shown().filter();
    for (const auto& [type, name] : types()) {
        PopUpItem row;
        row.title = name;
        row.ticked = type == now;
        // The type, its Q and the bandwidth of that Q; choosing the same type
        // again resets the width.
        row.action = [this, type = type] {
            set(false, [type](Band& b) {
                b.type = static_cast<std::int64_t>(type);
                // Both widths are written because they are read apart: the Q cell takes q first,
                // while its tip shows the bandwidth. Going from a Bell with q 4 to a Low Shelf
                // leaves q 0.71 and the bandwidth that belongs to it.
                b.q = typeQ(type);
                b.bandwidth = bandwidthOf(typeQ(type));
            });
        };
        entries.push_back(PopUpEntry::item(std::move(row)));
    }
    return entries;
}

std::vector<PopUpEntry> BandInspector::channelEntries() {
    using Channels = std::optional<std::vector<std::int64_t>>;
    const std::vector<std::pair<Channels, QString>> options = {
        {std::nullopt, say("L + R")}, {std::vector<std::int64_t>{0}, say("Left")}, {std::vector<std::int64_t>{1}, say("Right")}};
    std::vector<PopUpEntry> entries;
    const Channels now = shown().channels;
    for (const auto& [value, name] : options) {
        PopUpItem row;
        row.title = name;
        row.ticked = value == now;
        // "L + R" stores no list at all, the one form that channelsTitle() names so.
        row.action = [this, value = value] { set(false, [value](Band& b) { b.channels = value; }); };
        entries.push_back(PopUpEntry::item(std::move(row)));
    }
    return entries;
}

QBoxLayout* BandInspector::buildCells() {
    // The two layout types have no common pointer type of their own, so one side is cast to their
    // base for the conditional to compile.
    QBoxLayout* cellsRow = rows_ ? static_cast<QBoxLayout*>(new QVBoxLayout) : new QHBoxLayout;
    cellsRow->setSpacing(Theme::Space::item);
    // This order fixes the places in cells_: show() addresses frequency as 0, gain as 1 and Q as
    // 2.
    for (BandCellKind kind : {BandCellKind::frequency, BandCellKind::gain, BandCellKind::q}) {
        auto* cell = new BandCell(kind, card_);
        // Gain goes back to 0 dB. The Q cell's reset value depends on the filter type and is set
        // in show(); the frequency cell gets none.
        cell->setReset(kind == BandCellKind::gain ? std::optional(0.0) : std::nullopt);
        // Grouped: the steps of one drag, scroll or typing burst are one undo step.
        cell->set = [this, kind](double value) {
            set(true, [kind, value](Band& b) {
                if (kind == BandCellKind::frequency) b.frequency = value;
                if (kind == BandCellKind::gain) b.gain = value;
                if (kind == BandCellKind::q) {
                    // Limited before both widths are derived from it, so they stay a pair: an
                    // entry of 100 stores q 40 and the bandwidth of 40.
                    const double q = std::clamp(value, 0.1, 40.0);
                    b.q = q;
                    b.bandwidth = bandwidthOf(q);
                }
            });
        };
        // While the frequency cell is held, the source is given the order of that moment to keep,
        // so that a band passing its neighbour does not change its number in mid-drag. Letting go
        // hands over no order.
        if (kind == BandCellKind::frequency)
            cell->held = [this](bool down) {
                source_->holdOrder(down ? std::optional(source_->bandOrder()) : std::nullopt);
            };
        cellsRow->addWidget(cell, 1);
        cells_.push_back(cell);
    }
    return cellsRow;
}

QWidget* BandInspector::buildCaption() {
    // The caption: always two lines high.
    captionBox_ = new QWidget(this);
    auto* captionRow = new QHBoxLayout(captionBox_);
    captionRow->setContentsMargins(0, 0, 0, 0);
    captionRow->setSpacing(static_cast<int>(Theme::Space::tight));
    warningIcon_ = new QLabel(captionBox_);
    warningIcon_->setAlignment(Qt::AlignTop);
    captionRow->addWidget(warningIcon_, 0, Qt::AlignTop);
    caption_ = new QLabel(captionBox_);
    caption_->setWordWrap(true);
    caption_->setTextFormat(Qt::PlainText);
    caption_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const QFont small = Theme::font(Theme::TextSize::caption);
    caption_->setFont(small);
    captionRow->addWidget(caption_, 1);
    // Fixed, so a short, long or empty caption leaves the inspector's height alone: a line spacing
    // of 14 gives 28.
    captionBox_->setFixedHeight(2 * QFontMetrics(small).lineSpacing());
    return captionBox_;
}

// Always yields a band, so the callers need no check of their own: first the source's readout,
// then the copy stored by show(), then the default when there is neither.
Band BandInspector::shown() const {
    // During a drag on the graph the dragged band's live readout, else the preset's band.
    if (band_)
        if (auto band = source_->shownBand(*band_)) return *band;
    if (preset_ && band_ && inRange(*preset_, *band_)) return preset_->bands[static_cast<std::size_t>(*band_)];
    return defaultBand();
}

// The index is checked against the draft of this moment, not the copy from show(), as bands may
// have gone since: index 3 in a draft of three bands is dropped before the source is asked for an
// edit. It is checked again inside, on the very preset that is changed.
void BandInspector::set(bool grouped, const std::function<void(Band&)>& change) {
    if (!band_) return;
    const auto draft = source_->draft();
    if (!draft || !inRange(*draft, *band_)) return;
    source_->edit(grouped, [index = *band_, change](Preset& p) {
        if (!inRange(p, index)) return;
        change(p.bands[static_cast<std::size_t>(index)]);
    });
}

QString BandInspector::title() const { return title_->text(); }

QWidget& BandInspector::titleLine() const { return *title_; }

// The unchecked cast holds because buildHeader() makes title_ as an ElidedTitle; show() relies on
// the same for mark_ and InspectorMark.
bool BandInspector::titleElided() const { return static_cast<const ElidedTitle*>(title_)->elided(); }
QString BandInspector::caption() const { return caption_->text(); }

// Returns false when there is no band to show. Both fields are then cleared, which turns set(),
// isolating and removing into no-ops, while the widgets keep their last texts and values.
bool BandInspector::show(const std::optional<Preset>& preset, std::optional<int> band) {
    if (!preset || !band || !inRange(*preset, *band)) {
        band_.reset();
        preset_.reset();
        return false;
    }
    // Stored before shown() is called, since it looks the band up through these two fields.
    band_ = band;
    preset_ = preset;
    const Band b = shown();
    const FilterType type = b.filter();
    cells_[0]->setValue(b.frequency);
    cells_[1]->setValue(b.gain);
    // Pass and notch filters have no gain to set, so the cell is disabled for them but still shows
    // the stored value.
    cells_[1]->setEnabled(type == FilterType::peak || type == FilterType::lowShelf || type == FilterType::highShelf);
    cells_[2]->setValue(qOf(b));
    // Follows the type at each call: 1.41 for a Bell, 0.71 for a Low Shelf.
    cells_[2]->setReset(typeQ(type));
    cells_[2]->setToolTip(QString::fromStdString(
        AppMessage::filled("About %@ octaves wide", {QLocale().toString(b.bandwidth, 'f', 2).toStdString()}).text));

    // "Band 4 · Low Mids": its place in display order and its region.
    const std::vector<int> order = source_->bandOrder();
    const auto at = std::ranges::find(order, *band);
    // With the order {2, 0, 1}, band 0 is found at place 1 and titled 2. A band missing from the
    // order falls back to its index in the preset, so band 0 would be titled 1.
    const int position = (at != order.end() ? static_cast<int>(at - order.begin()) : *band) + 1;
    const Region& region = Region::containing(b.frequency);
    title_->setText(QString::fromStdString(
        AppMessage::filled("Band %@ \u00B7 %@", {std::to_string(position), localized(region.name)}).text));
    auto* mark = static_cast<InspectorMark*>(mark_);
    const bool one = source_->graphColours() == GraphView::GraphColours::one;
    const HeaderLook header{one ? Theme::accentInk : Theme::bandColor(b.frequency), type, b.channels,
                            source_->soloBand() == band_, b.bypass};
    // The menus and toggles are not handed their new values, so they need a repaint when these
    // change. The look from the last call is compared field by field and only what differs is
    // updated; the first call has nothing to compare with and updates them all.
    const std::optional<HeaderLook> before = std::exchange(headerLook_, header);
    mark->swatch = header.mark;
    if (!before || before->mark != header.mark) mark->update();
    if (!before || before->type != header.type) type_->update();
    if (!before || before->channels != header.channels) channels_->update();

    const bool on = source_->enabled();
    isolate_->setEnabled(on);
    isolate_->setToolTip(on ? say("Isolate: hear only what this band covers") : say("Turn the EQ on to isolate this band."));
    if (!before || before->isolated != header.isolated) isolate_->update();
    mute_->setIcon(b.bypass ? Icon::muted : Icon::volume);
    mute_->setToolTip(b.bypass ? say("Unmute band") : say("Mute band"));
    if (!before || before->muted != header.muted) mute_->update();

    // The warning a band tip gives, else what the region does.
    const auto warning = source_->bandWarning(*band);
    // Kept for look(), which shows or hides the warning icon by it at the end of this method.
    warns_ = warning.has_value();
    if (warning) {
        caption_->setText(QString::fromStdString(warning->first));
        captionBox_->setToolTip(QString::fromStdString(warning->second));
    } else {
        const auto& lines = Tips::regionLines();
        const auto line = lines.find(region.name);
        // A region without a line gives an empty caption.
        caption_->setText(line != lines.end() ? say(line->second) : QString());
        // Takes away the tip a former warning may have left.
        captionBox_->setToolTip({});
    }
    // Has to follow the new title, as its length decides whether the header wraps.
    fitHeader();
    look();
    return true;
}

void BandInspector::fitHeader() {
    if (!rows_) return;
    const QMargins margins = card_->layout()->contentsMargins();
    // The card fills the inspector's width, as the outer column has no margins. With the card's 12
    // on each side, a width of 220 leaves 196.
    const int room = width() - margins.left() - margins.right();
    auto sized = [this](bool tight) {
        const auto size = tight ? PopUpStyle::Size::tight : PopUpStyle::Size::compact;
        type_->setSize(size);
        channels_->setSize(size);
        isolate_->setPadding(tight ? 6 : 9);
        mute_->setPadding(tight ? 6 : 9);
        header_->setSpacing(tight ? 6 : 7);
    };
    // The row layout's own sizes, unless the title is whole beside the controls only with
    // the tight ones; a title too long for either line goes above the roomy controls.
    sized(false);
    // wraps() is asked about the sizes in force, so each question follows its own sized() call. In
    // a room of 196, a title of 90 with roomy controls of 120 wraps; if the tight ones take 100,
    // gaps included, all fits in 190 and they stay.
    if (!header_->wraps(room)) return;
    sized(true);
    if (header_->wraps(room)) sized(false);
}

void BandInspector::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitHeader();
}

void BandInspector::look() {
    const Appearance appearance = Appearances::of(this);
    // Set only when they change: a new style sheet polishes the label again.
    const QString ink = "color: " + colour(Theme::ink, appearance);
    const QString muted = "color: " + colour(Theme::inkSecondary, appearance);
    if (title_->styleSheet() != ink) title_->setStyleSheet(ink);
    if (caption_->styleSheet() != muted) caption_->setStyleSheet(muted);
    // A hidden icon takes no room in the row, so the caption then starts at the left edge.
    warningIcon_->setVisible(warns_);
    if (warns_) {
        // The icon is as high as the caption font's ascent, to sit level with the first line, and
        // is drawn for the screen's pixel ratio to stay sharp.
        const int side = QFontMetrics(caption_->font()).ascent();
        warningIcon_->setPixmap(QPixmap::fromImage(Icons::image(Icon::warning, side, Theme::warning.color(appearance),
                                                                devicePixelRatioF())));
    }
}

// The style sheets hold fixed colours and the icon is a finished picture, so neither would follow
// a new palette by itself; look() makes them again.
void BandInspector::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) look();
}

}  // namespace korvel::app::ui
