#pragma once
// `TargetJudge`: whether the target a reply was asked for is still the one that matters,
// the judge of both of the store's reply gates: the output it was for is still current,
// the headphone picker's opening or pick is still on screen, the account's session or
// sign-in is the same, and the settings sync's account generation has not moved on. Main
// thread only.

#include "app/client/reply_gate.h"

namespace korvel::app {

class AccountDomain;
class HeadphonesDomain;
class SoundDomain;
class SyncDomain;

class TargetJudge {
public:
    TargetJudge(SoundDomain& sound, HeadphonesDomain& headphones, AccountDomain& accounts, SyncDomain& sync)
        : sound_(sound), headphones_(headphones), accounts_(accounts), syncs_(sync) {}

    bool current(const ReplyGate::Target& target) const;
    // Makes this the judge of both gates.
    void judge(ReplyGate& replies, ReplyGate& messages) const;

private:
    SoundDomain& sound_;
    HeadphonesDomain& headphones_;
    AccountDomain& accounts_;
    SyncDomain& syncs_;
};

}  // namespace korvel::app
