/*
 * Parses one JSON edit into the matching alternative of `Edit`. `read_edit` picks the branch by
 * "op"; in operations with fields, `only` checks the member names before any value is read, so an
 * unknown member is reported ahead of a missing or bad value.
 */
#include "zov/playback/queue/edit.h"

#include <initializer_list>
#include <string>

#include "base/json.h"

namespace zov::queue {

namespace {

// Names for the unknown-operation error; a new operation needs an entry here as well as a branch
// in `read_edit`.
const std::initializer_list<std::string_view> kOps = {"play_now", "play_next", "add",  "remove", "move",
                                                         "jump",     "next",      "previous", "clear", "undo"};

// Needs an object, as it reads member keys; `read_edit` has checked that by then.
void only(const json::Value& value, std::initializer_list<std::string_view> fields) {
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.key() == "op") continue;
        bool known = false;
        for (auto f : fields) known = known || f == it.key();
        if (!known) json::unknown_field(it.key(), fields);
    }
}

std::vector<Item> items(const json::Value& value) {
    std::vector<Item> out;
    for (const auto& item : read::sequence(json::need(value, "items"), "items")) out.push_back(read_item(item));
    return out;
}

std::uint64_t uid(const json::Value& value, std::string_view key) { return read::u64(json::need(value, key), key); }

}  // namespace

Edit read_edit(const json::Value& value) {
    json::expect_object(value, "internally tagged enum Edit");
    const std::string op = json::to_string(json::need(value, "op"), "op");
    if (op == "play_now") {
        only(value, {"items", "start", "context"});
        PlayNow edit;
        edit.items = items(value);
        // An absent "start" leaves 0. The value is not compared with the number of items here.
        if (const json::Value* start = json::find(value, "start")) edit.start = read::u64(*start, "start");
        edit.context = read_source(json::need(value, "context"));
        return edit;
    }
    if (op == "play_next") {
        only(value, {"items"});
        return PlayNext{items(value)};
    }
    if (op == "add") {
        only(value, {"items"});
        return Add{items(value)};
    }
    if (op == "remove") {
        only(value, {"uid"});
        return Remove{uid(value, "uid")};
    }
    if (op == "move") {
        only(value, {"uid", "after_uid"});
        Move edit{uid(value, "uid"), std::nullopt};
        // Null and absent both mean no `after_uid`, that is, right after the current entry.
        if (const json::Value* after = json::find(value, "after_uid"); after != nullptr && !after->is_null())
            edit.after_uid = read::u64(*after, "after_uid");
        return edit;
    }
    if (op == "jump") {
        only(value, {"uid"});
        return Jump{uid(value, "uid")};
    }
    // The operations without fields do not call `only`, so further members are ignored:
    // {"op":"next","uid":3} reads as `Next`.
    if (op == "next") return Next{};
    if (op == "previous") return Previous{};
    if (op == "clear") return Clear{};
    if (op == "undo") {
        only(value, {"expected_version"});
        return UndoEdit{uid(value, "expected_version")};
    }
    // Must not return, as no edit follows it.
    read::unknown_variant(op, kOps);
}

}  // namespace zov::queue
