#pragma once
// The looks the user chooses for korvel's windows, kept in the user's defaults: the
// appearance of every window and the colours of the response graph's bands.

namespace korvel::app {

struct WindowChoices {
    enum class Appearance { system, light, dark };
    enum class GraphColours { one, perBand };
};

}  // namespace korvel::app
