#include "platform/secret/secret_service.h"

#include <libsecret/secret.h>

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace korvel::platform::secret {
namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {"com.korvel.Secret",
                                   SECRET_SCHEMA_NONE,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// One call at a time: the service object is shared, and a failed one is dropped so that
// the next call looks for the service afresh (it may have started since).
std::timed_mutex& callLock() {
    static std::timed_mutex lock;
    return lock;
}

std::atomic<std::int64_t>& longest() {
    static std::atomic<std::int64_t> ms{std::chrono::duration_cast<std::chrono::milliseconds>(kLongestCall).count()};
    return ms;
}

std::string tooLong(std::chrono::milliseconds bound) {
    const auto ms = bound.count();
    return "the Secret Service didn't answer within " +
           (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
}

// Cancels the call's cancellable once `bound` has passed without the call ending.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds bound) : watch_([this, bound] {
        std::unique_lock guard(lock_);
        if (!ended_.wait_for(guard, bound, [this] { return done_; })) {
            passed_ = true;
            g_cancellable_cancel(cancellable_);
        }
    }) {}
    ~Deadline() {
        {
            std::lock_guard guard(lock_);
            done_ = true;
        }
        ended_.notify_all();
        watch_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    GCancellable* cancellable() const { return cancellable_; }
    // Whether the bound passed before the call ended (read once the call has ended).
    bool passed() {
        std::lock_guard guard(lock_);
        return passed_;
    }

private:
    GCancellable* cancellable_ = g_cancellable_new();
    std::mutex lock_;
    std::condition_variable ended_;
    bool done_ = false;    // guarded by lock_
    bool passed_ = false;  // guarded by lock_
    std::thread watch_;
};

struct Attributes {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    // No account: every item of the service.
    Attributes(const std::string& service, const std::string* account) {
        g_hash_table_insert(table, g_strdup("service"), g_strdup(service.c_str()));
        if (account != nullptr) g_hash_table_insert(table, g_strdup("account"), g_strdup(account->c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr int kBusCallMs = 2000;

// Whether the session bus has a Secret Service on it at all: its name owned, or one the
// bus starts on demand. Only a bus without one (or no session bus) is "none"; a bus that
// doesn't answer the question is taken to have one, which refuses.
bool serviceOnBus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    const auto ask = [bus](const char* method, GVariant* arguments, const GVariantType* type) {
        GError* failed = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", method, arguments, type,
                                                      G_DBUS_CALL_FLAGS_NONE, kBusCallMs, nullptr, &failed);
        g_clear_error(&failed);
        return reply;
    };
    bool there = true;
    if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", kSecretsName), G_VARIANT_TYPE("(b)"))) {
        gboolean has = FALSE;
        g_variant_get(owned, "(b)", &has);
        g_variant_unref(owned);
        there = has;
        if (!there) {
            if (GVariant* names = ask("ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"))) {
                GVariantIter* iter = nullptr;
                const gchar* name = nullptr;
                g_variant_get(names, "(as)", &iter);
                while (!there && g_variant_iter_loop(iter, "&s", &name)) there = g_strcmp0(name, kSecretsName) == 0;
                g_variant_iter_free(iter);
                g_variant_unref(names);
            } else {
                there = true;
            }
        }
    }
    g_object_unref(bus);
    return there;
}

// Whether an error means that there is no service to keep anything: no session bus, or
// no Secret Service on it. Every other error (a refusal, an answer of the wrong types, a
// time-out, a collection locked behind a prompt) is the service's, which may still hold
// the item: never taken for "none".
bool meansNoService(const GError*) { return !serviceOnBus(); }

Outcome fromError(GError* error) {
    Outcome outcome{meansNoService(error) ? Status::unavailable : Status::failed, error->message ? error->message : ""};
    g_error_free(error);
    if (outcome.status == Status::unavailable) secret_service_disconnect();
    return outcome;
}

// The service with an open session, or the reason there is none.
SecretService* open(Outcome& outcome, GCancellable* cancellable) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
    if (!service) {
        outcome = error ? fromError(error) : Outcome{Status::unavailable, "no Secret Service"};
        secret_service_disconnect();
        return nullptr;
    }
    return service;
}

// Runs `call` on the service, one call at a time, with the attributes of the service
// and account; the service's own outcome when there is none to call.
// Each call, the wait for the one before it included, ends within the longest call.
template <class Call>
Outcome withService(const std::string& service, const std::string* account, Call call) {
    const std::chrono::milliseconds bound(longest().load());
    std::unique_lock guard(callLock(), std::defer_lock);
    if (!guard.try_lock_for(bound)) return Outcome{Status::failed, tooLong(bound)};
    Deadline deadline(bound);
    Outcome outcome;
    SecretService* secrets = open(outcome, deadline.cancellable());
    if (secrets) {
        Attributes attributes(service, account);
        GError* error = nullptr;
        outcome = call(secrets, attributes.table, deadline.cancellable(), &error);
        g_object_unref(secrets);
        if (error) {
            outcome = fromError(error);
            // Its session may belong to a service that has ended since (another took its
            // name): the next call opens one afresh.
            secret_service_disconnect();
        }
    }
    if (deadline.passed()) {
        // The service object may be half way through a call: the next call starts afresh.
        secret_service_disconnect();
        return Outcome{Status::failed, tooLong(bound)};
    }
    return outcome;
}

}  // namespace

void setLongestCall(std::chrono::milliseconds bound) { longest().store(bound.count()); }

Outcome store(const std::string& service, const std::string& account, const std::string& label, std::string_view data) {
    return withService(service, &account, [&](SecretService* secrets, GHashTable* attributes, GCancellable* cancellable, GError** error) {
        SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/octet-stream");
        gboolean stored = secret_service_store_sync(secrets, schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                    label.c_str(), value, cancellable, error);
        secret_value_unref(value);
        return stored ? Outcome{} : Outcome{Status::failed, "the Secret Service kept nothing"};
    });
}

Outcome lookup(const std::string& service, const std::string& account, std::string& data) {
    return withService(service, &account, [&](SecretService* secrets, GHashTable* attributes, GCancellable* cancellable, GError** error) {
        SecretValue* value = secret_service_lookup_sync(secrets, schema(), attributes, cancellable, error);
        if (!value) return Outcome{Status::notFound, {}};
        gsize size = 0;
        const gchar* bytes = secret_value_get(value, &size);
        data.assign(bytes, size);
        secret_value_unref(value);
        return Outcome{};
    });
}

Outcome clear(const std::string& service, const std::optional<std::string>& account) {
    return withService(service, account ? &*account : nullptr, [&](SecretService* secrets, GHashTable* attributes, GCancellable* cancellable, GError** error) {
        gboolean removed = secret_service_clear_sync(secrets, schema(), attributes, cancellable, error);
        return removed ? Outcome{} : Outcome{Status::notFound, {}};
    });
}

Outcome accounts(const std::string& service, std::vector<std::string>& found) {
    return withService(service, nullptr, [&](SecretService* secrets, GHashTable* attributes, GCancellable* cancellable, GError** error) {
        GList* items = secret_service_search_sync(secrets, schema(), attributes, SECRET_SEARCH_ALL, cancellable, error);
        for (GList* at = items; at; at = at->next) {
            GHashTable* itemAttributes = secret_item_get_attributes(SECRET_ITEM(at->data));
            if (auto* account = static_cast<const char*>(g_hash_table_lookup(itemAttributes, "account")))
                found.emplace_back(account);
            g_hash_table_unref(itemAttributes);
        }
        g_list_free_full(items, g_object_unref);
        return Outcome{};
    });
}

}  // namespace korvel::platform::secret
