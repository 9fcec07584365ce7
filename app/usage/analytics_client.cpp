/*
 * Delivers usage events: capture filters an event against the catalogue, enqueue adds the common
 * properties and appends it to an in-memory queue, and flush posts the oldest records as one JSON
 * batch. When sending is on, a loop flushes every 30 seconds, and a queue that reaches kSendAt
 * starts an extra flush. Records leave the queue only after a successful reply, and inFlight
 * counts how many at its head belong to the batch on its way. Code that shortens or clears the
 * queue must therefore adjust inFlight too. The queue, the anonymous id and the sharing choice are
 * kept in Defaults.
 */
#include "app/usage/analytics_client.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <set>

#include <QCoreApplication>
#include <QUuid>

#include "app/support/text_pattern.h"
#include "app/system/machine.h"

namespace korvel::app {
namespace {

using namespace std::chrono_literals;

// The event catalogue: each event's name and the properties it may carry.
const std::map<std::string, std::set<std::string>>& catalogue() {
    // A new event has to be entered here as well as built in events, or allowed() drops it without
    // a sign. An empty set means that the event is sent without properties of its own. Phone
    // events are not looked up here.
    static const std::map<std::string, std::set<std::string>> events = {
        {"app_opened", {"first_launch", "open_at_login"}},
        {"engine_connected", {"after_ms"}},
        {"engine_unreachable", {"error_code"}},
        {"audio_error", {"error"}},
        {"eq_state", {"enabled", "flat", "kind", "output_transport", "plugins_on"}},
        {"analytics_changed", {"enabled"}},
        {"panel_closed", {"seconds"}},
        {"eq_toggled", {"enabled"}},
        {"mode_switched", {"kind"}},
        {"preset_selected", {"kind", "builtin", "preset"}},
        {"preset_created", {"kind", "source", "preset", "bands"}},
        {"preset_edited", {"kind", "gestures", "changes", "bands"}},
        {"preset_deleted", {"kind"}},
        {"edit_undone", {"redo"}},
        {"autoeq_searched", {"results", "failed"}},
        {"autoeq_personalised", {"bass", "tilt"}},
        {"import_failed", {"source", "reason", "status"}},
        {"setting_changed", {"setting", "value"}},
        {"volume_keys_used", {"presses"}},
        {"remote_enabled", {"enabled"}},
        {"remote_streaming_enabled", {"enabled"}},
        {"remote_streaming_played", {"kind", "duration_ms", "service"}},
        {"remote_streaming_signed_in", {"service"}},
        {"app_volume_changed", {"change", "db", "muted", "call", "system"}},
        {"tip_shown", {"tip"}},
        {"tip_acted", {"tip"}},
        {"sign_in_started", {"from"}},
        {"error_shown", {"action", "reason", "status"}},
        {"onboarding_step", {"step", "choice"}},
        {"onboarding_finished", {"ended", "sound"}},
        {"panel_opened", {}},
        {"settings_opened", {}},
        {"band_soloed", {}},
        {"autoeq_opened", {}},
        {"remote_pairing_started", {}},
        {"remote_phone_paired", {}},
        {"remote_phone_revoked", {}},
        {"remote_link_copied", {}},
        {"sign_in_completed", {}},
        {"account_created", {}},
        {"signed_out", {}},
    };
    return events;
}

// A phone's relayed value is kept only when it is a flag, a number or a short code.
bool codeLike(const nlohmann::json& value) {
    // "dark_mode" and 3 pass; "Bob's iPhone" fails on its capitals, space and apostrophe. Null,
    // arrays and objects fail too.
    if (value.is_boolean() || value.is_number()) return true;
    if (!value.is_string()) return false;
    static const TextPattern code("[a-z0-9_.-]{1,64}");
    return code.matches(value.get<std::string>());
}

// UTC in whole seconds. The result has 20 characters, so it fits the buffer with its terminator.
std::string isoTime(std::chrono::system_clock::time_point at) {
    std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string lowerUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString(); }

}  // namespace

// Restores the anonymous id and the unsent queue before the loop starts, because the loop may
// flush at once. No stored id means a first launch. The stored queue is taken only if it is an
// array made up entirely of objects; otherwise the client starts with an empty one.
AnalyticsClient::AnalyticsClient(Executor& main, std::optional<std::string> key, std::optional<QUrl> endpoint,
                                 std::shared_ptr<Defaults> defaults, bool sends)
    : main_(main), key_(std::move(key)), endpoint_(std::move(endpoint)), defaults_(std::move(defaults)), sends_(sends) {
    session = {uuidv7(clock()), clock()};
    // Until sendThrough replaces it, the transport throws, which httpPost turns into a failed
    // send, so the records stay queued. The co_return after the throw makes the lambda a
    // coroutine.
    transport = [](HttpRequest) -> Task<HttpExchange> { throw LiveEffects::NotAvailable(); co_return HttpExchange{}; };
    post = [this](std::string body) { return httpPost(std::move(body)); };
    if (auto stored = defaults_->text("analyticsID")) {
        anonymousID = *stored;
    } else {
        anonymousID = lowerUuid();
        firstLaunch = true;
    }
    defaults_->set("analyticsID", anonymousID);
    if (auto stored = defaults_->value("analyticsQueue"); stored && stored->is_array() &&
                                                            std::all_of(stored->begin(), stored->end(),
                                                                        [](const nlohmann::json& r) { return r.is_object(); }))
        queue.assign(stored->begin(), stored->end());
    if (sends_) jobs_.emplace_back(spawn(main_, loop()));
}

AnalyticsClient::~AnalyticsClient() = default;

// Read once per process: the static keeps the first answer, so later changes to the environment
// have no effect. The endpoint below is cached the same way.
std::optional<std::string> AnalyticsClient::keyFromEnvironment() {
    static const std::optional<std::string> key = [] {
        const char* value = std::getenv("KORVEL_POSTHOG_KEY");
        return value ? std::optional<std::string>(value) : std::nullopt;
    }();
    return key;
}

std::optional<QUrl> AnalyticsClient::endpointFromEnvironment() {
    static const std::optional<QUrl> endpoint = []() -> std::optional<QUrl> {
        const char* value = std::getenv("KORVEL_ANALYTICS_URL");
        if (!value || !*value) return std::nullopt;
        QUrl base(QString::fromUtf8(value));
        if (!base.isValid() || base.scheme() != "https" || base.host().isEmpty()) return std::nullopt;
        // The leading slash replaces the whole path of the configured address: a base path of
        // /ingest/v1 becomes /batch/.
        return base.resolved(QUrl("/batch/"));
    }();
    return endpoint;
}

void AnalyticsClient::sendThrough(const LiveEffects& live) {
    transport = [live](HttpRequest request) { return live.send(std::move(request)); };
}

Analytics AnalyticsClient::sink() {
    Analytics analytics;
    feed(analytics);
    return analytics;
}

// The lambdas hold a bare pointer to this client, so it must outlive the sink it feeds. dailyState
// is not set here.
void AnalyticsClient::feed(Analytics& analytics) {
    analytics.capture = [this](const AnalyticsEvent& event) { capture(event); };
    analytics.setEnabled = [this](bool on) { setEnabled(on); };
    analytics.identify = [this](const std::string& user) { identify(user); };
    analytics.reset = [this] { reset(); };
    analytics.setSigningUp = [this](bool on) { signingUp = on; };
}

// With no stored choice, sharing counts as on.
bool AnalyticsClient::enabled() const { return defaults_->boolean("analytics").value_or(true); }

nlohmann::json AnalyticsClient::common() {
    std::string version = QCoreApplication::applicationVersion().toStdString();
    return {{"distinct_id", userID.value_or(anonymousID)},
            {"$session_id", session.id},
            {"$lib", "korvel-linux"},
            {"$app_version", version.empty() ? "dev" : version},
            {"$os", "Linux"},
            {"$os_version", systemVersionNumbers()},
            {"$device_type", "Desktop"},
            {"mac_model", machineModel()},
            {"signed_in", userID.has_value()},
            {"$geoip_disable", true}};
}

// None means that the event must not be sent, while an empty object means it goes out without
// properties of its own. Phone events keep their property names and are filtered by value with
// codeLike; the app's own events are filtered by name and their values pass unchanged.
std::optional<nlohmann::json> AnalyticsClient::allowed(const AnalyticsEvent& event) {
    nlohmann::json kept = nlohmann::json::object();
    if (!event.properties.is_object()) return kept;
    if (event.name.starts_with("phone_")) {
        for (auto it = event.properties.begin(); it != event.properties.end(); ++it)
            if (codeLike(it.value())) kept[it.key()] = it.value();
        return kept;
    }
    auto known = catalogue().find(event.name);
    if (known == catalogue().end()) return std::nullopt;
    for (const auto& name : known->second)
        if (event.properties.contains(name)) kept[name] = event.properties[name];
    return kept;
}

// The sign-up flag is updated before the sharing test, so it stays right while sharing is off and
// a stale one cannot mark a later sign-in as a new account.
void AnalyticsClient::capture(const AnalyticsEvent& event) {
    bool followUp = false;
    if (event.name == "sign_in_started") signingUp = false;
    if (event.name == "sign_in_completed" && signingUp) {
        signingUp = false;
        followUp = true;
    }
    if (!live() || !enabled()) return;
    auto properties = allowed(event);
    if (!properties) return;
    auto at = clock();
    // More than 30 minutes since the last captured event starts a new session: exactly 1800
    // seconds later keeps the id, 1801 replaces it. This must precede the update of session.last,
    // and enqueue must follow, since it reads the id through common().
    if (session.last < at - 1800s) session.id = uuidv7(at);
    session.last = at;
    enqueue(event.name, std::move(*properties));
    if (followUp) enqueue("account_created", nlohmann::json::object());
}

// Does no filtering, so names outside the catalogue such as "$identify" can be queued directly.
// The record is only in memory until the next saveQueue.
void AnalyticsClient::enqueue(const std::string& name, nlohmann::json properties) {
    nlohmann::json merged = std::move(properties);
    // On a key in both, the common property wins.
    const nlohmann::json shared = common();
    for (auto it = shared.begin(); it != shared.end(); ++it) merged[it.key()] = it.value();
    queue.push_back({{"event", name}, {"properties", merged}, {"timestamp", isoTime(clock())}});
    if (queue.size() > kMaxQueue) {
        // The oldest records go first. With 50 in flight and 3 trimmed, inFlight drops to 47, the
        // number of sent records still at the head; min keeps the unsigned count from wrapping
        // below zero.
        std::size_t excess = queue.size() - kMaxQueue;
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(excess));
        // Trimmed records of the batch in flight are no longer at the head: the reply
        // removes only the sent records still there, never unsent ones behind them.
        inFlight -= std::min(inFlight, excess);
    }
    if (sends_ && queue.size() >= kSendAt) {
        // A flush that found one sending ends at once; keep only the jobs still running.
        std::erase_if(jobs_, [](const ScopedJob& job) { return job.job().done(); });
        jobs_.emplace_back(spawn(main_, flush()));
    }
}

// Sends at most one batch at a time; sending stays set across the wait for the reply, during which
// other code may change the queue. The batch is therefore a copy, and the queue is looked at
// afresh afterwards.
Task<void> AnalyticsClient::flush() {
    if (sending) co_return;
    if (!live() || !enabled()) {
        if (!queue.empty()) {
            // With sharing off, the queue shrinks to the note that says so, provided it is the
            // last record. That note is still sent below if the client is live.
            std::vector<nlohmann::json> off;
            if (isOffNote(queue.back())) off.push_back(queue.back());
            if (off.size() != queue.size()) {
                queue = std::move(off);
                saveQueue();
            }
        }
        if (!live() || queue.empty()) co_return;
    }
    if (queue.empty()) co_return;
    std::size_t count = std::min(queue.size(), kBatch);
    std::vector<nlohmann::json> batch(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
    std::optional<bool> reported;
    // Runs from the newest record back, so the last choice in the batch is the one remembered.
    for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
        const auto& record = *it;
        if (record.value("event", "") != "analytics_changed") continue;
        auto properties = record.find("properties");
        if (properties == record.end() || !properties->is_object()) continue;
        auto enabledValue = properties->find("enabled");
        if (enabledValue == properties->end() || !enabledValue->is_boolean()) continue;
        reported = enabledValue->get<bool>();
        // Cleared before sending, because until the reply arrives it is unknown which choice the
        // server holds. If the send fails it stays cleared, and setEnabled then queues a note
        // whichever way the user switches.
        defaults_->set("analyticsReported", nullptr);
        break;
    }
    sending = true;
    inFlight = count;
    nlohmann::json sent = nlohmann::json::array();
    for (auto& record : batch) sent.push_back(locationOff(record));
    // The replace handler substitutes invalid UTF-8; by default dump would throw on it.
    std::string body = nlohmann::json{{"api_key", *key_}, {"batch", sent}}.dump(-1, ' ', false,
                                                                                 nlohmann::json::error_handler_t::replace);
    bool ok = false;
    try {
        // Cancellation must pass on to end the task, so it is caught ahead of the general handler
        // and only the sending state is put back. Any other exception counts as a failed send.
        ok = co_await post(std::move(body));
    } catch (const Cancelled&) {
        sending = false;
        inFlight = 0;
        throw;
    } catch (...) {
        ok = false;
    }
    // reset() and setEnabled() clear the queue and zero inFlight, so a late reply then removes
    // nothing and does not record a choice that has been overtaken. On failure the records stay
    // and go out with a later flush.
    if (ok && inFlight > 0) {
        std::size_t remove = std::min(queue.size(), inFlight);
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(remove));
        if (reported) defaults_->set("analyticsReported", *reported);
    }
    saveQueue();
    sending = false;
    inFlight = 0;
}

// Only status 200 counts as delivered; any other reply or failure gives false, so flush keeps the
// batch. Cancellation is rethrown because the catch-all would turn it into false.
Task<bool> AnalyticsClient::httpPost(std::string body) {
    HttpRequest request{*endpoint_, "POST", {{"Content-Type", "application/json"}}, std::move(body),
                        std::chrono::seconds(60), {}, {}, {}};
    try {
        HttpExchange reply = co_await transport(std::move(request));
        co_return reply.response.isHttp && reply.response.status == 200;
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        co_return false;
    }
}

// Called on each round of the loop, but it passes once per local calendar day. If no state is
// available the day is not marked, so the next round asks again.
void AnalyticsClient::sendDailyState() {
    if (!live() || !enabled()) return;
    std::time_t t = Clock::to_time_t(now());
    std::tm local{};
    ::localtime_r(&t, &local);
    char today[40];
    std::snprintf(today, sizeof today, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    if (defaults_->text("analyticsStateDay") == std::string(today)) return;
    auto event = dailyState();
    if (!event) return;
    defaults_->set("analyticsStateDay", std::string(today));
    capture(*event);
}

// userID is set even when nothing may be sent, so later records carry the right user. It must be
// set before enqueue: common() then puts the new user in "distinct_id" while "$anon_distinct_id"
// names the anonymous id it is linked to.
void AnalyticsClient::identify(const std::string& user) {
    if (userID == user) return;
    userID = user;
    if (!live() || !enabled()) return;
    enqueue("$identify", {{"$anon_distinct_id", anonymousID}});
}

// Unsent records of the old identity are discarded, not sent. The new id is stored at once, so a
// restart does not bring the old one back.
void AnalyticsClient::reset() {
    userID.reset();
    anonymousID = lowerUuid();
    defaults_->set("analyticsID", anonymousID);
    session = {uuidv7(clock()), clock()};
    queue.clear();
    inFlight = 0;
    saveQueue();
}

void AnalyticsClient::setEnabled(bool on) {
    if (on == enabled()) return;
    queue.clear();
    inFlight = 0;
    // capture drops events while sharing is off, so the order differs by direction: switching on
    // stores the choice before the note is captured, switching off stores it after.
    if (on) defaults_->set("analytics", true);
    // A note is skipped if the server already confirmed this choice. Switching off and on again
    // between flushes clears the unsent off note and, with true still confirmed, queues nothing;
    // with no confirmed value the comparison is true and a note is queued.
    if (defaults_->boolean("analyticsReported") != on) capture({"analytics_changed", {{"enabled", on}}});
    if (!on) defaults_->set("analytics", false);
    saveQueue();
}

void AnalyticsClient::saveQueue() { defaults_->set("analyticsQueue", nlohmann::json(queue)); }

Task<void> AnalyticsClient::loop() {
    for (;;) {
        sendDailyState();
        co_await flush();
        // The pause starts after flush has finished, so a slow send delays the next round and does
        // not overlap it.
        co_await sleep(30s);
    }
}

std::string AnalyticsClient::uuidv7(Clock::time_point at) {
    QUuid random = QUuid::createUuid();
    QByteArray bytes = random.toRfc4122();
    auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
    // Writes the low 48 bits of the millisecond time into the first six bytes, highest byte first,
    // so ids of later milliseconds sort after earlier ones.
    for (int i = 0; i < 6; ++i) bytes[i] = static_cast<char>((ms >> (8 * (5 - i))) & 0xFF);
    // Puts version 7 in the high half of byte 6 and keeps the random low half: 0x4A becomes 0x7A.
    // The variant bits in byte 8 remain as createUuid set them.
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x70);
    return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces).toLower().toStdString();
}

bool AnalyticsClient::isOffNote(const nlohmann::json& record) {
    if (!record.is_object() || record.value("event", "") != "analytics_changed") return false;
    auto properties = record.find("properties");
    if (properties == record.end() || !properties->is_object()) return false;
    auto value = properties->find("enabled");
    return value != properties->end() && value->is_boolean() && !value->get<bool>();
}

// Works on its own copy, so the queued record stays as it was. Setting the flag again at sending
// time also covers records restored from the defaults, whatever they contain.
nlohmann::json AnalyticsClient::locationOff(nlohmann::json record) {
    if (!record.is_object()) return record;
    auto properties = record.find("properties");
    if (properties == record.end() || !properties->is_object())
        record["properties"] = {{"$geoip_disable", true}};
    else
        (*properties)["$geoip_disable"] = true;
    return record;
}

}  // namespace korvel::app
