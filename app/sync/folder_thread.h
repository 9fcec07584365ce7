#pragma once
// The record folder's own thread. Every call a sync makes of the shared folder runs
// there, so that the main thread never waits on it: a slow or vanished mount, a zone
// lock another program holds, a zone of thousands of files. The calls of every account's
// syncs run on it one after another, which also keeps one folder instance to one thread.
//
// Each call owns copies of the folder and of all it uses: a task cancelled meanwhile
// leaves it nothing to refer to, and its answer is then dropped. The answer comes back
// on the awaiting task's executor. Await a call held in a local
// (`auto call = FolderCalls::fetch(...); co_await std::move(call);`), never a temporary.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "platform/records/record_folder.h"

namespace korvel::app {

// Any thread; it lives as long as the process.
Executor& folderThread();

struct FolderCalls {
    using Folder = platform::records::RecordFolder;
    using Record = platform::records::CloudRecord;
    using Failure = Folder::Failure;

    static Async<bool> available(Folder folder);
    // Which folder stands at the shared folder's path now (RecordFolder::identity).
    static Async<std::optional<std::string>> identity(Folder folder);
    // Fetches the zone; one that is not there is made, and answered `zoneNotFound`.
    // With a `prefix`, only the records whose names begin with it.
    static Async<std::variant<Folder::Changes, Failure>> fetch(Folder folder, std::string zone, Folder::Seen since,
                                                               std::string prefix = {});
    // What changed since the look numbered `after` (RecordFolder::fetch_changes); none when
    // the zone must be fetched whole.
    static Async<std::optional<Folder::Delta>> changes(Folder folder, std::string zone, std::uint64_t after,
                                                       std::vector<std::string> again);
    static Async<std::optional<Failure>> saveZone(Folder folder, std::string zone);
    static Async<std::variant<Record, Failure>> save(Folder folder, std::string zone, Record record);
    static Async<std::optional<Failure>> remove(Folder folder, std::string zone, std::string name,
                                                std::optional<std::string> expected);
    static Async<std::optional<std::string>> claimCopy(Folder folder, std::string zone, std::string file);
    static Async<std::optional<Failure>> removeCopy(Folder folder, std::string zone, std::string claimed);
    static Async<std::optional<Failure>> releaseCopy(Folder folder, std::string zone, std::string claimed,
                                                     std::string file);
};

}  // namespace korvel::app
