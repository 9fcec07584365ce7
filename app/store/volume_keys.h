#pragma once
// The volume-key handler as the store sees it, and the access it captures the keys
// through; the desktop gives the real one.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/runtime/executor.h"
#include "app/runtime/observed.h"
#include "app/store/volume_steps.h"
#include "app/system/live_types.h"

namespace korvel::app {

class Defaults;
class LiveEffects;

// What the volume keys need to capture key presses: the trust check, the prompt and the
// key tap of the effects table, the link to the settings that grant the right, how often
// the right is looked at again and how long key presses are awaited after a prompt.
struct AccessibilityAccess {
    std::function<bool()> trusted;
    std::function<void()> prompt;
    std::function<void()> openSettings;
    std::function<std::optional<EventTapPort>(void*, EventTapCallback)> tap;
    Executor::Duration poll = std::chrono::seconds(2);
    Executor::Duration pressWait = std::chrono::seconds(300);
    static AccessibilityAccess over(LiveEffects live);
};

// The volume-key handler: given its access, then its defaults, from which it loads its own
// settings. It captures keys only while the output's volume is the application's own.
class VolumeKeys {
public:
    virtual ~VolumeKeys() = default;
    AccessibilityAccess access;
    // Called with each captured press and whether it was a fine step.
    std::function<void(VolumeKey, bool)> onPress;
    void setDefaults(std::shared_ptr<Defaults> defaults);
    const std::shared_ptr<Defaults>& defaults() const { return defaults_; }
    // Capture on for the application's own (software) volume, off otherwise.
    virtual void update(bool software) {
        capturing_ = software;
        changed();
    }
    bool capturing() const { return capturing_; }
    // Whether the desktop lets korvel take the keys (false: they reach only other programs).
    virtual bool trusted() const { return true; }
    // Whether this desktop lets a program take the keys from every window at all (false:
    // they reach korvel only through its own windows, whatever it does).
    virtual bool takeable() const { return true; }
    // Whether the desktop approves the keys itself, in a message of its own, when korvel
    // asks (`follow`); and whether korvel asked that before (kept across launches).
    virtual bool approvable() const { return false; }
    virtual bool asked() const { return false; }
    // Tries again to take the keys while they are wanted and not held: the program that
    // held one may have let it go. Where the desktop approves them, asks it.
    virtual void follow() {}
    // Looks again, asking nothing, at whether the keys are korvel's: the desktop may have
    // given or taken back its approval meanwhile, or the program that held one let it go.
    // Run as korvel comes to the front and as a view that shows the keys' state shows.
    virtual void recheck() {}
    // Told each time capture or the hold of the keys changes; views that show them read it.
    Observed<int> changes{0};

protected:
    virtual void load() {}
    void changed() { changes.set(changes.peek() + 1); }

private:
    std::shared_ptr<Defaults> defaults_;
    bool capturing_ = false;
};

}  // namespace korvel::app
