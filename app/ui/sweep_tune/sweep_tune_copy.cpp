/*
 * Puts the window's sentences together from an English pattern and values already written as text.
 * Patterns with %@ go through `filled`, fixed words through `localized`, and frequencies and gains
 * are first formatted by the two small helpers in the default QLocale. Peak and dip sentences are
 * whole patterns of their own, not one pattern with a word put in.
 */
#include "app/ui/sweep_tune/sweep_tune_copy.h"

#include <QLocale>

#include "app/client/app_message.h"
#include "app/support/format.h"

namespace korvel::app {

namespace {

// The values take the places of the %@ marks in order, so a call has to list them as the English
// pattern names them.
std::string filled(const std::string& english, const std::vector<std::string>& values) {
    return AppMessage::filled(english, values).text;
}
std::string hz(double value) { return Format::hz(value, false, QLocale()); }
std::string db(double value, bool unit) { return Format::db(value, unit, QLocale()); }

}  // namespace

std::string SweepTuneCopy::step(SweepTuneStep step) {
    // The number is the enum's own value, so renumbering the steps changes this text; the 4 is
    // written by hand.
    return filled("Step %@ of 4", {std::to_string(static_cast<int>(step))});
}

std::string SweepTuneCopy::kind(SweepTuneKind kind) {
    return localized(kind == SweepTuneKind::peak ? "Peak" : "Dip");
}

std::string SweepTuneCopy::fixTitle(const SweepTuneBell& bell) {
    return filled(bell.kind == SweepTuneKind::peak ? "Peak at %@" : "Dip at %@", {hz(bell.frequency)});
}

std::string SweepTuneCopy::fixes(std::int64_t count) {
    // Only 1 has its own text: 0 gives "0 fixes".
    return count == 1 ? localized("1 fix") : filled("%@ fixes", {std::to_string(count)});
}

std::optional<std::string> SweepTuneCopy::progress(const std::optional<SweepTunePending>& pending) {
    // There is nothing to tell until a start is marked. A start alone gives the first sentence, a
    // start with a top the second.
    if (!pending || !pending->start) return std::nullopt;
    const bool peak = pending->kind == SweepTuneKind::peak;
    if (!pending->top) return filled(peak ? "Peak started at %@." : "Dip started at %@.", {hz(*pending->start)});
    return filled(peak ? "Peak started at %@, loudest at %@." : "Dip started at %@, quietest at %@.",
                  {hz(*pending->start), hz(*pending->top)});
}

// The fix list hands these to its gain readouts as their widest texts. -11.8 stands beside the two
// ends because a value with a decimal can take more room than -12.
std::vector<std::string> SweepTuneCopy::widestGain() { return {db(-12, true), db(12, true), db(-11.8, true)}; }

double SweepTuneCopy::dbfs(double level, std::optional<OutputKind> kind) {
    // The level counts down from the ceiling: a ceiling of -3 and a level of -20 give -23, and a
    // level of 0 is the ceiling itself.
    return SweepTuneView::ceiling(kind) + level;
}

std::string SweepTuneCopy::switchTo(SweepTuneKind kind) {
    return localized(kind == SweepTuneKind::dip ? "Switch to Dip" : "Switch to Peak");
}

std::string SweepTuneCopy::autoEqTaste(const std::string& name) {
    return filled("“%@” is an AutoEq correction playing as your taste.", {name});
}

std::string SweepTuneCopy::useAsCorrection(const std::string& output) {
    return filled("Use as correction for %@", {output});
}

std::string SweepTuneCopy::ranges() {
    Format::Typed one{1, QLocale()};
    // The limits are literals, and the fix list holds its gain steps to the same -12 and 12, so
    // the two have to change together.
    return filled("Q runs %@ to %@. Gain runs %@ to %@ in half steps.",
                  {one.format(0.3), one.format(10), db(-12, false), db(12, true)});
}

std::string SweepTuneCopy::mergeInto(const SweepTuneBell& into) {
    return filled("Merge into one at %@, %@?", {hz(into.frequency), db(into.gain, true)});
}

std::string SweepTuneCopy::savedTitle(const std::string& name) { return filled("Saved “%@”", {name}); }

std::string SweepTuneCopy::usedLine(const std::string& preset, const std::string& output) {
    return filled("“%@” is the correction for %@. Rest your ears, then check it with familiar music.", {preset, output});
}

std::string SweepTuneCopy::phoneRunning(const std::string& phone) { return filled("%@ is running Sweep Tune", {phone}); }
std::string SweepTuneCopy::phoneOn(const std::string& output) { return filled("on %@.", {output}); }
std::string SweepTuneCopy::confirmFor(const std::string& phone) { return filled("Confirm for %@", {phone}); }
std::string SweepTuneCopy::dbfsValue(double dbfs) { return filled("%@ dBFS", {db(dbfs, false)}); }
std::string SweepTuneCopy::notConnected(const std::string& phone) {
    return filled("%@ isn't connected: its tone stops until it plays again.", {phone});
}

}  // namespace korvel::app
