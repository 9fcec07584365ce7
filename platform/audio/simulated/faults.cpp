// What goes wrong in the simulated world, scripted by tests: a device unplugged, the
// server restarted, a device that stalls, overloads, glitches or switches its rate late
// or not at all, property calls that fail, notifications delivered late.

#include "platform/audio/simulated/world.h"

namespace korvel::audio {

void SimulatedServer::unplug(const std::string& uid) {
    std::unique_ptr<Impl::Dev> gone;
    {
        // `cycle_mu` is taken before `mu`, the order `cycle` uses. Holding it means no IO
        // procedure is running while the device is taken apart.
        std::lock_guard cycle_lock(impl_->cycle_mu);
        std::lock_guard lock(impl_->mu);
        Impl::Dev* d = impl_->require(uid);
        d->alive = false;
        impl_->notify(d->id, {Selector::is_alive});
        for (auto& [id, a] : impl_->devs)
            if (!a->removed && a->aggregate && a->main_uid == uid) {
                // An aggregate clocked by the lost device is marked dead but stays in the table,
                // so its owner can still read and destroy it.
                a->alive = false;
                impl_->notify(a->id, {Selector::is_alive});
            }
        d->removed = true;
        impl_->drop_streams(*d);
        // Ownership moves to a local because the device's IO thread holds a raw pointer to it; the
        // object must live until that thread has been joined.
        gone = std::move(impl_->devs[d->id]);
        impl_->devs.erase(gone->id);
        impl_->gone_devices.insert(gone->id);
        std::erase_if(impl_->regs, [&](const Impl::Reg& r) { return r.object == gone->id; });
        impl_->notify(system_object, {Selector::device_list});
        if (impl_->default_uid == uid) {
            impl_->default_uid.clear();
            // The remaining physical device with the lowest id becomes the default. If there is
            // none, the default UID stays empty.
            for (auto& [id, other] : impl_->devs)
                if (!other->removed && !other->aggregate) {
                    impl_->default_uid = other->spec.uid;
                    break;
                }
            impl_->notify(system_object, {Selector::default_output});
        }
    }
    // Joined after both locks are released: the IO thread takes each of them, so joining while
    // holding them could wait forever.
    impl_->stop_io_thread(*gone);
    clock_->wake();
}

void SimulatedServer::set_rate_behaviour(const std::string& uid, Nanos relock, Status refusal) {
    std::lock_guard lock(impl_->mu);
    Impl::Dev* d = impl_->require(uid);
    d->relock = relock;
    d->refusal = refusal;
}

void SimulatedServer::restart() {
    {
        std::lock_guard cycle_lock(impl_->cycle_mu);
        std::lock_guard lock(impl_->mu);
        auto& im = *impl_;
        // Taps, aggregates and IO procedures die with the server.
        for (auto it = im.devs.begin(); it != im.devs.end();) {
            // Physical devices are recorded too, since they get new ids below: reading through an
            // old device id then answers `bad_device`, while an old process id answers
            // `bad_object`.
            im.gone_devices.insert(it->first);
            if (it->second->aggregate) {
                im.drop_streams(*it->second);
                it = im.devs.erase(it);
            } else {
                it->second->procs.clear();
                ++it;
            }
        }
        im.taps.clear();
        // Only listeners on the system object survive; a client must register the others again
        // under the new ids.
        std::erase_if(im.regs, [](const Impl::Reg& r) { return r.object != system_object; });
        // Every surviving object comes back under a new id.
        std::map<ObjectId, std::unique_ptr<Impl::Dev>> devs;
        for (auto& [old, d] : im.devs) {
            im.drop_streams(*d);
            d->id = im.next_id++;
            im.build_streams(*d);
            // The pointer moves but the device itself stays at its address, which its IO thread
            // relies on.
            devs[d->id] = std::move(d);
        }
        im.devs = std::move(devs);
        std::map<ObjectId, Impl::Proc> procs;
        for (auto& [old, p] : im.procs) {
            p.id = im.next_id++;
            procs[p.id] = std::move(p);
        }
        im.procs = std::move(procs);
        im.notify(system_object, {Selector::service_restarted});
        im.notify(system_object, {Selector::device_list});
        im.notify(system_object, {Selector::default_output});
        im.notify(system_object, {Selector::process_object_list});
    }
    clock_->wake();
}

void SimulatedServer::stall(const std::string& uid, bool stalled) {
    std::lock_guard lock(impl_->mu);
    // A stalled device still reads as alive and its frame count goes on, but `cycle` calls no IO
    // procedure for it.
    impl_->require(uid)->stalled = stalled;
}

void SimulatedServer::overload(const std::string& uid) {
    {
        std::lock_guard lock(impl_->mu);
        Impl::Dev* d = impl_->require(uid);
        impl_->notify(d->id, {Selector::processor_overload});
        for (auto& [id, a] : impl_->devs)
            if (!a->removed && a->aggregate && a->main_uid == uid) impl_->notify(a->id, {Selector::processor_overload});
    }
    clock_->wake();
}

void SimulatedServer::set_tap_rate(double rate_hz) {
    std::lock_guard lock(impl_->mu);
    // Zero or less gives the choice back to the aggregate or the default output.
    impl_->tap_rate = rate_hz;
}

void SimulatedServer::set_taps_first(bool first) {
    std::lock_guard lock(impl_->mu);
    impl_->taps_first = first;
}

void SimulatedServer::glitch(const std::string& uid, double frames) {
    std::lock_guard lock(impl_->mu);
    // Glitches add up and shift only the sample time, not the host time: 480 frames at 48000 Hz
    // look like a jump of 10 ms.
    impl_->require(uid)->sample_offset += frames;
}

void SimulatedServer::inject(const Fault& fault) {
    std::lock_guard lock(impl_->mu);
    impl_->faults.push_back(fault);
}

void SimulatedServer::clear_faults() {
    std::lock_guard lock(impl_->mu);
    impl_->faults.clear();
}

void SimulatedServer::set_late_delivery(bool late) {
    std::lock_guard lock(impl_->mu);
    // When set, a notification already queued reaches its listener even if the registration has
    // been removed meanwhile.
    impl_->late_delivery = late;
}

}  // namespace korvel::audio
