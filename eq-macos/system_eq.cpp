/*
 * Starts and stops the engine's control side. create() registers listeners on the system object,
 * builds the shared Supervised and starts two threads: one runs the supervisor on the message
 * channel, the other looks at the audio at a fixed interval. Callers get status and apps as copies
 * taken under the locks of that shared state. stop() ends both threads before the teardown, and
 * the destructor calls it.
 */
#include "eq-macos/system_eq.h"

#include <pthread.h>

#include <stdexcept>

#include "eq-macos/listeners.h"
#include "eq-macos/log.h"

namespace korvel::engine {

namespace {

const audio::Address default_output_address{audio::Selector::default_output};
const audio::Address process_list_address{audio::Selector::process_object_list};
const audio::Address restarted_address{audio::Selector::service_restarted};

// Linux keeps 15 bytes of a thread's name.
void name_thread(const std::string& name) { ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str()); }

// Puts the failed step in front of the system's reason. A thread that cannot start therefore
// leaves create() as an exception, whereas a refused listener comes back as an Error.
std::thread spawn(const char* failure, std::function<void()> body) {
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error& e) {
        throw std::runtime_error(std::string(failure) + ": " + e.what());
    }
}

}  // namespace

std::variant<std::shared_ptr<SystemEq>, Error> SystemEq::create(Config config) {
    audio::Server& server = *config.server;
    // 1. The message channel; its sender lives for the process, because a
    // notification queued before its listener went may still arrive.
    auto [tx, rx] = MsgChannel::make(server.clock());
    auto* sender = new MsgSender(tx);
    tx.reset();

    // 2. The system object's listeners.
    if (audio::Status st = server.add_listener(audio::system_object, default_output_address, &property_changed, sender);
        st != audio::status::ok)
        return Error{"watch audio property", st};
    if (audio::Status st = server.add_listener(audio::system_object, process_list_address, &apps_changed, sender);
        st != audio::status::ok)
        return Error{"watch audio property", st};
    // The status is ignored, so a server that refuses this listener still gets an engine; a
    // refusal of either listener above ends create().
    server.add_listener(audio::system_object, restarted_address, &service_restarted, sender);

    // 3.-4. The shared state.
    auto supervised = std::make_shared<Supervised>(config.server, std::move(config.wanted), std::move(config.on_status),
                                                   std::move(config.on_apps));
    // The work is built from a reference to the Supervised, so it can only be set afterwards, and
    // it must be there before the watch thread starts calling work().
    supervised->set_work(config.work(*supervised));
    {
        std::lock_guard lock(supervised->chain_output.mutex);
        supervised->chain_output.value = std::move(config.output);
    }
    supervised->gated = config.gated;
    supervised->sender = sender;

    std::shared_ptr<SystemEq> eq(new SystemEq);
    eq->supervised_ = supervised;
    eq->sender_ = sender;

    // 5. The supervisor thread.
    auto enlisted = server.clock().enlist();
    // std::function needs a copyable callable, so the receiver and the enlistment sit in
    // shared_ptrs, which keep the lambda copyable whatever they hold.
    eq->threads_.push_back(spawn("spawn supervisor thread",
                                 [supervised, receiver = std::make_shared<MsgReceiver>(std::move(rx)),
                                  enlisted = std::make_shared<audio::Clock::Enlisted>(std::move(enlisted))]() mutable {
                                     enlisted->arrive();
                                     // The cut to 15 bytes makes this "korvel-supervis" in the
                                     // system's thread lists, and the other thread
                                     // "korvel-audio-wa".
                                     name_thread("korvel-supervisor");
                                     // An exception that left the thread's function would end the
                                     // whole process through std::terminate; here it ends this
                                     // thread's work with a log line.
                                     try {
                                         supervised->run(std::move(*receiver));
                                     } catch (const std::exception& e) {
                                         log::line(std::string("korvel audio: the supervisor ended: ") + e.what());
                                     }
                                     receiver.reset();
                                     enlisted->reset();
                                 }));

    // 6. The audio-watch thread and its stop channel.
    auto [stop_tx, stop_rx] = audio::Channel<bool>::make(server.clock());
    // Stored before the thread starts. Should the second spawn throw, eq's destructor runs stop(),
    // which joins the supervisor thread already started.
    eq->watcher_stop_ = std::move(stop_tx);
    auto watch_enlisted = server.clock().enlist();
    eq->threads_.push_back(spawn(
        "spawn audio watcher thread",
        [supervised, stop = std::make_shared<audio::Channel<bool>::Receiver>(std::move(stop_rx)),
         enlisted = std::make_shared<audio::Clock::Enlisted>(std::move(watch_enlisted))] {
            enlisted->arrive();
            name_thread("korvel-audio-watch");
            try {
                for (;;) {
                    // The wait doubles as the interval's timer: a timeout means another look, and
                    // any other outcome ends the loop. stop() sends no value, it only drops the
                    // sender.
                    auto [outcome, message] = stop->receive_until(supervised->clock().now() + watch_interval);
                    if (outcome != audio::Channel<bool>::Outcome::timeout) break;
                    supervised->work().look_at_audio();
                    supervised->work().refresh_stimulus();
                }
            } catch (const std::exception& e) {
                log::line(std::string("korvel audio: the audio watch ended: ") + e.what());
            }
            enlisted->reset();
        }));

    // 7. The first reconcile.
    sender->send(Msg::Changed);
    return eq;
}

SystemEq::~SystemEq() { stop(); }

void SystemEq::on_replan(std::function<void()> callback) {
    // Declared outside the locked block so that the replaced callback is destroyed after the mutex
    // is released; destructors of what it captured then cannot run under the lock.
    std::function<void()> old;
    {
        std::lock_guard lock(supervised_->replan.mutex);
        old = std::exchange(supervised_->replan.value, std::move(callback));
    }
}

Status SystemEq::status() {
    // The fault count is taken at the time of the call and put into the returned copy only; the
    // stored status keeps its own value.
    std::uint64_t faults = supervised_->work().live_faults();
    std::lock_guard lock(supervised_->status.mutex);
    Status s = supervised_->status.value;
    s.clipped = faults;
    return s;
}

std::vector<apps::App> SystemEq::apps() {
    std::lock_guard lock(supervised_->apps.mutex);
    return supervised_->apps.value;
}

// Must not be called from either of the two threads, as it joins them. Swapping the vector out
// makes a later call, such as the destructor's after an explicit stop(), find nothing and return;
// it also lets the joins run without threads_mutex_.
void SystemEq::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(threads_mutex_);
        threads.swap(threads_);
    }
    if (threads.empty()) return;
    audio::Server& server = supervised_->server();
    // The address, callback and sender repeat those given to add_listener in create(). The
    // listeners go first, and sender_ is left allocated for a notification still under way.
    server.remove_listener(audio::system_object, default_output_address, &property_changed, sender_);
    server.remove_listener(audio::system_object, process_list_address, &apps_changed, sender_);
    server.remove_listener(audio::system_object, restarted_address, &service_restarted, sender_);
    supervised_->stopping = true;
    sender_->send(Msg::Stop);
    {
        std::lock_guard lock(watcher_mutex_);
        watcher_stop_.reset();
    }
    for (auto& t : threads) t.join();
    // Both threads have been joined by now, so neither can be using the work while it is torn
    // down.
    supervised_->work().teardown();
}

}  // namespace korvel::engine
