/*
 * Builds tap descriptions, each stamped with a fresh UUID, and computes the byte size a property
 * value is reported to have.
 */
#include "platform/audio/types.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <cctype>
#include <mutex>

namespace korvel::audio {

std::string new_uuid() {
    // The generator is shared by all threads and isn't safe for concurrent use, so the lock covers
    // each draw; the uppercasing works on a local string and needs none.
    static std::mutex mutex;
    static boost::uuids::random_generator generate;
    std::string text;
    {
        std::lock_guard lock(mutex);
        text = boost::uuids::to_string(generate());
    }
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TapDescription TapDescription::stereo_global_excluding(std::vector<ObjectId> excluded) {
    TapDescription d;
    // This flag turns the meaning of `processes` round: here the list names who is left out, in
    // `stereo_mixdown` who is mixed in.
    d.global_excluding = true;
    d.processes = std::move(excluded);
    d.uuid = new_uuid();
    return d;
}

TapDescription TapDescription::stereo_mixdown(std::vector<ObjectId> processes) {
    TapDescription d;
    d.processes = std::move(processes);
    d.uuid = new_uuid();
    return d;
}

std::size_t byte_size(const Value& value) {
    // Sizes are fixed numbers, not `sizeof` of the C++ types: a string counts 8 whatever its
    // length. Lists grow with their elements, so a `BufferLayout` with two entries in `channels`
    // is 8 + 16 * 2 = 40, and an empty id list is 0, the same as no value.
    struct Size {
        std::size_t operator()(std::monostate) const { return 0; }
        std::size_t operator()(std::uint32_t) const { return 4; }
        std::size_t operator()(std::int32_t) const { return 4; }
        std::size_t operator()(float) const { return 4; }
        std::size_t operator()(double) const { return 8; }
        std::size_t operator()(const std::string&) const { return 8; }
        std::size_t operator()(const std::vector<ObjectId>& v) const { return 4 * v.size(); }
        std::size_t operator()(const std::vector<Range>& v) const { return 16 * v.size(); }
        std::size_t operator()(const Range&) const { return 16; }
        std::size_t operator()(const StreamFormat&) const { return 40; }
        std::size_t operator()(const BufferLayout& v) const { return 8 + 16 * v.channels.size(); }
        std::size_t operator()(const StreamUsage& v) const { return 12 + 4 * v.enabled.size(); }
        std::size_t operator()(const TapDescriptionRef&) const { return 8; }
    };
    return std::visit(Size{}, value);
}

}  // namespace korvel::audio
