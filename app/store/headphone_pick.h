#pragma once
// The headphone picker's state: a picked correction being installed, the question whether
// the installed preset becomes the output's correction, or nothing under way.

#include <memory>
#include <optional>
#include <string>

#include "app/wire/headphone.h"
#include "app/wire/output_profile.h"
#include "app/wire/preset.h"

namespace korvel::app {

// One pick's install in progress, told apart from another by identity.
struct PickLoad {
    // The output that was current when the user turned the question down during the install.
    std::optional<OutputProfile> decline;
};

struct HeadphoneAsk {
    Headphone headphone;
    Preset preset;       // as the draft holds it
    std::string output;  // the uid the question is about
    bool operator==(const HeadphoneAsk&) const = default;
};

class HeadphonePick {
public:
    enum class Case { loading, asking, idle };

    static HeadphonePick idle() { return {}; }
    static HeadphonePick loading(std::shared_ptr<PickLoad> load) {
        HeadphonePick p;
        p.case_ = Case::loading;
        p.load_ = std::move(load);
        return p;
    }
    static HeadphonePick asking(HeadphoneAsk ask) {
        HeadphonePick p;
        p.case_ = Case::asking;
        p.ask_ = std::move(ask);
        return p;
    }

    Case state() const { return case_; }
    // With `loading`: the pick's load; else none.
    const std::shared_ptr<PickLoad>& load() const { return load_; }
    // With `asking`: the question; else none.
    const std::optional<HeadphoneAsk>& ask() const { return ask_; }
    // Whether this is `loading` with exactly this load.
    bool loads(const void* load) const { return case_ == Case::loading && load_.get() == load; }

private:
    Case case_ = Case::idle;
    std::shared_ptr<PickLoad> load_;
    std::optional<HeadphoneAsk> ask_;
};

}  // namespace korvel::app
