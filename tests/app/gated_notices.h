#pragma once
// A notification gate over a scripted centre, the switches in memory and a clock that
// stands for the boot-time clock, with the panel opened by the test.

#include <memory>

#include <gtest/gtest.h>

#include "app/store/domains/notification_gate.h"
#include "tests/app/manual_clock.h"
#include "tests/app/scripted_centre.h"

namespace korvel::app::testing {

struct GatedNotices : ::testing::Test {
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    std::shared_ptr<ScriptedCentre> centre = std::make_shared<ScriptedCentre>();
    std::shared_ptr<Notifications> service =
        std::make_shared<Notifications>(defaults, [this] { return std::shared_ptr<NotificationCentre>(centre); });
    bool panel = false;
    ManualClock clock;
    NotificationGate gate{[this] { return service; }, [this] { return panel; }, clock};
};

}  // namespace korvel::app::testing
