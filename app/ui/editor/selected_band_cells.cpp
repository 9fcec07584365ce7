#include "app/ui/editor/selected_band_cells.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QHBoxLayout>

#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui {

BandInspector::BandInspector(GraphSource source, QWidget* parent) : QWidget(parent), source_(std::move(source)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Theme::Space::item);
    for (BandCellKind kind : {BandCellKind::frequency, BandCellKind::gain, BandCellKind::q}) {
        auto* cell = new BandCell(kind, this);
        cell->setReset(kind == BandCellKind::gain ? std::optional(0.0) : std::nullopt);
        cell->set = [this, kind](double value) {
            if (!band_ || !source_.edit) return;
            source_.edit(false, [index = *band_, kind, value](Preset& p) {
                if (index < 0 || static_cast<std::size_t>(index) >= p.bands.size()) return;
                Band& b = p.bands[static_cast<std::size_t>(index)];
                if (kind == BandCellKind::frequency) b.frequency = value;
                if (kind == BandCellKind::gain) b.gain = value;
                if (kind == BandCellKind::q) {
                    b.q = value;
                    b.bandwidth = std::clamp(2 / std::numbers::ln2 * std::asinh(1 / (2 * value)), 0.05, 5.0);
                }
            });
        };
        if (kind == BandCellKind::frequency)
            cell->held = [this](bool down) {
                if (!source_.holdOrder) return;
                source_.holdOrder(down && source_.bandOrder ? std::optional(source_.bandOrder()) : std::nullopt);
            };
        row->addWidget(cell, 1);
        cells_.push_back(cell);
    }
}

double BandInspector::qOf(const Band& band) {
    return band.q.value_or(1 / (2 * std::sinh(std::numbers::ln2 / 2 * band.bandwidth)));
}

bool BandInspector::show(const std::optional<Preset>& preset, std::optional<int> band) {
    if (!preset || !band || *band < 0 || static_cast<std::size_t>(*band) >= preset->bands.size()) {
        band_.reset();
        return false;
    }
    band_ = band;
    const Band& b = preset->bands[static_cast<std::size_t>(*band)];
    cells_[0]->setValue(b.frequency);
    cells_[1]->setValue(b.gain);
    cells_[1]->setEnabled(b.filter() == FilterType::peak || b.filter() == FilterType::lowShelf ||
                          b.filter() == FilterType::highShelf);
    cells_[2]->setValue(qOf(b));
    return true;
}

}  // namespace korvel::app::ui
