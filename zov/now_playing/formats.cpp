/*
 * Decides which recorded format line belongs to the playing track by comparing times. `playing`
 * notes the player and, when the track changes, a new start instant; `line` measures each incoming
 * line against that start, holds late ones and keeps a bounded history. `current_line` resolves
 * the two into one answer, which `fill` writes into a state and `tell` logs. `others` works on the
 * same history for the remaining programs, and `starts_now` judges whether a held line announces
 * an imminent track. A report therefore has to reach `playing` before `fill` or `tell` can speak
 * of its track.
 */
#include "zov/now_playing/formats.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "zov/now_playing/format.h"
#include "zov/support/log.h"

namespace zov::now_playing::format {

namespace {

using namespace std::chrono_literals;
constexpr auto kOwn = 5s;  // lines within this of a track's start can be its own

// Drops the part below a millisecond, so 1.9 ms is told as 1.
std::int64_t whole_ms(std::chrono::nanoseconds d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

std::string name_of(const std::string& bundle) { return app_name(bundle).value_or(""); }

}  // namespace

// An empty list gives none. When no line has a bit depth the newest is returned all the same, so
// the caller still gets a sample rate.
std::optional<Line> pick(const std::vector<const Line*>& newest_first) {
    if (newest_first.empty()) return std::nullopt;
    if (newest_first.front()->bit_depth) return *newest_first.front();
    for (const Line* line : newest_first)
        if (line->bit_depth) return *line;
    return *newest_first.front();
}

Formats::Formats(Log l) : log(l ? std::move(l) : Log([](const std::string& text) { zov::log::line(text); })) {}

bool Formats::line(const std::string& bundle, std::int32_t pid, std::optional<std::uint32_t> bit_depth,
                   std::uint32_t sample_rate, Instant now) {
    bool held = false;
    // Strictly later than 5 s: a line at 5.0 s can still be the track's own, one at 5.1 s is held.
    // A newer held line replaces the older, so the lead time is measured from the last one before
    // the change.
    if (player_ == bundle && since_ && now > *since_ + kOwn) {
        held_ = {bundle, now};
        log("zov: format line from " + name_of(bundle) + " pid " + std::to_string(pid) + ", " +
             std::to_string(sample_rate) + " Hz " + optional_text(bit_depth) + "-bit, " +
             std::to_string(whole_ms(now - *since_)) + " ms into the track: held for the next track");
        held = true;
    }
    // Only a line with a bit depth can be chosen, and the first such line within the window wins.
    // A second rate inside the window is logged and ignored, which keeps the track's format from
    // flipping.
    if (player_ == bundle && bit_depth && since_ && *since_ <= now) {
        const bool within = now <= *since_ + kOwn;
        Line line{bundle, now, bit_depth, sample_rate, pid};
        if (!chosen_ && within) {
            chosen_ = line;
        } else if (chosen_ && within && chosen_->sample_rate != sample_rate) {
            log("zov: format of the track: " + std::to_string(sample_rate) + " Hz ignored, its own is " +
                 std::to_string(chosen_->sample_rate) + " Hz");
        }
    }
    // Every line enters the history, held or chosen or neither, because `current_line` and
    // `others` search it later. Past 64 lines the oldest goes.
    lines_.push_back(Line{bundle, now, bit_depth, sample_rate, pid});
    if (lines_.size() > kLines) lines_.pop_front();
    return held;
}

void Formats::playing(const State& state, const std::optional<std::string>& bundle, Instant now) {
    if (bundle && state.app) bundle_ids_[*bundle] = *state.app;
    player_ = bundle;
    // A report without a title changes the player but leaves the track and its start alone, so the
    // same track coming back afterwards doesn't count as a new one.
    if (!state.title) return;
    if (!track_ || !State::same_track(*track_, state)) {
        previous_since_ = since_;
        since_ = now;
        chosen_.reset();
        // The held line is used up by any track change, but teaches a lead only when it came from
        // the program now playing. Held at 200 s with the change reported at 202 s, it gives that
        // program a lead of 2 s.
        auto held = std::exchange(held_, std::nullopt);
        if (held && held->first == player_) lead_times_[held->first] = now - held->second;
    }
    track_ = state;
}

std::optional<Line> Formats::current_line() const {
    if (!player_ || !since_) return std::nullopt;
    // The bundle is compared because an untitled report can change the player without clearing the
    // chosen line.
    if (chosen_ && chosen_->bundle == *player_) return chosen_;
    if (streams) {
        // What the player's stream plays in: its newest line up to the track's first
        // seconds, whether or not it names a bit depth (a floating-point stream has none).
        for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
            if (it->bundle == *player_ && it->at <= *since_ + kOwn) return *it;
        return std::nullopt;
    }
    std::optional<Instant> lower;
    // Lines from the previous track's first 5 s belong to that track. With starts at 100 s and 200
    // s the window is after 105 s up to 205 s. If the previous track began at 198 s, the minimum
    // gives 200 s rather than 203 s, so lines just after this start are not shut out.
    if (previous_since_) lower = std::min(*since_, *previous_since_ + kOwn);
    std::vector<const Line*> candidates;
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
        if (it->bundle == *player_ && it->at <= *since_ + kOwn && (!lower || it->at > *lower))
            candidates.push_back(&*it);
    return pick(candidates);
}

void Formats::tell() {
    auto line = current_line();
    if (!line || !since_) return;
    // `fill` and `tell` run on every report and line; remembering the start and the line's instant
    // keeps the log to one entry for each pairing.
    if (told_ && told_->first == *since_ && told_->second == line->at) return;
    const bool after = line->at >= *since_;
    const std::int64_t ms = whole_ms(after ? line->at - *since_ : *since_ - line->at);
    const std::string app = track_ && track_->app ? *track_->app : "-";
    log("zov: format of the track (" + app + "): " + std::to_string(line->sample_rate) + " Hz " +
         optional_text(line->bit_depth) + "-bit, from " + name_of(line->bundle) + " pid " + std::to_string(line->pid) +
         "'s line " + std::to_string(ms) + " ms " + (after ? "after" : "before") + " it started");
    told_ = {*since_, line->at};
}

void Formats::fill(State& state, const OutputsAudio& outputs_audio) const {
    if (!state.title) {
        state.sample_rate.reset();
        state.bit_depth.reset();
        state.others.clear();
        return;
    }
    auto line = current_line();
    // Rate and depth come from the same line, so a line without a depth clears the old depth
    // instead of leaving it beside a new rate.
    state.sample_rate = line ? std::optional(line->sample_rate) : std::nullopt;
    state.bit_depth = line ? line->bit_depth : std::nullopt;
    state.others = others(outputs_audio);
}

std::vector<Other> Formats::others(const OutputsAudio& outputs_audio) const {
    // The set gives each program once and in name order, which the stable sort below keeps among
    // equal rates.
    std::set<std::string> bundles;
    for (const Line& line : lines_) bundles.insert(line.bundle);
    std::vector<Other> out;
    for (const std::string& bundle : bundles) {
        if (bundle == player_) continue;
        std::vector<const Line*> of_bundle;
        for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
            if (it->bundle == bundle) of_bundle.push_back(&*it);
        auto line = pick(of_bundle);
        // The process asked about is the one that wrote the picked line. With no `outputs_audio`
        // function set, no program is listed.
        if (!line || !outputs_audio || !outputs_audio(line->pid)) continue;
        auto id = bundle_ids_.find(bundle);
        out.push_back(Other{id == bundle_ids_.end() ? std::nullopt : std::optional(id->second), line->sample_rate});
    }
    std::stable_sort(out.begin(), out.end(), [](const Other& a, const Other& b) { return a.sample_rate > b.sample_rate; });
    return out;
}

std::optional<Formats::Lead> Formats::starts_now(const State& state, Instant now, double wall) const {
    std::optional<double> position;
    if (state.elapsed) {
        position = *state.elapsed;
        // A wall clock that stands before the measurement adds nothing, so the position never
        // moves backwards.
        if (state.playing && state.measured_at) *position += std::max(wall - *state.measured_at, 0.0);
    } else if (since_) {
        position = std::chrono::duration<double>(now - *since_).count();
    }
    // With a duration of 200 s and 190 s elapsed, measured 8 s ago, the position is 198 s and the
    // answer is `EndsIn` 2. A position up to 3 s past the end also counts and gives a negative
    // number of seconds.
    if (state.duration && position && state.playing && std::fabs(*state.duration - *position) <= 3.0)
        return EndsIn{*state.duration - *position};
    if (player_) {
        // Away from the track's end, only a lead learnt earlier for this program counts, and only
        // up to 3 s: a program that logs 10 s ahead says too little about when the change comes.
        auto lead = lead_times_.find(*player_);
        if (lead != lead_times_.end() && lead->second <= 3s) return AppLead{lead->second};
    }
    return std::nullopt;
}

}  // namespace zov::now_playing::format
