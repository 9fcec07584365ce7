#include "app/ui/panel/advice_line.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>

#include "app/client/app_message.h"
#include "app/support/format.h"
#include "app/ui/help/tip_on_screen.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/icons/icon.h"
#include "app/ui/kit/layout/slide_layout.h"
#include "app/ui/kit/motion/motion.h"
#include "app/ui/kit/motion/reveal.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/panel/ink_text.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app {

namespace {

constexpr double glyph = 12;

// The triangle before a row, or the info symbol after the words of one that explains.
class AdviceGlyph final : public QWidget {
public:
    AdviceGlyph(ui::Icon icon, const ui::Theme::Swatch& ink, QWidget* parent) : QWidget(parent), icon_(icon), ink_(ink) {
        setFixedSize(glyph, glyph + 2);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        ui::Icons::paint(p, icon_, QRectF(0, 1, glyph, glyph), ink_.color(ui::Appearances::of(this)));
    }

private:
    ui::Icon icon_;
    ui::Theme::Swatch ink_;
};

}  // namespace

std::vector<Advice> AdviceLine::shown(const PanelSource& source, TipSurface surface) {
    return shown(source.graph, source.review, surface);
}

std::vector<Advice> AdviceLine::shown(const HeldView<GraphView>& graph, const Review& review, const TipSurface& surface) {
    if (!review) return {};
    auto preset = graph->inView();
    const bool graphic = preset && preset->kind == Kind::graphic;
    // Outside the editor only a 10-band preset's band advice shows: for any other preset
    // there is nothing to review (a drag step of a parametric band asks for no review).
    if (!graphic && surface.kind != TipSurface::Kind::editor) return {};
    std::vector<Advice> kept;
    for (Advice& advice : review(surface)) {
        if (!advice.band && surface.kind != TipSurface::Kind::editor) continue;
        if (advice.band && !graphic) continue;
        kept.push_back(std::move(advice));
    }
    return kept;
}

QString AdviceLine::words(const Advice& advice, const std::optional<Preset>& preset) {
    std::string text = advice.message;
    if (advice.band) {
        const int band = *advice.band;
        const double hz = preset && band >= 0 && static_cast<std::size_t>(band) < preset->bands.size()
                              ? preset->bands[static_cast<std::size_t>(band)].frequency
                              : 0;
        text = AppMessage::filled("%@ Hz: %@", {Format::hz(hz, true, QLocale()), advice.message}).text;
    }
    return QString::fromStdString(text);
}

AdviceLine::AdviceLine(const PanelSource& source, TipSurface surface, Executor& main, QWidget* parent)
    : QWidget(parent), graph_(source.graph), review_(source.review), tips_(source.tips), surface_(std::move(surface)) {
    column_ = new ui::SlideLayout(Qt::Vertical, 3, this);
    // The editor keeps one blank line while there is no advice, so what lies below does
    // not jump; assistive technologies pass over it.
    blank_ = new InkText(QStringLiteral(" "), ui::Theme::TextSize::caption, ui::Theme::inkSecondary, QFont::Normal, this);
    blank_->setAccessibleName(QString());
    blank_->setFocusPolicy(Qt::NoFocus);
    column_->insertWidget(-1, blank_);
    blank_->setVisible(surface_.kind == TipSurface::Kind::editor);
    setVisible(surface_.kind == TipSurface::Kind::editor);
    app::bind(*this, main, [this] { update(); });
}

QWidget* AdviceLine::makeRow(const Advice& advice, InkText*& text) {
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(static_cast<int>(ui::Theme::Space::tight));
    line->addWidget(new AdviceGlyph(ui::Icon::warning, advice.warns ? ui::Theme::warning : ui::Theme::inkSecondary, row), 0,
                    Qt::AlignTop);
    text = new InkText(QString(), ui::Theme::TextSize::caption, ui::Theme::inkSecondary, QFont::Normal, row);
    text->setCut(InkText::Cut::wrap);
    if (advice.detail.empty()) {
        line->addWidget(text, 1);
    } else {
        // The words, a space and the info symbol that says there is more in the tooltip.
        line->addWidget(text, 0);
        line->addSpacing(3);
        auto* info = new AdviceGlyph(ui::Icon::explanation, ui::Theme::inkSecondary, row);
        info->setObjectName("korvel.adviceInfo");
        line->addWidget(info, 0, Qt::AlignTop);
        line->addStretch(1);
    }
    row->setToolTip(QString::fromStdString(advice.detail));
    row->hide();
    return row;
}

void AdviceLine::update() {
    std::vector<Advice> now = shown(graph_, review_, surface_);
    if (now.size() > 2) now.resize(2);
    const auto preset = graph_->inView();
    // The line tip is only ever a row of its own without a band.
    const bool tipRow = std::ranges::any_of(now, [](const Advice& a) { return !a.band; });
    const auto lineTip = tipRow && tips_.live() ? tips_->lineTip(surface_) : std::nullopt;
    const bool editor = surface_.kind == TipSurface::Kind::editor;
    const bool reduce = ui::ControlEnvironment::reduceMotion();

    // Off the panel's page when nothing is left to show: the whole line fades out where it
    // was, its rows with it.
    if (now.empty() && !editor) ui::reveal(this, false, ui::Transition::reveal(reduce));
    const bool lineComes = !now.empty() && isHidden();

    // A row is its advice's: kept while the same advice is shown, made for a new one.
    std::vector<Row> rows;
    std::vector<QWidget*> coming;
    for (const Advice& advice : now) {
        auto kept = std::ranges::find(rows_, advice, &Row::advice);
        if (kept != rows_.end()) {
            rows.push_back(*kept);
            rows_.erase(kept);
            continue;
        }
        InkText* text = nullptr;
        QWidget* row = makeRow(advice, text);
        column_->insertWidget(-1, row);
        rows.push_back({advice, row, text});
        coming.push_back(row);
    }
    const bool changed = !rows_.empty() || !coming.empty();
    for (Row& gone : rows_) {
        if (isVisible()) ui::reveal(gone.widget, false, ui::Transition::reveal(reduce));
        column_->removeWidget(gone.widget);
        delete gone.widget;
    }
    rows_ = std::move(rows);
    blank_->setVisible(rows_.empty() && editor);

    for (Row& row : rows_) {
        row.text->setText(words(row.advice, preset));
        // The line tip's row counts it as shown while the row is on screen; a band's row
        // never does.
        if (!row.advice.band && lineTip && lineTip->text == row.advice.message)
            ui::drawsTip(row.text, lineTip, tips_);
    }
    // New rows come revealing, unless the whole line comes with them; then the rows that
    // stay glide to their new places.
    for (QWidget* row : coming) {
        if (lineComes) row->show();
        else ui::reveal(row, true, ui::Transition::reveal(reduce));
    }
    if (changed) {
        std::vector<QWidget*> order;
        for (Row& row : rows_) order.push_back(row.widget);
        const ui::Motion motion = ui::underReduceMotion(ui::Motion::standard, reduce);
        column_->reorder(order, motion);
        column_->glide(motion);
    }
    if (!now.empty() || editor) ui::reveal(this, true, ui::Transition::reveal(reduce));
}

std::vector<std::pair<QString, bool>> AdviceLine::rows() const {
    std::vector<std::pair<QString, bool>> made;
    for (const Row& row : rows_) made.emplace_back(row.text->text(), row.advice.warns);
    return made;
}

std::vector<QWidget*> AdviceLine::rowWidgets() const {
    std::vector<QWidget*> made;
    for (const Row& row : rows_) made.push_back(row.widget);
    return made;
}

}  // namespace korvel::app
