#pragma once
// A store service's start for tests of what a write does beside its save: a store file
// that does not read, so that no save of the process writes over it, and a store of
// copies of a built-in preset as the user's own.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zov/store/store.h"

namespace zov::testing {

// Writes a store file at `file` that the store refuses (its selection names no preset).
inline void write_refused_store(const std::filesystem::path& file) {
    Store refused = Store::fresh();
    refused.selected = "none";
    std::ofstream(file) << refused.encode();
    EXPECT_TRUE(Store::load_or_defaults(file).refused.has_value());
}

// The fresh store with `count` copies of "graphic-normal" of the user's, "copy0" on.
inline Store with_copies(int count) {
    Store store = Store::fresh();
    std::vector<NamedPreset> presets = store.presets.copied();
    NamedPreset one = *store.get("graphic-normal");
    one.builtin = false;
    for (int i = 0; i < count; ++i) {
        one.id = "copy" + std::to_string(i);
        presets.push_back(one);
    }
    store.presets = std::move(presets);
    return store;
}

}  // namespace zov::testing
