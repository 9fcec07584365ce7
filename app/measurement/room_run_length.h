#pragma once
// How much audio one room measurement run analyses: 10 s. A test may shorten it with
// KORVEL_ROOM_RUN_MS, a whole number of milliseconds from one period of the measurement
// noise (2667 ms: the analysis finds where in the noise a recording lies from a whole
// period) up to 10000; any other value, or none, keeps 10 s. A value may only shorten
// the length: nothing a user's environment holds makes a run longer or shorter than
// what the analysis needs.

namespace korvel::app {

inline constexpr double kRoomRunSeconds = 10;

// The length `text` (the variable's value, or null) asks for, in seconds.
double roomRunSecondsFrom(const char* text);

// The length in force, read from the environment once, at its first use. Any thread.
double roomRunSeconds();

}  // namespace korvel::app
