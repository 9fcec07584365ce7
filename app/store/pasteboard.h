#pragma once
// The clipboard as the store uses it: presets are imported from its plain text, and
// links are copied onto it. The general one is the desktop's clipboard; a process
// without a graphical application has none, and then there is nothing to read or fill.

#include <memory>
#include <optional>
#include <string>

namespace korvel::app {

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // The plain text it holds; none when it holds no text.
    virtual std::optional<std::string> text() = 0;
    // Clears it, then puts the text on it as plain text.
    virtual void put(const std::string& text) = 0;
    // The desktop's clipboard.
    static std::shared_ptr<Pasteboard> general();
};

}  // namespace korvel::app
