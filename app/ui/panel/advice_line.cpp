#include "app/ui/panel/advice_line.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/support/format.h"
#include "app/ui/help/tip_on_screen.h"
#include "app/ui/kit/icons/icon.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/panel/ink_text.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app {

namespace {

constexpr double glyph = 12;

// The triangle before a row.
class Triangle final : public QWidget {
public:
    Triangle(bool warns, QWidget* parent) : QWidget(parent), warns_(warns) { setFixedSize(glyph, glyph + 2); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& ink = warns_ ? ui::Theme::warning : ui::Theme::inkSecondary;
        ui::Icons::paint(p, ui::Icon::warning, QRectF(0, 1, glyph, glyph), ink.color(ui::Appearances::of(this)));
    }

private:
    bool warns_;
};

}  // namespace

std::vector<Advice> AdviceLine::shown(const PanelSource& source, TipSurface surface) {
    if (!source.review) return {};
    auto preset = source.presets.draft ? source.presets.draft() : std::nullopt;
    const bool graphic = preset && preset->kind == Kind::graphic;
    std::vector<Advice> kept;
    for (Advice& advice : source.review(surface)) {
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
    : QWidget(parent), source_(source), surface_(std::move(surface)) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(3);
    app::bind(*this, main, [this] {
        std::vector<Advice> now = shown(source_, surface_);
        if (now.size() > 2) now.resize(2);
        auto preset = source_.presets.draft ? source_.presets.draft() : std::nullopt;
        const auto lineTip = source_.tips.lineTip ? source_.tips.lineTip(surface_) : std::nullopt;
        if (now == drawn_ && !now.empty()) {
            for (std::size_t i = 0; i < drawn_.size() && i < shownRows_.size(); ++i)
                if (!drawn_[i].band && lineTip && lineTip->text == drawn_[i].message)
                    ui::drawsTip(shownRows_[i].first, lineTip, source_.tips);
            return;
        }
        while (QLayoutItem* item = column_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        shownRows_.clear();
        drawn_ = now;
        for (const Advice& advice : drawn_) {
            auto* row = new QWidget(this);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(static_cast<int>(ui::Theme::Space::tight));
            line->addWidget(new Triangle(advice.warns, row), 0, Qt::AlignTop);
            auto* text = new InkText(words(advice, preset), ui::Theme::TextSize::caption, ui::Theme::inkSecondary,
                                     QFont::Normal, row);
            shownRows_.emplace_back(text, advice.warns);
            text->setCut(InkText::Cut::wrap);
            line->addWidget(text, 1);
            row->setToolTip(QString::fromStdString(advice.detail));
            column_->addWidget(row);
            // The line tip's row counts it as shown while the row is on screen.
            if (!advice.band && lineTip && lineTip->text == advice.message) ui::drawsTip(text, lineTip, source_.tips);
        }
        // The editor keeps one blank line so what lies below does not jump.
        if (drawn_.empty() && surface_.kind == TipSurface::Kind::editor)
            column_->addWidget(new InkText(QStringLiteral(" "), ui::Theme::TextSize::caption, ui::Theme::inkSecondary,
                                           QFont::Normal, this));
        setVisible(!drawn_.empty() || surface_.kind == TipSurface::Kind::editor);
    });
}

std::vector<std::pair<QString, bool>> AdviceLine::rows() const {
    std::vector<std::pair<QString, bool>> made;
    for (const auto& [text, warns] : shownRows_) made.emplace_back(text->text(), warns);
    return made;
}

}  // namespace korvel::app
