/*
 * Builds the two taste sliders and turns their movement into fits of the correction. Each change
 * goes through `setTaste`, which stores it in `taste_`, redraws the readouts and starts a short
 * wait; `settle` then submits the taste to `fits_`, which runs `send`. The result comes back as
 * `fitted_` and `message_`, shown by `refresh`. The coroutines are static and reach the view only
 * through the shared `Life`, so they may finish after the view is gone.
 */
#include "app/ui/panel/personal_fit.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/support/format.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/icons/severity_label.h"
#include "app/ui/kit/sliders/detent_slider.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/panel/ink_text.h"

namespace korvel::app {

using namespace std::chrono_literals;

namespace {

constexpr auto kRest = 150ms;
constexpr int kBassReadout = 56, kTrebleReadout = 76, kLabelWidth = 44;

// A labelled slider row: the label, the slider, its readout at the trailing edge.
QWidget* sliderRow(const QString& label, ui::DetentSlider* slider, InkText* readout, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(static_cast<int>(ui::Theme::Space::item));
    auto* name = new InkText(label, ui::Theme::TextSize::small, ui::Theme::ink, QFont::Normal, row);
    name->setFixedWidth(kLabelWidth);
    line->addWidget(name);
    slider->setParent(row);
    line->addWidget(slider, 1);
    readout->setParent(row);
    line->addWidget(readout);
    return row;
}

// A taste slider: linear over [lower, upper], pulled to `detents`, back to 0 on a double
// click, its values rounded to 1 / `unitsPerStep`.
ui::DetentSlider::Options tasteRange(double lower, double upper, std::vector<double> detents, double unitsPerStep) {
    ui::DetentSlider::Options options;
    options.lower = lower;
    options.upper = upper;
    options.detents = std::move(detents);
    options.reset = 0;
    // The bass passes 2, giving steps of 1/2 = 0.5 dB; the treble passes 20, giving steps of 1/20
    // = 0.05 dB per octave.
    options.round = ui::Detents::step(unitsPerStep);
    return options;
}

// The fixed width and equal-width digits keep the slider beside it from changing length as the
// value changes, say from 0 to -5.5.
InkText* readout(int width, QWidget* parent) {
    auto* text = new InkText({}, ui::Theme::TextSize::small, ui::Theme::inkSecondary, QFont::Normal, parent);
    text->setMonospacedDigits(true);
    text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    text->setFixedWidth(width);
    return text;
}

}  // namespace

// What the view's tasks hold of it: the view while it lives.
struct PersonalFit::Life {
    // Cleared by the view's destructor. A task must read it again after each `co_await`, since the
    // view may have gone meanwhile.
    PersonalFit* view = nullptr;
};

// `headphone_` and `life_` are declared before `fits_` in the class, so both are ready when the
// sender's lambda copies from them. Keep that order when adding members.
PersonalFit::PersonalFit(Headphone headphone, Fit fit, std::function<void(Taste)> done, Executor& main, QWidget* parent)
    : QWidget(parent),
      headphone_(std::move(headphone)),
      main_(main),
      onDone_(std::move(done)),
      life_(std::make_shared<Life>(Life{this})),
      fits_(main, [life = life_, fit = std::move(fit), path = headphone_.path](Taste taste) {
          // All four go by value into the coroutine's own frame, so a fit under way needs neither
          // this lambda nor the view.
          return send(life, fit, path, taste);
      }) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 0, 4, 0);
    column->setSpacing(static_cast<int>(ui::Theme::Space::edge));

    auto* heading = new InkText(QString::fromStdString(AppMessage::filled("Fit %@ to your taste", {headphone_.name}).text),
                                ui::Theme::TextSize::callout, ui::Theme::ink, QFont::DemiBold, this);
    heading->setCut(InkText::Cut::wrap);
    column->addWidget(heading);
    auto* explanation = new InkText(say("0 is AutoEq's correction. You hear each change as you go."),
                                    ui::Theme::TextSize::caption, ui::Theme::inkSecondary, QFont::Normal, this);
    explanation->setCut(InkText::Cut::wrap);
    column->addWidget(explanation);

    // The slider keeps no taste of its own here: it reads `taste_` and writes through `setTaste`,
    // passing the other half unchanged so that moving the bass leaves the tilt alone.
    bass_ = new ui::DetentSlider({[this] { return taste_.bass; },
                                  [this](const double& db) { setTaste(Taste{db, taste_.tilt}); }},
                                 tasteRange(-6, 12, ui::Detents::gain, 2), this);
    bass_->setAccessibleName(say("Bass"));
    bassValue_ = readout(kBassReadout, this);
    column->addWidget(sliderRow(say("Bass"), bass_, bassValue_, this));

    treble_ = new ui::DetentSlider({[this] { return taste_.tilt; },
                                    [this](const double& slope) { setTaste(Taste{taste_.bass, slope}); }},
                                   tasteRange(-1, 1, ui::Detents::tilt, 20), this);
    treble_->setAccessibleName(say("Treble"));
    trebleValue_ = readout(kTrebleReadout, this);
    QWidget* trebleRow = sliderRow(say("Treble"), treble_, trebleValue_, this);
    trebleRow->setToolTip(say("Tilts the sound from bass to treble: positive is brighter, negative darker"));
    column->addWidget(trebleRow);

    error_ = new ui::SeverityLabel({}, ui::Severity::error, ui::Theme::ink, this);
    error_->setFont(ui::Theme::font(ui::Theme::TextSize::caption));
    column->addWidget(error_);
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    reset_ = new ui::ActionButton(ui::ActionButton::Kind::control, say("Reset"), 34, false, this);
    reset_->onActivate = [this] { setTaste(Taste{}); };
    done_ = new ui::ActionButton(ui::ActionButton::Kind::main, say("Done"), 34, false, this);
    // Hands over the taste as it stands, without waiting for the rest or for a fit.
    done_->onActivate = [this] {
        if (onDone_) onDone_(taste_);
    };
    buttons->addWidget(reset_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    buttons->addWidget(done_, 0, Qt::AlignVCenter);
    column->addLayout(buttons);
    refresh();
    // With the taste at 0 and nothing fitted yet this starts no wait, so merely showing the view
    // sends no fit.
    tasteChanged();
}

// Tasks that still hold `Life` find null from here on and leave the view's members alone.
PersonalFit::~PersonalFit() { life_->view = nullptr; }

void PersonalFit::setTaste(Taste taste) {
    // An equal taste stops here, so it neither restarts the wait nor asks for the same fit again.
    if (taste == taste_) return;
    taste_ = taste;
    // The change may come from Reset or a caller rather than from a slider, so both sliders are
    // told to take up the stored values.
    bass_->follow();
    treble_->follow();
    refresh();
    tasteChanged();
}

QString PersonalFit::shownFailure() const { return error_->isHidden() ? QString() : error_->text(); }
QString PersonalFit::bassReadout() const { return bassValue_->text(); }
QString PersonalFit::trebleReadout() const { return trebleValue_->text(); }

void PersonalFit::refresh() {
    const QLocale locale;
    bassValue_->setText(QString::fromStdString(Format::db(taste_.bass, true, locale)));
    // Two decimals are needed to tell the 0.05 steps apart: 0.05 and 0.10 would blur with one.
    trebleValue_->setText(locale.toString(taste_.tilt, 'f', 2) + " dB/oct");
    error_->setText(QString::fromStdString(message_.value_or(std::string())));
    error_->setVisible(message_.has_value());
    reset_->setEnabled(taste_.bass != 0 || taste_.tilt != 0);
}

void PersonalFit::tasteChanged() {
    // A newer taste restarts the rest; the correction untouched so far needs no fit.
    if (taste_ == Taste{} && !fitted_) {
        // Replacing the job gives up a wait begun for an earlier taste. Once a fit has succeeded
        // this branch is closed, and 0 is sent like any other taste, because the fitted correction
        // has to be brought back.
        waiting_ = ScopedJob();
        return;
    }
    waiting_ = ScopedJob(spawn(main_, settle(life_, taste_)));
}

Task<void> PersonalFit::settle(std::shared_ptr<Life> life, Taste taste) {
    co_await sleep(kRest);
    // The view may have been destroyed during the sleep.
    if (life->view) life->view->fits_.submit(taste);
}

Task<void> PersonalFit::send(std::shared_ptr<Life> life, Fit fit, std::string path, Taste taste) {
    // Kept aside until the view is known to be alive; the handler must not write to the view
    // directly.
    std::optional<std::string> failure;
    try {
        auto fitting = fit(path, taste.bass, taste.tilt);
        co_await std::move(fitting);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    PersonalFit* view = life->view;
    if (!view) co_return;
    if (!failure) {
        // Holds for any success, even when the sliders have moved on: from now on a return to 0
        // needs a fit of its own. For example, bass 3 fitted and then Reset sends 0.
        view->fitted_ = true;
        view->message_.reset();
    } else if (view->taste_ == taste) {
        // A failure for a taste the listener has already left is not theirs to see.
        view->message_ = failure;
    }
    // Also runs when a failure was passed over; `message_` is then unchanged, so an earlier
    // sentence stays up.
    view->refresh();
}

}  // namespace korvel::app
