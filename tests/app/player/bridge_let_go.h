#pragma once
// Ends a test's player bridge while the test's executor is still there: the bridge lets go
// of the daemon's player stream and its last answers settle (they hold the bridge), so
// nothing of it resumes on the executor once the test fixture has destroyed it (the
// executor goes before the daemon, whose end ends the stream).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "app/player/player_bridge.h"
#include "app/runtime/virtual_executor.h"

namespace korvel::app::testing {

inline void letGo(std::shared_ptr<PlayerBridge>& bridge, VirtualExecutor& main) {
    if (!bridge) return;
    bridge->follow(false);
    EXPECT_TRUE(main.runUntil([&] { return bridge.use_count() == 1; }, std::chrono::seconds(10)));
    bridge.reset();
}

}  // namespace korvel::app::testing
