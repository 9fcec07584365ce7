// Who an app is on a server that records its clients' applications (PipeWire): the
// sandbox's app id, application.id, the desktop entry that runs its binary, or the
// binary's name; its name from the entry or application.name; the desktop's event
// sounds and the entries hidden from menus under "System sounds". The desktop's entries
// are the test's own: XDG_DATA_HOME and XDG_DATA_DIRS point into a scratch folder.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "eq-macos/apps/identity.h"
#include "platform/desktop/desktop_entries.h"
#include "tests/support/temp_folder.h"

namespace korvel::engine::apps {
namespace {

namespace fs = std::filesystem;

// XDG_DATA_HOME and XDG_DATA_DIRS as the test sets them, put back at its end.
struct DataDirs {
    zov::testing::TempFolder dir;
    // Empty optionals stand for variables that were not set at all, which the destructor has to
    // tell apart from ones set to an empty string.
    std::optional<std::string> home, dirs;
    DataDirs() {
        // The values are copied before the setenv calls below, which may invalidate the pointers
        // getenv returned.
        if (const char* v = ::getenv("XDG_DATA_HOME")) home = v;
        if (const char* v = ::getenv("XDG_DATA_DIRS")) dirs = v;
        fs::create_directories(dir.path() / "home" / "applications");
        // Writing an entry creates no folders, so those the tests write into are made here, along
        // with the sub-folder that gives an entry id its prefix.
        fs::create_directories(dir.path() / "system" / "applications" / "org");
        ::setenv("XDG_DATA_HOME", (dir.path() / "home").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", ("relative/ignored:" + (dir.path() / "system").string()).c_str(), 1);
    }
    // The destructor's body runs before the members are destroyed, so the variables stop pointing
    // at the scratch folder before its own destructor runs.
    ~DataDirs() {
        home ? ::setenv("XDG_DATA_HOME", home->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
        dirs ? ::setenv("XDG_DATA_DIRS", dirs->c_str(), 1) : ::unsetenv("XDG_DATA_DIRS");
    }
    // The path is relative to the scratch folder and starts with home or system. The stream is a
    // temporary, closed at the end of the statement, so the file is complete when this returns.
    void entry(const fs::path& relative, const std::string& body) {
        std::ofstream(dir.path() / relative) << "[Desktop Entry]\n" << body;
    }
};

// The default role is one other than an event, so a case reaches the system sounds by role only
// when it says so.
audio::AppProperties app(std::string portal, std::string id, std::string binary, std::string name,
                         std::vector<std::string> roles = {"Music"}) {
    return audio::AppProperties{std::move(portal), std::move(id), std::move(binary), std::move(name), std::move(roles)};
}

TEST(LinuxAppIdentity, TheIdComesFromTheSandboxThenTheAppThenTheDesktopEntryThenTheProgram) {
    DataDirs data;
    data.entry("system/applications/mpv.desktop", "Type=Application\nName=mpv Media Player\nExec=mpv --player-operation-mode=pseudo-gui -- %U\n");
    // The file lies in a sub-folder, and its id joins the path with a dash:
    // org/gnome.Music.desktop becomes org-gnome.Music. The program to match is gnome-music, after
    // env and its assignment.
    data.entry("system/applications/org/gnome.Music.desktop", "Type=Application\nName=Music\nExec=env GDK_BACKEND=x11 gnome-music\n");
    data.entry("system/applications/quoted.desktop", "Type=Application\nName=Quoted\nExec=\"/opt/My Player/player bin\" %f\n");
    data.entry("system/applications/helper.desktop", "Type=Application\nName=Helper\nNoDisplay=true\nExec=helperd\n");
    // Found by the sandbox's id and not by its program: the case below reports bwrap as the
    // binary, while Exec starts flatpak.
    data.entry("system/applications/org.example.Sandboxed.desktop", "Type=Application\nName=Sandboxed Player\nExec=flatpak run org.example.Sandboxed\n");
    data.entry("system/applications/gone.desktop", "Type=Application\nName=Gone\nExec=gone\n");
    // Its Exec would match the program linked, but the type rules it out, so the case expects the
    // name linked and not A link.
    data.entry("system/applications/link.desktop", "Type=Link\nName=A link\nExec=linked\n");
    // The user's own entry hides the system's of the same id.
    data.entry("home/applications/gone.desktop", "Type=Application\nName=Gone\nHidden=true\nExec=gone\n");
    struct Case {
        const char* what;
        audio::AppProperties app;
        std::optional<Ident> ident;  // none: not an app
    };
    // Ids made from a program's name drop the folders (/usr/bin/aplay gives aplay), turn
    // characters such as a space or a colon into dashes (my player:2 gives my-player-2), and keep
    // clear of the reserved id system by becoming system-program. Event roles count as system
    // sounds only when no other kind of role stands beside them.
    const Case cases[] = {
        {"the sandbox's id, named by its entry", app("org.example.Sandboxed", "other.id", "bwrap", "sandboxed"),
         Ident{"org.example.Sandboxed", "Sandboxed Player", true}},
        {"application.id without an entry, named by application.name: a claim, beside the id of its own",
         app("", "org.example.Tool", "tool", "Tool"), Ident{"org.example.Tool", "Tool", true, true, "", "tool", "Tool"}},
        {"a claim of the system sounds' id is passed over", app("", "system", "pacat", "Evil"), Ident{"pacat", "Evil", true}},
        {"a claim of korvel's ids is passed over", app("", "com.korvel.menubar", "pacat", "paplay"),
         Ident{"pacat", "paplay", true}},
        {"a program called system is not the system sounds", app("", "", "system", ""),
         Ident{"system-program", "system-program", true}},
        {"an application.id that is no safe id is passed over", app("", "../../etc", "mpv", "mpv"),
         Ident{"mpv", "mpv Media Player", true}},
        {"the entry that runs the binary", app("", "", "mpv", "mpv"), Ident{"mpv", "mpv Media Player", true}},
        {"an entry run through env, in a sub-folder", app("", "", "gnome-music", "gnome-music"),
         Ident{"org-gnome.Music", "Music", true}},
        {"a quoted program path", app("", "", "player bin", "Player"), Ident{"quoted", "Quoted", true}},
        {"no entry: the program's name", app("", "", "pw-play", "pw-play"), Ident{"pw-play", "pw-play", true}},
        {"no entry and no name: the program's name for both", app("", "", "/usr/bin/aplay", ""),
         Ident{"aplay", "aplay", true}},
        {"a hidden entry is none", app("", "", "gone", "Gone"), Ident{"gone", "Gone", true}},
        {"a link is no application", app("", "", "linked", ""), Ident{"linked", "linked", true}},
        {"an odd program name made safe", app("", "", "my player:2", ""), Ident{"my-player-2", "my-player-2", true}},
        {"only application.name", app("", "", "", "Some App"), Ident{"Some-App", "Some App", true}},
        {"an entry hidden from menus is system sounds", app("", "", "helperd", "helperd"),
         Ident{"system", "System sounds", false}},
        {"only event streams are system sounds", app("", "", "canberra-gtk-play", "", {"Event", "notification"}),
         Ident{"system", "System sounds", false}},
        {"an event stream beside music is the app", app("", "", "pw-play", "", {"Event", "Music"}),
         Ident{"pw-play", "pw-play", true}},
        {"the menu-bar application is no app", app("", "", "korvel", "korvel"), std::nullopt},
        {"nothing named is no app", app("", "", "", ""), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(identify(c.app), c.ident);
    }
}

TEST(LinuxAppIdentity, EveryIdMadeIsWellFormedAndBundleIdsStayWellFormed) {
    for (const char* name : {"a..b", ".hidden", "trailing.", "with/slash", "ünïcode", "tab\tname", "x"})
        EXPECT_TRUE(well_formed(id_from_name(name))) << name << " -> " << id_from_name(name);
    EXPECT_EQ(id_from_name(std::string(300, 'a')).size(), 255u);
    // Nothing usable is left of a name of dots alone, and the answer is an empty string, so a
    // caller has to treat empty as no id.
    EXPECT_EQ(id_from_name("..."), "");
    for (const char* bundle : {"com.example.player", "com.apple.Safari", "org.mozilla.firefox", "a-b.c-d"})
        EXPECT_TRUE(well_formed(bundle)) << bundle;
}

TEST(DesktopEntries, TheDataFoldersAreTheUsersThenTheSystemsAbsoluteOnes) {
    DataDirs data;
    // The home folder comes first, and the relative path that the fixture puts ahead of the system
    // folder is dropped, so two folders remain of the three given.
    EXPECT_EQ(desktop::data_folders(),
              (std::vector<std::string>{(data.dir.path() / "home").string(), (data.dir.path() / "system").string()}));
}

}  // namespace
}  // namespace korvel::engine::apps
