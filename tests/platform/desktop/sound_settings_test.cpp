// Which program opens the sound settings: the first of the fixed list that the search
// path holds as an executable file, found in folders made for the test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/desktop/sound_settings.h"

namespace korvel::platform::desktop {
namespace {
namespace sound_settings_test {

namespace fs = std::filesystem;

struct Folders {
    fs::path root;
    Folders() {
        std::string pattern = (fs::temp_directory_path() / "korvel-sound-settings-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        fs::create_directories(root / "a");
        fs::create_directories(root / "b");
    }
    ~Folders() { fs::remove_all(root); }
    void program(const std::string& folder, const std::string& name, bool runs = true) const {
        fs::path file = root / folder / name;
        std::ofstream(file) << "#!/bin/sh\n";
        ::chmod(file.c_str(), runs ? 0755 : 0644);
    }
    std::string path(const std::string& folder) const { return (root / folder).string(); }
};

TEST(SoundSettings, TheFirstKnownProgramOnThePathOpensThemAndSaysWhatItIs) {
    Folders here;
    const std::string path = here.path("a") + ":" + here.path("b");
    EXPECT_EQ(findSoundSettings(path), std::nullopt);
    EXPECT_EQ(findSoundSettings(""), std::nullopt);
    // The volume control alone: the link names it for what it is.
    here.program("b", "pavucontrol");
    auto found = findSoundSettings(path);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->program, here.path("b") + "/pavucontrol");
    EXPECT_TRUE(found->args.empty());
    EXPECT_EQ(found->title, "Open Volume Control");
    // A file that cannot run is not a program; the desktop's own settings come first,
    // opened on their sound page, in whichever folder of the path they are.
    here.program("a", "gnome-control-center", false);
    EXPECT_EQ(findSoundSettings(path)->title, "Open Volume Control");
    here.program("b", "gnome-control-center");
    found = findSoundSettings(path);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->program, here.path("b") + "/gnome-control-center");
    EXPECT_EQ(found->args, std::vector<std::string>{"sound"});
    EXPECT_EQ(found->title, "Open Sound Settings");
    // Relative folders of the path are never searched.
    fs::path was = fs::current_path();
    fs::current_path(here.root);
    EXPECT_EQ(findSoundSettings("a:b"), std::nullopt);
    fs::current_path(was);
}

TEST(SoundSettings, OpeningStartsTheProgramFoundWithItsOwnArguments) {
    Folders here;
    // A stand-in that writes down its arguments where the test can read them.
    const fs::path said = here.root / "said";
    {
        std::ofstream(here.root / "a" / "pavucontrol") << "#!/bin/sh\necho \"ran $#\" > '" << said.string() << "'\n";
        ::chmod((here.root / "a" / "pavucontrol").c_str(), 0755);
    }
    auto found = findSoundSettings(here.path("a"));
    ASSERT_TRUE(found);
    EXPECT_EQ(openSoundSettings(*found), std::nullopt);
    std::string line;
    for (int i = 0; i < 500 && line.empty(); ++i) {
        std::ifstream in(said);
        std::getline(in, line);
        if (line.empty()) ::usleep(10000);
    }
    EXPECT_EQ(line, "ran 0");
    EXPECT_NE(openSoundSettings({(here.root / "none").string(), {}, "Open Sound Settings"}), std::nullopt);
}

}  // namespace sound_settings_test
}  // namespace
}  // namespace korvel::platform::desktop
