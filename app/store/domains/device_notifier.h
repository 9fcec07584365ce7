#pragma once
// The notifier that asks once about each output device the application has not asked
// about: an output whose kind (headphones or speakers) is not set yet, or an external DAC.
// It waits three seconds for the output to settle; the answer "Set Up" leads to the
// headphone picker for known headphones without a correction, otherwise to the Outputs
// settings and, once the device is marked as headphones there, on to the picker. The uids
// asked about live in the user's defaults ("devicesAsked"). Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/runtime/task.h"
#include "app/store/domains/notifiers.h"

namespace korvel::app {

class LiveDeviceNotifier final : public DeviceNotifier {
public:
    explicit LiveDeviceNotifier(Inputs inputs);
    ~LiveDeviceNotifier() override;

    void follow() override;
    void answered(const std::string& action, const std::optional<std::string>& uid) override;
    void record(const std::string& uid) override;

    // The seconds an output must stay before it is asked about.
    static constexpr double settle = 3.0;
    static NotificationRequest request(const Device& device, const std::string& category);

private:
    struct SettingUp {
        std::string uid;
        std::optional<OutputKind> kind;
    };
    Inputs in_;
    std::optional<std::string> current_;
    std::uint64_t serial_ = 0;
    std::optional<SettingUp> settingUp_;
    ScopedJob opening_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    bool asked(const std::string& uid) const;
    bool switchOn() const;
    bool stillCurrent(const std::string& uid) const;
    void settled(const std::string& uid, std::uint64_t n);
    void forget(const std::string& uid);
    void setUp(const std::optional<Device>& device);
    void pick(const Device& device);
    static Task<void> openPicker(std::weak_ptr<bool> alive, LiveDeviceNotifier* self, Device device);
};

}  // namespace korvel::app
