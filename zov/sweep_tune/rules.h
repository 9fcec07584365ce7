#pragma once
// Small rules around Sweep Tune tones and drafts: the engine's refusal as the requester
// sees it, the ear-gain warning, the run id and the reading of the drafting plugin's
// reply.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json_fwd.h"
#include "eq-core/preset.h"
#include "zov/support/status_text.h"
#include "zov/sweep_tune/draft.h"

namespace korvel_host {
class Plugin;
}

namespace zov::sweep_tune {

// The engine's refusal to play a tone: 422 for a side asked of a one-channel output,
// else 503 "the EQ isn't playing on that output".
StatusText refused(std::string_view engine_text);

// Whether the correction cuts below -3 dB anywhere from 2 to 5 kHz on either channel
// (480 equal-ratio steps plus the bands inside that range), for the design choice
// `matched` at `rate_hz`.
bool ear_gain(const korvel::eq::Preset& correction, bool matched, double rate_hz);

// A run id's text: the wall clock in ns, hashed with SipHash-1-3 under a random key,
// as 16 lower-case hexadecimal digits (`RunId`; tests pin it).
std::string run_text(unsigned __int128 clock_ns, const unsigned char key[16]);

// The highest frequency as the refusal writes it: the shortest decimal, without a
// fraction when whole ("20000", "9922.5").
std::string hz_text(double hz);

// The plugin stages planned for an output on which a draft is previewed: the same stages
// in their order without the user's limiter (id "limiter"), then the one plain limiter
// kept for Sweep Tune, switched on with its other settings at their defaults, so the
// preview is heard the same whatever the user's limiter does.
std::vector<std::shared_ptr<korvel_host::Plugin>> with_limiter(std::vector<std::shared_ptr<korvel_host::Plugin>> stages);

// The drafting plugin's answer, accepted: the new draft and any merge offer; or 400
// with the sentence (the reader's message after "Sweep Tune's reply: ", the foreign
// type after "Sweep Tune replied with ", or the draft check's sentence).
struct Drafted {
    Draft draft;
    std::optional<MergePreview> merge;
};
std::variant<Drafted, StatusText> accept_reply(const korvel::json::Value& answer, std::uint64_t base_bands, double max_hz);

// The request the drafting plugin is sent for one command.
korvel::json::Value draft_message(const Draft& draft, const korvel::json::Value& command, std::uint64_t base_bands,
                                  double max_hz);

}  // namespace zov::sweep_tune
