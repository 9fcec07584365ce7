#include "zov/engine/source_formats.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include "base/json.h"
#include "zov/support/threads.h"

namespace zov {

namespace {

using korvel::audio::Address;
using korvel::audio::ObjectId;
using korvel::audio::Selector;
using korvel::audio::Value;
namespace status = korvel::audio::status;

const Address kFormats{Selector::process_source_format};

// One follower per server: woken by the server's notification thread, read on its own.
struct Follower {
    std::mutex mutex;
    std::condition_variable woken;
    bool changed = true;  // the formats known at the start are read once
    std::map<std::int32_t, now_playing::format::LineFormat> told;  // by pid

    static korvel::audio::Status listener(ObjectId, std::uint32_t, const Address*, void* client) {
        auto* self = static_cast<Follower*>(client);
        {
            std::lock_guard lock(self->mutex);
            self->changed = true;
        }
        self->woken.notify_one();
        return status::ok;
    }

    // The formats known now, by pid.
    static std::map<std::int32_t, now_playing::format::LineFormat> read(korvel::audio::Server& server) {
        std::map<std::int32_t, now_playing::format::LineFormat> out;
        Value listed;
        if (server.get(korvel::audio::system_object, kFormats, listed) != status::ok) return out;
        const auto* processes = std::get_if<std::vector<ObjectId>>(&listed);
        if (!processes) return out;
        for (ObjectId process : *processes) {
            Value pid, format;
            if (server.get(process, Address{Selector::process_pid}, pid) != status::ok ||
                server.get(process, kFormats, format) != status::ok)
                continue;
            const auto* p = std::get_if<std::int32_t>(&pid);
            const auto* f = std::get_if<korvel::audio::StreamFormat>(&format);
            if (!p || !f || !(f->sample_rate >= 1 && f->sample_rate <= 4e9)) continue;
            now_playing::format::LineFormat line;
            line.pid = *p;
            line.sample_rate = static_cast<std::uint32_t>(f->sample_rate);
            if (f->bits_per_channel > 0 && !f->floating) line.bit_depth = f->bits_per_channel;
            out[*p] = line;
        }
        return out;
    }

    void run(const std::weak_ptr<korvel::audio::Server>& server, const now_playing::FormatSink& sink) {
        for (;;) {
            {
                std::unique_lock lock(mutex);
                woken.wait(lock, [&] { return changed; });
                changed = false;
            }
            auto held = server.lock();
            if (!held) return;
            auto now = read(*held);
            held.reset();
            for (const auto& [pid, line] : now)
                if (auto it = told.find(pid); it == told.end() || !(it->second == line)) sink(line);
            told = std::move(now);
        }
    }
};

}  // namespace

now_playing::FollowFormats source_formats(std::weak_ptr<korvel::audio::Server> server) {
    return [server = std::move(server)](now_playing::FormatSink sink) {
        auto held = server.lock();
        if (!held) return false;
        // Lives as long as the process: the server may call it until it ends.
        auto* follower = new Follower();
        if (held->add_listener(korvel::audio::system_object, kFormats, &Follower::listener, follower) != status::ok) {
            delete follower;
            return false;
        }
        threads::spawn_critical("source-formats",
                                [follower, server, sink = std::move(sink)] { follower->run(server, sink); });
        return true;
    };
}

}  // namespace zov
