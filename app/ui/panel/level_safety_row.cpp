#include "app/ui/panel/level_safety_row.h"

#include <cmath>

#include <QHBoxLayout>
#include <QLocale>

#include "app/client/app_message.h"
#include "app/support/format.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/sliders/detent_slider.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/panel/ink_text.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app {

namespace {

std::optional<Preset> shownPreset(const PanelSource& source) {
    return source.presets.draft ? source.presets.draft() : std::nullopt;
}

// An amount of extra loudness: zero or one decimal, a sign on every non-zero value.
std::string loudness(double db, const QLocale& locale) {
    const double tenth = std::round(db * 10) / 10;
    std::string text = locale.toString(tenth, 'f', tenth == std::round(tenth) ? 0 : 1).toStdString();
    if (tenth > 0) text = locale.positiveSign().toStdString() + text;
    return text + " dB";
}

}  // namespace

QString LevelSafetyRow::limiterHelp(const std::optional<Toggled>& limiter) {
    const std::string base = "Catches peaks before they clip. Skipped while the EQ changes nothing";
    if (!limiter || !limiter->extraLoudnessDb || *limiter->extraLoudnessDb <= 0) return say(base);
    return QString::fromStdString(
        AppMessage::filled(base + ". Extra loudness is on: %@.", {loudness(*limiter->extraLoudnessDb, QLocale())}).text);
}

LevelSafetyRow::LevelSafetyRow(const PanelSource& source, Executor& main, QWidget* parent)
    : QWidget(parent), source_(source) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(gap);
    auto* label = new InkText(say("Preamp"), ui::Theme::TextSize::body, ui::Theme::ink, QFont::Normal, this);
    label->setMinimumWidth(labelWidth);
    row->addWidget(label);

    ui::DetentSlider::Options options;
    options.lower = -24;
    options.upper = 24;
    options.detents = ui::Detents::gain;
    options.reset = 0;
    options.round = ui::Detents::step(10);
    ui::Binding<double> preamp{[this] {
                                   auto preset = shownPreset(source_);
                                   return preset ? preset->global : 0.0;
                               },
                               [this](const double& db) {
                                   if (source_.presets.edit)
                                       source_.presets.edit(true, [db](Preset& p) { p.global = db; });
                               }};
    slider_ = new ui::DetentSlider(preamp, options, this);
    slider_->setAccessibleName(say("Preamp level"));
    slider_->setMinimumWidth(sliderIdeal);
    row->addWidget(slider_, 1);
    value_ = new InkText({}, ui::Theme::TextSize::small, ui::Theme::inkSecondary, QFont::Normal, this);
    value_->setMonospacedDigits(true);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value_->setFixedWidth(valueWidth);
    row->addWidget(value_);
    ui::Binding<bool> automatic{[this] {
                                    auto preset = shownPreset(source_);
                                    return preset && preset->autoPreamp;
                                },
                                [this](const bool& on) {
                                    if (source_.presets.edit)
                                        source_.presets.edit(false, [on](Preset& p) { p.autoPreamp = on; });
                                }};
    auto_ = new ui::PillToggle(automatic, say("Auto"), 9, this);
    auto_->setToolTip(say("Lowers the level by your highest boost."));
    row->addWidget(auto_);
    ui::Binding<bool> limiting{[this] {
                                   auto plugins = source_.plugins ? source_.plugins() : std::nullopt;
                                   return plugins && plugins->limiter && plugins->limiter->enabled.value_or(false);
                               },
                               [this](const bool& on) {
                                   if (source_.sound.setLimiter) source_.sound.setLimiter(on);
                               }};
    limiter_ = new ui::PillToggle(limiting, say("Limiter"), 9, this);
    row->addWidget(limiter_);

    app::bind(*this, main, [this] {
        auto preset = shownPreset(source_);
        const double db = preset ? preset->global : 0.0;
        value_->setText(QString::fromStdString(Format::db(db, true, QLocale())));
        slider_->follow();
        slider_->setEnabled(!(preset && preset->autoPreamp));
        auto_->update();
        auto plugins = source_.plugins ? source_.plugins() : std::nullopt;
        const bool bypassed = source_.pluginEnabled && !source_.pluginEnabled("limiter");
        limiter_->setVisible(!bypassed);
        const bool known = plugins && plugins->limiter;
        limiter_->setEnabled(known);
        limiter_->setToolTip(known ? limiterHelp(plugins->limiter) : QString());
        limiter_->update();
    });
}

QString LevelSafetyRow::value() const { return value_->text(); }

}  // namespace korvel::app
