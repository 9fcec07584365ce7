#pragma once
// The software volume's gain from a saved volume setting. Any thread.

namespace korvel::eq::volume {

// 0 when muted or db is NaN; otherwise 10^(d/20) with d = db clamped to -60..0 dB, so
// the quietest setting is 0.001, never silence.
double volume_gain(bool muted, double db) noexcept;

}  // namespace korvel::eq::volume
