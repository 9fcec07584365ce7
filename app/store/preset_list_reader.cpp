#include "app/store/preset_list_reader.h"

#include "app/json/coding.h"

namespace korvel::app {

PresetListChange ReadPresetList::changeFrom(const PresetList& shown) {
    if (base.sameRows(shown)) return change;
    base = shown;
    change = keepRows(base, list);
    return change;
}

void PresetListReader::shown(const PresetList& list) {
    std::lock_guard guard(lock_);
    shown_ = list;  // a copy of pointers: the rows stay shared
}

ReadPresetList PresetListReader::read(const std::string& text) const {
    return compared(json::decode<std::vector<Preset>>(text));
}

ReadPresetList PresetListReader::compared(std::vector<Preset> presets) const {
    ReadPresetList read{PresetList(std::move(presets)), {}, {}};
    {
        std::lock_guard guard(lock_);
        read.base = shown_;
    }
    read.change = keepRows(read.base, read.list);
    return read;
}

}  // namespace korvel::app
