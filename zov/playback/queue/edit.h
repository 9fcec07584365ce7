#pragma once
// A queue edit as the application and phones send it: a JSON object whose "op" names
// the operation and whose other members are its fields.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "base/json_fwd.h"
#include "zov/playback/queue/records.h"

namespace zov::queue {

struct PlayNow {
    std::vector<Item> items;
    std::uint64_t start = 0;
    Source context;
};
struct PlayNext {
    std::vector<Item> items;
};
struct Add {
    std::vector<Item> items;
};
struct Remove {
    std::uint64_t uid = 0;
};
struct Move {
    std::uint64_t uid = 0;
    std::optional<std::uint64_t> after_uid;  // none: right after the current entry
};
struct Jump {
    std::uint64_t uid = 0;
};
struct Next {};
struct Previous {};
struct Clear {};
struct UndoEdit {
    std::uint64_t expected_version = 0;
};

using Edit = std::variant<PlayNow, PlayNext, Add, Remove, Move, Jump, Next, Previous, Clear, UndoEdit>;

// Reads an edit; throws korvel::json::Error with the reader's sentence.
Edit read_edit(const json::Value& value);

}  // namespace zov::queue
