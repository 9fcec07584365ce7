#pragma once
// Leaves an engine-gain readout on a store the way the daemon's answer to a read does: the
// store reads GET /state and the scripted transport answers with a headroom whose preamp
// cuts `cutDb`, under `revision` (none: no revision header).

#include <cstdint>
#include <optional>
#include <string>

#include "app/runtime/virtual_executor.h"
#include "app/store/eq_store.h"
#include "app/store/domains/volume_domain.h"
#include "tests/app/fake_transport.h"

namespace korvel::app::testing {

inline void readEngineGain(EQStore& store, VirtualExecutor& main, FakeTransport& fake, double cutDb,
                           std::optional<std::int64_t> revision) {
    Headers headers;
    if (revision) headers.push_back({"Korvel-Revision", std::to_string(*revision)});
    fake.shared->replies.push_back(FakeTransport::reply(
        200, R"({"headroom":{"preamp_db":)" + std::to_string(-cutDb) + R"(,"trim_db":0}})", std::move(headers)));
    store.volumes.readEngineGain();
    main.runUntilIdle();
}

}  // namespace korvel::app::testing
