/*
 * Runs PackageKit requests as blocking D-Bus transactions over one sd-bus connection and turns
 * what comes back into a value or a sentence saying why it failed. owner, updateOf and install
 * differ in the method, filter or flags they pass to transaction, and in how they read its
 * packages. There, signal handlers fill a Run that lives on the stack while the loop pumps the
 * bus, until an exit code arrives or the deadline passes. The connection opened by connect is
 * shared by these calls and closed by the destructor, so one object must not be used from two
 * threads at once.
 */
#include "platform/packages/package_kit.h"

#include "platform/packages/version_order.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <systemd/sd-bus.h>

namespace korvel::platform::packages {

namespace {

// The bus name and the manager's interface are spelled the same but fill different arguments of a
// call: the first picks the process, the second the method's interface.
constexpr const char* kService = "org.freedesktop.PackageKit";
constexpr const char* kManagerPath = "/org/freedesktop/PackageKit";
constexpr const char* kManager = "org.freedesktop.PackageKit";
constexpr const char* kTransaction = "org.freedesktop.PackageKit.Transaction";

// PackageKit's enumerations, as its interface publishes them; a bitfield holds 1 << value.
constexpr std::uint64_t kFilterNone = 1ull << 1;       // PK_FILTER_ENUM_NONE
constexpr std::uint64_t kFilterInstalled = 1ull << 2;  // PK_FILTER_ENUM_INSTALLED
constexpr std::uint64_t kOnlyTrusted = 1ull << 1;      // PK_TRANSACTION_FLAG_ENUM_ONLY_TRUSTED
constexpr std::uint64_t kOnlyDownload = 1ull << 3;     // PK_TRANSACTION_FLAG_ENUM_ONLY_DOWNLOAD
constexpr std::uint32_t kInfoInstalled = 1;            // PK_INFO_ENUM_INSTALLED
constexpr std::uint32_t kExitSuccess = 1;              // PK_EXIT_ENUM_SUCCESS

// Bounds on what a transaction may tell.
constexpr std::size_t kMostPackages = 10000;
// Counted in bytes, and applied to package ids as well as to error texts.
constexpr std::size_t kMostText = 400;

// Makes text from the bus fit for a one-line message: null becomes an empty string, the length is
// capped, and control characters such as newlines and tabs become spaces. The cast keeps bytes of
// 0x80 and above from comparing as negative where char is signed, which would blank them too.
std::string cut(const char* text) {
    std::string out = text ? text : "";
    if (out.size() > kMostText) out.resize(kMostText);
    for (char& ch : out)
        if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
    return out;
}

// Why a call failed, in words: a PackageKit the bus can neither find nor start, or one that
// never answered, is said so; anything else as the bus or the system words it.
std::string failure(const char* what, int r, const sd_bus_error* error) {
    // An sd-bus call can fail with a D-Bus error, or with just a negative errno when nothing came
    // back from the other side. The name is looked at only when one is set, and a timeout can show
    // up either way.
    const bool named = error && sd_bus_error_is_set(error);
    if (named && (sd_bus_error_has_name(error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
                  sd_bus_error_has_name(error, SD_BUS_ERROR_NAME_HAS_NO_OWNER)))
        return "PackageKit isn't running on this system and can't be started";
    if ((named && (sd_bus_error_has_name(error, SD_BUS_ERROR_TIMEOUT) || sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY))) ||
        r == -ETIMEDOUT)
        return "PackageKit didn't answer in time";
    // The error's own sentence is preferred, then its name, then the errno text; sd-bus returns
    // errno values negated, hence the sign change.
    std::string why = named ? cut(error->message ? error->message : error->name) : std::string(std::strerror(r < 0 ? -r : r));
    return std::string("PackageKit's ") + what + ": " + why;
}

// What a transaction's method does, in words.
std::string deed(const char* method) {
    // UpdatePackages falls through to the last line, and so would a new method without a branch of
    // its own here.
    if (std::strcmp(method, "SearchFiles") == 0) return "find korvel's package";
    if (std::strcmp(method, "GetUpdates") == 0) return "look for updates";
    return "install the update";
}

// The `index`th field (from 0) of a package id: "name;version;arch;data".
std::string field(const std::string& id, int index) {
    // For "foo;1.2;amd64;x" and index 1, the loop moves start from 0 to 4, just past the first
    // semicolon, and the next one is at 7, so three characters, "1.2", are returned. An id with
    // too few fields gives an empty string, and the last field runs to the end.
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) {
        start = id.find(';', start);
        if (start == std::string::npos) return "";
        ++start;
    }
    const auto end = id.find(';', start);
    return id.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

std::string PackageId::version() const { return field(id, 1); }
std::string PackageId::arch() const { return field(id, 2); }

// What the signal handlers gather during one transaction. An empty exit means Finished has not
// been heard; an error text alone does not end the wait.
struct PackageKit::Run {
    std::vector<std::pair<std::uint32_t, std::string>> packages;
    std::optional<std::uint32_t> exit;
    std::string error;
};

namespace {

int onPackage(sd_bus_message* m, void* data, sd_bus_error*) {
    auto& packages = *static_cast<std::vector<std::pair<std::uint32_t, std::string>>*>(data);
    std::uint32_t info = 0;
    const char* id = nullptr;
    const char* summary = nullptr;
    // Entries past the limit are dropped and the transaction goes on. The strings read point into
    // the message, so they are copied before the handler returns.
    if (sd_bus_message_read(m, "uss", &info, &id, &summary) >= 0 && packages.size() < kMostPackages)
        packages.emplace_back(info, cut(id));
    // Zero tells sd-bus that the handler did not fail and that other matches may still see the
    // message.
    return 0;
}

int onError(sd_bus_message* m, void* data, sd_bus_error*) {
    std::uint32_t code = 0;
    const char* details = nullptr;
    // A later ErrorCode replaces an earlier one, and a message that cannot be read leaves the text
    // as it was.
    if (sd_bus_message_read(m, "us", &code, &details) >= 0) *static_cast<std::string*>(data) = cut(details);
    return 0;
}

int onFinished(sd_bus_message* m, void* data, sd_bus_error*) {
    std::uint32_t exit = 0, runtime = 0;
    // Setting the exit value is what ends the loop in transaction.
    if (sd_bus_message_read(m, "uu", &exit, &runtime) >= 0) *static_cast<std::optional<std::uint32_t>*>(data) = exit;
    return 0;
}

}  // namespace

std::unique_ptr<PackageKit> PackageKit::connect(const std::optional<std::string>& address, std::string* why) {
    sd_bus* bus = nullptr;
    int r = 0;
    if (address) {
        r = sd_bus_new(&bus);
        if (r >= 0) r = sd_bus_set_address(bus, address->c_str());
        // Address and client mode have to be set before the start. Client mode makes sd-bus
        // register with the bus daemon, without which the connection has no unique name and cannot
        // use the daemon's names and matches.
        if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
        if (r >= 0) r = sd_bus_start(bus);
    } else {
        r = sd_bus_open_system(&bus);
    }
    if (r < 0) {
        if (bus) sd_bus_flush_close_unref(bus);
        if (why) *why = failure("bus", r, nullptr);
        return nullptr;
    }
    return std::unique_ptr<PackageKit>(new PackageKit(bus));
}

PackageKit::~PackageKit() { sd_bus_flush_close_unref(bus_); }

// Asks the bus daemon, not PackageKit, so this does not start the service. `why` is written only
// when none is returned.
std::optional<std::string> PackageKit::nameOwner(std::uint64_t bound_us, std::string& why) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "GetNameOwner");
    if (r >= 0) r = sd_bus_message_append(call, "s", kService);
    if (r >= 0) r = sd_bus_call(bus_, call, bound_us, &error, &reply);
    sd_bus_message_unref(call);
    const char* unique = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply, "s", &unique);
    std::optional<std::string> out;
    if (r >= 0 && unique)
        out = unique;
    else
        why = failure("owner", r, &error);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return out;
}

// One deadline spans the method calls and the wait for signals: with a bound of 60 s, a
// CreateTransaction that takes 5 s leaves 55 s for the rest.
Answer<PackageKit::Run> PackageKit::transaction(const char* method, const char* signature, std::chrono::milliseconds bound,
                                                std::uint64_t number, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const auto left = [&] {
        auto span = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        // Never below 1, because sd_bus_call reads a timeout of 0 as its default, which would give
        // a call begun after the deadline a fresh, long wait.
        return static_cast<std::uint64_t>(std::max<std::int64_t>(span.count(), 1));
    };
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    sd_bus_message* call = nullptr;
    // Asked of the well-known name, so that the bus starts PackageKit when it is not running.
    int r = sd_bus_message_new_method_call(bus_, &call, kService, kManagerPath, kManager, "CreateTransaction");
    if (r >= 0) r = sd_bus_call(bus_, call, left(), &error, &reply);
    sd_bus_message_unref(call);
    const char* path = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply, "o", &path);
    if (r < 0) {
        std::string why = failure("transaction", r, &error);
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        return why;
    }
    // Path and sender point into the reply, so both are copied before it is released.
    const std::string object = path;
    const char* answered = sd_bus_message_get_sender(reply);
    const std::string maker = answered ? answered : "";
    sd_bus_message_unref(reply);
    reply = nullptr;

    // Any program on the bus can send signals on a transaction's path (PackageKit
    // publishes them): only PackageKit's own unique name, the one that made this
    // transaction, is heard, and asked.
    std::string unowned;
    const std::optional<std::string> owner = nameOwner(left(), unowned);
    if (!owner) return unowned;
    const std::string& unique = *owner;
    // If the name was owned by :1.40 when the transaction was made and by :1.52 now, the object
    // belonged to a process that no longer holds the name, and its signals would not come from the
    // owner.
    if (unique != maker) return std::string("PackageKit's transaction: PackageKit restarted while it was made");

    // Its signals are followed before the method is called, so that none is missed.
    Run run;
    sd_bus_slot* slots[3] = {nullptr, nullptr, nullptr};
    // Each match keeps a raw pointer into `run`, so the slots must be released before `run` is
    // returned or goes out of scope.
    r = sd_bus_match_signal(bus_, &slots[0], unique.c_str(), object.c_str(), kTransaction, "Package", onPackage,
                            &run.packages);
    if (r >= 0)
        r = sd_bus_match_signal(bus_, &slots[1], unique.c_str(), object.c_str(), kTransaction, "ErrorCode", onError,
                                &run.error);
    if (r >= 0)
        r = sd_bus_match_signal(bus_, &slots[2], unique.c_str(), object.c_str(), kTransaction, "Finished", onFinished,
                                &run.exit);
    const auto unmatch = [&] {
        // Unreferencing a null slot does nothing, so this also works when only some of the matches
        // were added.
        for (sd_bus_slot* slot : slots) sd_bus_slot_unref(slot);
    };
    if (r >= 0) {
        r = sd_bus_message_new_method_call(bus_, &call, unique.c_str(), object.c_str(), kTransaction, method);
        if (r >= 0) r = sd_bus_message_append(call, "t", number);
        // The first argument is a 64-bit filter or flag set in either signature; "tas" adds an
        // array holding the single string `text`.
        if (r >= 0 && std::strcmp(signature, "tas") == 0) r = sd_bus_message_append(call, "as", 1, text.c_str());
        if (r >= 0) r = sd_bus_call(bus_, call, left(), &error, nullptr);
        sd_bus_message_unref(call);
    }
    if (r < 0) {
        std::string why = failure(method, r, &error);
        sd_bus_error_free(&error);
        unmatch();
        return why;
    }
    while (!run.exit) {
        // A positive result means something was handled and more may be queued, so the queue is
        // emptied before the clock is checked; a Finished already received therefore still counts.
        r = sd_bus_process(bus_, nullptr);
        if (r < 0) break;
        if (r > 0) continue;
        if (std::chrono::steady_clock::now() >= deadline) {
            // Given up: the transaction is asked to end, whatever it answers.
            sd_bus_call_method(bus_, unique.c_str(), object.c_str(), kTransaction, "Cancel", nullptr, nullptr, "");
            unmatch();
            return "PackageKit didn't " + deed(method) + " in time";
        }
        r = sd_bus_wait(bus_, left());
        if (r < 0) break;
    }
    unmatch();
    // Reached without an exit code only when processing or waiting on the bus failed, with r
    // holding that error.
    if (!run.exit) return failure(method, r, nullptr);
    if (*run.exit != kExitSuccess)
        return "PackageKit couldn't " + deed(method) + (run.error.empty() ? "" : ": " + run.error);
    return run;
}

Answer<std::optional<PackageId>> PackageKit::owner(const std::string& path) {
    auto answer = transaction("SearchFiles", "tas", askBound, kFilterInstalled, path);
    if (auto* why = std::get_if<std::string>(&answer)) return *why;
    // The info value is checked again besides the installed filter, and the first match wins. No
    // match gives an empty optional, which callers can tell apart from the string that reports a
    // failure.
    for (const auto& [info, id] : std::get<Run>(answer).packages)
        if (info == kInfoInstalled) return std::optional(PackageId{id});
    return std::optional<PackageId>();
}

Answer<std::optional<PackageId>> PackageKit::updateOf(const PackageId& installed) {
    auto answer = transaction("GetUpdates", "t", askBound, kFilterNone, "");
    if (auto* why = std::get_if<std::string>(&answer)) return *why;
    // The newest version of the same package for the same architecture, and only one
    // newer than the installed one: an older or equal one would be a downgrade.
    std::optional<PackageId> newest;
    for (const auto& [info, id] : std::get<Run>(answer).packages) {
        PackageId candidate{id};
        if (candidate.name() != installed.name() || candidate.arch() != installed.arch()) continue;
        if (compareVersions(candidate.version(), installed.version()) <= 0) continue;
        // With 1.2 installed and 1.1, 1.3 and 1.4 offered, 1.1 is skipped above, 1.3 is taken and
        // 1.4 replaces it. Between equal versions the first one listed stays.
        if (!newest || compareVersions(candidate.version(), newest->version()) > 0) newest = std::move(candidate);
    }
    return newest;
}

std::optional<std::string> PackageKit::install(const PackageId& update, bool downloadOnly) {
    // The flags are bits: 2 for a plain install, 2 | 8 = 10 when only downloading. Both use the
    // longer install bound.
    auto answer = transaction("UpdatePackages", "tas", installBound, kOnlyTrusted | (downloadOnly ? kOnlyDownload : 0),
                              update.id);
    if (auto* why = std::get_if<std::string>(&answer)) return *why;
    return std::nullopt;
}

}  // namespace korvel::platform::packages
