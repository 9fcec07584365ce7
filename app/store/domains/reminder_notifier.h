#pragma once
// The notifier that reminds the user, once per off period, that the equaliser has been
// off for a day while music plays. The start of the period lives in the user's defaults
// ("eqOffSince", seconds since 1970) so that a restart keeps counting from it; a check is
// scheduled for the end of the day on the gate's continuous clock, and a day that ends
// while nothing plays is reminded of at the next check that finds music playing. Main
// thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/store/domains/notifiers.h"

namespace korvel::app {

class LiveReminderNotifier final : public ReminderNotifier {
public:
    explicit LiveReminderNotifier(Inputs inputs);
    ~LiveReminderNotifier() override;

    void followEnabled() override;
    void switched(bool on) override;
    void check() override;
    void answered(const std::string& action, const std::optional<std::string>& offSince) override;

    // Since when the equaliser is off; none when the key is missing or not a number.
    std::optional<double> offSince() const;
    // Seconds since 1970 as the notice carries them: the shortest decimal that reads back
    // as the same number, always with a fractional part ("1766000000.0").
    static std::string periodText(double seconds);
    static NotificationRequest request(double offSince);

private:
    Inputs in_;
    std::uint64_t serial_ = 0;
    std::optional<double> due_;
    ContinuousClock::Cancel cancelDue_;  // the timer of `due_`
    bool asking_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    double now() const;
    bool reminded() const;
    bool switchOn() const;
    void schedule(double at);
    void unschedule();
    void withdraw();
};

}  // namespace korvel::app
