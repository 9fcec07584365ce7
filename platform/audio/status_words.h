#pragma once
// A status code of the audio server layer in words, for log lines and error texts: what
// the code means on this machine's audio server, then the code itself as the server
// names it (a four-character code in quotes, any other number in decimal), so that a
// line is read without a table and still matched to the code.

#include <string>

#include "platform/audio/types.h"

namespace korvel::audio {

// "the audio server doesn't allow it ('nope')"; for a code without a meaning of its own,
// "the audio server answered '<code>'" or "... answered <number>". Any thread.
std::string status_words(Status status);

}  // namespace korvel::audio
