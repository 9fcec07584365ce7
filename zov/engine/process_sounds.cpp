#include "zov/engine/process_sounds.h"

#include "eq-macos/engine/device.h"

namespace zov {

now_playing::OutputsAudio process_sounds(std::weak_ptr<korvel::audio::Server> server) {
    return [server = std::move(server)](std::int32_t pid) {
        const std::shared_ptr<korvel::audio::Server> held = server.lock();
        return held && korvel::engine::outputs_audio(*held, pid);
    };
}

}  // namespace zov
