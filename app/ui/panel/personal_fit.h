#pragma once
// `PersonalFit`: the headphone correction page's view for tilting an installed correction
// to taste: more or less bass and a brighter or darker treble, both 0 for the correction
// as measured. 150 ms after the sliders come to rest the newest taste is fitted; one fit
// is in flight at a time (the daemon's download slots are few), and a taste that came
// meanwhile goes out when it returns. A failed fit shows its sentence under the sliders
// until one succeeds. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "app/client/latest_sender.h"
#include "app/runtime/task.h"
#include "app/wire/headphone.h"

namespace korvel::app {

class InkText;

namespace ui {
class ActionButton;
class DetentSlider;
class SeverityLabel;
}  // namespace ui

// The listener's adjustment of a correction: bass in dB, treble tilt in dB per octave.
struct Taste {
    double bass = 0;
    double tilt = 0;
    bool operator==(const Taste&) const = default;
};

class PersonalFit final : public QWidget {
public:
    // Fits the model's correction to a bass and tilt; throws when that fails.
    using Fit = std::function<Task<void>(std::string path, double bass, double tilt)>;

    PersonalFit(Headphone headphone, Fit fit, std::function<void(Taste)> done, Executor& main, QWidget* parent = nullptr);
    ~PersonalFit() override;

    const Headphone& headphone() const { return headphone_; }
    Taste taste() const { return taste_; }
    // Sets the taste as the sliders do.
    void setTaste(Taste taste);
    bool fitted() const { return fitted_; }
    // Whether a fit is out or waits for the one out to return.
    bool sending() const { return fits_.sending(); }
    // Whether a taste waits for the sliders to rest before it is fitted.
    bool resting() const { return waiting_.job().valid() && !waiting_.job().done(); }
    // The last fit's failure, none after a success.
    const std::optional<std::string>& message() const { return message_; }

    // The failure's sentence under the sliders while it shows; empty otherwise.
    QString shownFailure() const;
    ui::DetentSlider& bassSlider() const { return *bass_; }
    ui::DetentSlider& trebleSlider() const { return *treble_; }
    QString bassReadout() const;
    QString trebleReadout() const;
    ui::ActionButton& resetButton() const { return *reset_; }
    ui::ActionButton& doneButton() const { return *done_; }

private:
    struct Life;
    static Task<void> settle(std::shared_ptr<Life> life, Taste taste);
    static Task<void> send(std::shared_ptr<Life> life, Fit fit, std::string path, Taste taste);
    void tasteChanged();
    void refresh();

    Headphone headphone_;
    Executor& main_;
    std::function<void(Taste)> onDone_;
    Taste taste_;
    bool fitted_ = false;
    std::optional<std::string> message_;
    std::shared_ptr<Life> life_;
    ScopedJob waiting_;
    LatestSender<Taste> fits_;
    ui::DetentSlider* bass_;
    ui::DetentSlider* treble_;
    InkText* bassValue_;
    InkText* trebleValue_;
    ui::SeverityLabel* error_;
    ui::ActionButton* reset_;
    ui::ActionButton* done_;
};

}  // namespace korvel::app
