#include "app/system/korvel_links.h"

#include "app/system/desktop_entry.h"
#include "base/whole_file.h"
#include "platform/desktop/link_handler.h"

namespace korvel::app {

std::optional<std::string> claimKorvelLinks(const std::filesystem::path& program, const std::filesystem::path& applications) {
    if (platform::desktop::scheme_handler("korvel")) return std::nullopt;
    const std::filesystem::path entry = applications / "korvel.desktop";
    std::string text;
    try {
        // Throws for a path with a line break, before anything is written.
        text = linkEntry(program.string());
    } catch (const std::exception& e) {
        return std::string("korvel:// links can't open korvel: ") + e.what();
    }
    std::error_code ec;
    // The error is not looked at: a folder that couldn't be made shows up as the write's failure.
    std::filesystem::create_directories(applications, ec);
    WholeFileOptions readable;
    readable.mode = 0644;
    if (auto failure = write_whole_file(entry, text, readable))
        return "korvel:// links can't open korvel: its desktop entry couldn't be written: " + failure->text();
    if (auto why = platform::desktop::make_scheme_handler(entry, "korvel")) return "korvel:// links can't open korvel: " + *why;
    return "korvel:// links now open " + program.string();
}

}  // namespace korvel::app
