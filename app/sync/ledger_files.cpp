#include "app/sync/ledger_files.h"

#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "app/runtime/worker_executor.h"
#include "app/sync/ledger_journal.h"

namespace korvel::app {

namespace {

struct Waiting {
    LedgerChange change;
    std::shared_ptr<Executor::Door> reply;
    std::function<void(std::optional<std::string>)> done;
};

struct Ledgers {
    WorkerExecutor thread{"korvel-ledgers"};
    std::mutex lock;
    std::map<std::filesystem::path, Waiting> waiting;  // guarded by lock
    // The writers of the files written since each was last read; the ledgers' thread only.
    std::map<std::filesystem::path, std::unique_ptr<LedgerJournal>> writers;
};

Ledgers& ledgers() {
    // Never destroyed: a write may still run while the process exits.
    static Ledgers* const all = new Ledgers;
    return *all;
}

// Runs `call` on the ledgers' thread after the writes asked before it, and waits for it.
template <class T>
T waited(const std::function<T()>& call) {
    std::promise<T> answer;
    auto answered = answer.get_future();
    ledgers().thread.post([&answer, &call] {
        try {
            answer.set_value(call());
        } catch (...) {
            answer.set_exception(std::current_exception());
        }
    });
    return answered.get();
}

}  // namespace

void LedgerFiles::write(std::filesystem::path path, LedgerChange change, std::shared_ptr<Executor::Door> reply,
                        std::function<void(std::optional<std::string>)> done) {
    Ledgers& all = ledgers();
    std::lock_guard guard(all.lock);
    if (auto at = all.waiting.find(path); at != all.waiting.end()) {
        // The write already asked for takes this change with its own.
        at->second.change.then(std::move(change));
        at->second.reply = std::move(reply);
        at->second.done = std::move(done);
        return;
    }
    all.waiting.emplace(path, Waiting{std::move(change), std::move(reply), std::move(done)});
    all.thread.post([path = std::move(path)] {
        Ledgers& all = ledgers();
        Waiting next;
        {
            std::lock_guard guard(all.lock);
            auto at = all.waiting.find(path);
            next = std::move(at->second);
            all.waiting.erase(at);
        }
        auto& writer = all.writers[path];
        if (!writer) writer = std::make_unique<LedgerJournal>(path);
        auto failed = writer->write(std::move(next.change));
        if (next.reply && next.done) next.reply->post([done = std::move(next.done), failed = std::move(failed)] { done(failed); });
    });
}

void LedgerFiles::after(std::function<void()> job) { ledgers().thread.post(std::move(job)); }

std::variant<SyncLedger, std::string> LedgerFiles::read(const std::filesystem::path& path) {
    return waited<std::variant<SyncLedger, std::string>>([&path] {
        // The first write after a read is whole, so each start folds the journal in.
        ledgers().writers.erase(path);
        return readJournaledLedger(path);
    });
}

void LedgerFiles::flush() {
    waited<bool>([] {
        for (auto& [path, writer] : ledgers().writers) writer->close();  // each file's next write is whole
        return true;
    });
}

}  // namespace korvel::app
