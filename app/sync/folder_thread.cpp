/*
 * Turns calls of the record folder into awaitables whose work runs on one dedicated thread. Each
 * FolderCalls method packs its arguments into a closure and passes it to `inFolder`, which posts
 * it to `folderThread()` and settles the completion with what the closure returns or throws. A
 * refusal by the folder is an ordinary value in the answer, so a caller has to look at the answer
 * as well as expect an exception.
 */
#include "app/sync/folder_thread.h"

#include <exception>
#include <functional>
#include <utility>

#include "app/runtime/worker_executor.h"

namespace korvel::app {

namespace {

using Folder = FolderCalls::Folder;

// Runs `call` with the folder on the folder's thread.
template <class T>
Async<T> inFolder(Folder folder, std::function<T(Folder&)> call) {
    // The posted closure is mutable because `call` takes its folder by non-const reference; it
    // gets the closure's own copy, not the caller's object.
    return Async<T>([folder = std::move(folder), call = std::move(call)](Completion<T> done, Executor&) -> typename Async<T>::Abort {
        folderThread().post([folder, call, done]() mutable {
            try {
                done.resolve(call(folder));
            } catch (...) {
                done.fail(std::current_exception());
            }
        });
        // No abort function: cancelling the awaiting task does not take back a posted call, so a
        // save or removal may still take effect in the folder.
        return nullptr;
    });
}

}  // namespace

// The first caller makes the thread. A local static is initialized once even when several threads
// arrive together, so they all get the same executor.
Executor& folderThread() {
    // Never destroyed: a call may still run on it while the process exits.
    static WorkerExecutor* const thread = new WorkerExecutor("korvel-sync");
    return *thread;
}

Async<bool> FolderCalls::available(Folder folder) {
    return inFolder<bool>(std::move(folder), [](Folder& f) { return f.status() == Folder::Status::available; });
}

Async<std::optional<std::string>> FolderCalls::identity(Folder folder) {
    return inFolder<std::optional<std::string>>(std::move(folder), [](Folder& f) { return f.identity(); });
}

Async<std::variant<Folder::Changes, FolderCalls::Failure>> FolderCalls::fetch(Folder folder, std::string zone,
                                                                              Folder::Seen since, std::string prefix) {
    return inFolder<std::variant<Folder::Changes, Failure>>(
        std::move(folder), [zone = std::move(zone), since = std::move(since), prefix = std::move(prefix)](Folder& f)
                               -> std::variant<Folder::Changes, Failure> {
            // A zone that is not there is made, and told as missing all the same: its
            // absence is never read as every record deleted.
            auto fetched = f.fetch(zone, since, prefix);
            // Only a missing zone is made here; other failures pass through untouched. When making
            // it works, the answer is still `zoneNotFound` and a later fetch can read the new
            // zone; when it fails, that second failure replaces the first.
            if (auto* failure = std::get_if<Failure>(&fetched); failure && failure->kind == Failure::Kind::zoneNotFound)
                if (auto failed = f.save_zone(zone)) return *failed;
            return fetched;
        });
}

Async<std::optional<Folder::Delta>> FolderCalls::changes(Folder folder, std::string zone, std::uint64_t after,
                                                         std::vector<std::string> again) {
    return inFolder<std::optional<Folder::Delta>>(
        std::move(folder), [zone = std::move(zone), after, again = std::move(again)](Folder& f) { return f.fetch_changes(zone, after, again); });
}

Async<std::optional<FolderCalls::Failure>> FolderCalls::saveZone(Folder folder, std::string zone) {
    return inFolder<std::optional<Failure>>(std::move(folder), [zone = std::move(zone)](Folder& f) { return f.save_zone(zone); });
}

// The record is fixed when this is called, not when the thread reaches it: later changes on the
// caller's side need another save.
Async<std::variant<FolderCalls::Record, FolderCalls::Failure>> FolderCalls::save(Folder folder, std::string zone,
                                                                                 Record record) {
    return inFolder<std::variant<Record, Failure>>(
        std::move(folder), [zone = std::move(zone), record = std::move(record)](Folder& f) { return f.save(zone, record); });
}

Async<std::optional<FolderCalls::Failure>> FolderCalls::remove(Folder folder, std::string zone, std::string name,
                                                               std::optional<std::string> expected) {
    return inFolder<std::optional<Failure>>(
        std::move(folder), [zone = std::move(zone), name = std::move(name), expected = std::move(expected)](Folder& f) {
            return f.remove(zone, name, expected);
        });
}

Async<std::optional<std::string>> FolderCalls::claimCopy(Folder folder, std::string zone, std::string file) {
    return inFolder<std::optional<std::string>>(
        std::move(folder), [zone = std::move(zone), file = std::move(file)](Folder& f) { return f.claim_copy(zone, file); });
}

Async<std::optional<FolderCalls::Failure>> FolderCalls::removeCopy(Folder folder, std::string zone, std::string claimed) {
    return inFolder<std::optional<Failure>>(
        std::move(folder), [zone = std::move(zone), claimed = std::move(claimed)](Folder& f) { return f.remove_copy(zone, claimed); });
}

// Zone, claimed name and file name are all plain strings, so the compiler would not notice two of
// them swapped here or in the call below.
Async<std::optional<FolderCalls::Failure>> FolderCalls::releaseCopy(Folder folder, std::string zone, std::string claimed,
                                                                    std::string file) {
    return inFolder<std::optional<Failure>>(std::move(folder),
                                            [zone = std::move(zone), claimed = std::move(claimed), file = std::move(file)](Folder& f) {
                                                return f.release_copy(zone, claimed, file);
                                            });
}

}  // namespace korvel::app
