#pragma once
// The notifier that turns the daemon's clipping reports into at most one notice per
// clipping episode and output: when three reports a second or more apart fall within ten
// seconds on the current output while nobody looks at the application. The notice goes
// again after five quiet minutes (counted through suspend), when the output changes for
// two seconds or more, and when the panel or a window opens. Main thread only.

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/store/domains/notifiers.h"

namespace korvel::app {

class LiveClippingNotifier final : public ClippingNotifier {
public:
    explicit LiveClippingNotifier(Inputs inputs);
    ~LiveClippingNotifier() override;

    NotificationGate& gate() override { return gate_; }
    void follow() override;
    void saw(const Clipping& report) override;
    void clear() override;
    void acted() override;
    void forget() override;
    bool showable(const std::string& key) override;
    void woke() override;

    static std::string title(const std::optional<std::string>& name, std::optional<OutputKind> kind);
    static NotificationRequest request(const Output& output);

private:
    enum class Stage { lookingUp, adding };
    struct Post {
        std::int64_t number = 0;
        Stage stage = Stage::lookingUp;
        bool operator==(const Post&) const = default;
    };
    struct State {
        std::vector<double> clips;
        double lastClip = -std::numeric_limits<double>::infinity();
        double lastClipAwake = -std::numeric_limits<double>::infinity();
        bool episode = false;
        bool shown = false;
        std::optional<Post> post;
        bool watching = false;
        std::optional<std::pair<std::int64_t, double>> leaving;
    };
    Inputs in_;
    NotificationGate gate_;
    std::map<std::string, State> states_;
    std::optional<std::string> current_;
    std::int64_t serial_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    bool sustained(const State& state) const;
    void startPost(const std::string& key, std::int64_t n);
    void watchQuiet(const std::string& key);
    void withdraw(const std::string& key);
    void later(double seconds, std::function<void()> check);
};

}  // namespace korvel::app
