#include "app/store/target_judge.h"

#include "app/store/domains/account_domain.h"
#include "app/store/domains/headphones_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/sync_domain.h"

namespace korvel::app {

bool TargetJudge::current(const ReplyGate::Target& target) const {
    using Kind = ReplyGate::Target::Kind;
    switch (target.kind) {
        case Kind::output: {
            const auto& o = sound_.output().peek();
            return o && o->uid == std::get<std::string>(target.payload);
        }
        case Kind::picker:
            return headphones_.pickerOpens() == std::get<std::int64_t>(target.payload);
        case Kind::pick:
            return headphones_.headphonePick().peek().loads(std::get<const void*>(target.payload));
        case Kind::account: {
            const auto& a = accounts_.account().peek();
            return a && a->session() == std::get<std::optional<std::string>>(target.payload);
        }
        case Kind::signIn: {
            const auto& a = accounts_.account().peek();
            return a && a->signIns() == std::get<std::int64_t>(target.payload);
        }
        case Kind::iCloud: {
            const auto& keySync = syncs_.keySync();
            return keySync && keySync->accountAvailable && keySync->generation == std::get<std::int64_t>(target.payload);
        }
    }
    return false;
}

void TargetJudge::judge(ReplyGate& replies, ReplyGate& messages) const {
    auto current = [this](const ReplyGate::Target& target) { return this->current(target); };
    replies.current = current;
    messages.current = current;
}

}  // namespace korvel::app
