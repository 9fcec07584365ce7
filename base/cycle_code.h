#pragma once
// Marks a function the audio data thread runs every cycle. The compiler gathers such
// functions into one stretch of the program's text, apart from the code around them
// in their files: a cycle whose code the rest of the machine pushed out of the caches
// while the thread slept then fetches fewer lines and pages of it. Nothing else about
// the function changes.

#define KORVEL_CYCLE_CODE __attribute__((hot))
