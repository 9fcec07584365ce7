/*
 * Turns what the engine, the clock and the drafting plugin supply into what a requester is told or
 * hears. Drafting goes out through draft_message, which packs the draft and the command with the
 * limits, and comes back through accept_reply, which reads the answer and checks it against limits
 * before returning any of it. A bad reply is returned as a StatusText, while a failed hash is
 * thrown. No function here holds state of its own between calls.
 */
#include "zov/sweep_tune/rules.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "base/number_text.h"
#include "korvel-host/builtin.h"
#include "korvel-host/plugin.h"
#include "zov/sweep_tune/reading.h"

namespace zov::sweep_tune {

// Works on its own list, so a caller that passes a copy keeps its stages unchanged. Each entry is
// dereferenced for its id and must not be null. The plain limiter goes last, even when no other
// was removed.
std::vector<std::shared_ptr<korvel_host::Plugin>> with_limiter(std::vector<std::shared_ptr<korvel_host::Plugin>> stages) {
    std::erase_if(stages, [](const std::shared_ptr<korvel_host::Plugin>& p) { return p->id() == "limiter"; });
    stages.push_back(korvel_host::sweep_tune_limiter());
    return stages;
}

// Compares the whole sentence, so it must match the engine's wording exactly; any other text, even
// an empty one, becomes the 503.
StatusText refused(std::string_view engine_text) {
    if (engine_text == "play a tone on one side of an output with one channel")
        return {422, "this output has one channel: only both sides play"};
    return {503, "the EQ isn't playing on that output"};
}

bool ear_gain(const korvel::eq::Preset& correction, bool matched, double rate_hz) {
    std::vector<double> probes;
    probes.reserve(481 + correction.bands.size());
    // Both ends are probed, hence 481 points for 480 steps: i = 240 gives 2000 * sqrt(2.5), about
    // 3162 Hz.
    for (int i = 0; i <= 480; ++i) probes.push_back(2000.0 * std::pow(5000.0 / 2000.0, i / 480.0));
    // A narrow cut can be deepest between two grid points, so the bands' own frequencies are
    // probed as well.
    for (const korvel::eq::Band& band : correction.bands)
        if (!std::isnan(band.frequency) && band.frequency >= 2000.0 && band.frequency <= 5000.0)
            probes.push_back(band.frequency);
    for (std::size_t channel : {0u, 1u})
        for (double db : correction.curve_db(channel, probes, matched, rate_hz))
            if (db < -3.0) return true;  // NaN is never below
    return false;
}

std::string run_text(unsigned __int128 clock_ns, const unsigned char key[16]) {
    unsigned char message[16];
    // Lowest byte first, whatever the machine's byte order: a clock of 0x0102 gives the bytes 02,
    // 01 and then fourteen zeros.
    for (int i = 0; i < 16; ++i) message[i] = static_cast<unsigned char>(clock_ns >> (8 * i));
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    if (mac == nullptr) throw std::runtime_error("SipHash is not available");
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    // OpenSSL's SipHash gives 16 bytes unless told otherwise. The parameters below point at these
    // three variables, which must therefore live until EVP_MAC_init has read them.
    unsigned int size = 8, c_rounds = 1, d_rounds = 3;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
                           OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                           OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds), OSSL_PARAM_construct_end()};
    unsigned char digest[8] = {};
    std::size_t length = 0;
    const bool ok = ctx != nullptr && EVP_MAC_init(ctx, key, 16, params) == 1 && EVP_MAC_update(ctx, message, 16) == 1 &&
                    EVP_MAC_final(ctx, digest, &length, sizeof digest) == 1 && length == 8;
    // Freed before the throw below, so a failure leaks nothing; both calls accept null.
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    if (!ok) throw std::runtime_error("SipHash failed");
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | digest[i];  // the digest is little-endian
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

std::string hz_text(double hz) {
    std::string text = korvel::json_number_text(hz);
    if (text.size() > 2 && text.ends_with(".0")) text.resize(text.size() - 2);
    return text;
}

std::variant<Drafted, StatusText> accept_reply(const korvel::json::Value& answer, std::uint64_t base_bands, double max_hz) {
    Drafted out;
    std::string type;
    try {
        Record reply(answer, "struct Reply", {{"actions"}});
        const json::Value& actions = reply.need("actions");
        if (!actions.is_array()) throw json::Error("invalid type: " + found(actions) + ", expected an array of length 1");
        if (actions.empty()) throw json::Error("invalid length 0, expected an array of length 1");
        if (actions.size() > 1)
            throw json::Error("invalid length " + std::to_string(actions.size()) + ", expected fewer elements in array");
        Record action(actions[0], "struct DraftAction", {{"type"}, {"pending", false}, {"bells"}, {"merge", false}});
        type = action.text("type");
        if (const json::Value* pending = action.get("pending")) out.draft.pending = read_pending(*pending);
        const json::Value& bells = action.need("bells");
        if (!bells.is_array()) throw json::Error("invalid type: " + found(bells) + ", expected a sequence");
        for (const json::Value& bell : bells) out.draft.bells.push_back(read_bell(bell));
        if (const json::Value* merge = action.get("merge")) out.merge = read_merge(*merge);
    } catch (const json::Error& e) {
        return StatusText{400, std::string("Sweep Tune's reply: ") + e.what()};
    }
    // Judged only after the other fields were read: a foreign action whose bells are unreadable
    // gets the reader's message instead of this one.
    if (type != "sweep_tune_draft") return StatusText{400, "Sweep Tune replied with " + type};
    if (auto failure = check(out.draft, base_bands, max_hz)) return StatusText{400, *failure};
    if (out.merge) {
        // The merged bell is checked as a draft of its own, with nothing pending and no base
        // bands, so the bells already in the reply's draft don't count against it.
        Draft alone{std::nullopt, {out.merge->into}};
        if (auto failure = check(alone, 0, max_hz)) return StatusText{400, *failure};
    }
    return out;
}

korvel::json::Value draft_message(const Draft& draft, const korvel::json::Value& command, std::uint64_t base_bands,
                                  double max_hz) {
    return korvel::json::Value{{"base_bands", base_bands}, {"command", command}, {"draft", to_json(draft)},
                               {"max_hz", max_hz}, {"type", "sweep_tune"}};
}

}  // namespace zov::sweep_tune
