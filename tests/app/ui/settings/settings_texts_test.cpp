// The settings' words for model values: every case its own text, the moved volume in the
// locale's digits, guests' end times on a 24-hour clock, the network picker's rows, and why
// phones can't use this computer's Apple Music.

#include <ctime>
#include <set>

#include <gtest/gtest.h>

#include <QLocale>

#include "app/ui/settings/settings_texts.h"

namespace korvel::app {
namespace {
namespace settings_texts_test {

using settings::settingsText;

// A local time on 5 January 2026, whatever the machine's time zone.
std::int64_t localAt(int hour, int minute) {
    std::tm local{};
    local.tm_year = 126;
    local.tm_mon = 0;
    local.tm_mday = 5;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

struct LocaleScope {
    explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(QLocale::c()); }
};

TEST(SettingsTexts, EveryCaseHasItsOwnWords) {
    using S = RemoteHttps::State;
    const S states[] = {S::provisioning, S::waitingForDns, S::issuing,        S::ready,          S::renewing,
                        S::updatingAddress, S::retrying,   S::expired,        S::keyUnavailable, S::listenerFailed};
    std::set<QString> seen;
    for (S s : states) {
        const QString text = settingsText(s);
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.endsWith('.')) << text.toStdString();
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), std::size(states));
    EXPECT_EQ(settingsText(S::waitingForDns), "Waiting for DNS");
    EXPECT_EQ(settingsText(S::listenerFailed), "Can't listen on the port");

    std::set<QString> allows;
    for (GuestAccess a : allGuestAccesses) allows.insert(settings::settingsAllows(a));
    EXPECT_EQ(allows.size(), allGuestAccesses.size());
    EXPECT_EQ(settings::settingsAllows(GuestAccess::ask), "A phone's Invite asks what its guests can do.");

    EXPECT_EQ(settingsText(GuestLevel::music), "Music");
    EXPECT_EQ(settingsText(GuestLevel::musicControls), "Music + Controls");
    EXPECT_EQ(settingsText(GuestLevel::full), "Full");
    EXPECT_EQ(settingsText(OutputKind::headphones), "Headphones");
    EXPECT_EQ(settingsText(OutputKind::speakers), "Speakers");
}

TEST(SettingsTexts, TheMovedVolumeOnlyWhenSomethingWasMoved) {
    struct Case {
        std::optional<double> movedDb;
        QLocale locale;
        std::optional<QString> note;
    } cases[] = {
        {std::nullopt, QLocale::c(), std::nullopt},
        {0.0, QLocale::c(), std::nullopt},
        {-3.0, QLocale::c(), std::nullopt},
        {6.0, QLocale::c(), "6 dB moved to the device"},
        {2.5, QLocale::c(), "2.5 dB moved to the device"},
        {2.96, QLocale::c(), "3 dB moved to the device"},
        {2.5, QLocale(QLocale::German, QLocale::Germany), "2,5 dB moved to the device"},
    };
    for (const Case& c : cases) {
        LocaleScope scope(c.locale);
        Volume volume;
        volume.movedDb = c.movedDb;
        EXPECT_EQ(settings::settingsMovedNote(volume), c.note) << c.movedDb.value_or(-99);
    }
}

TEST(SettingsTexts, AGuestEndsOnATwentyFourHourClock) {
    struct Case {
        GuestLevel level;
        int hour, minute;
        const char* detail;
    } cases[] = {
        {GuestLevel::music, 21, 5, "Music, until 21:05"},
        {GuestLevel::full, 0, 7, "Full, until 00:07"},
        {GuestLevel::musicControls, 9, 5, "Music + Controls, until 09:05"},
    };
    // A locale whose own clock has a.m. and p.m. changes nothing.
    LocaleScope scope(QLocale(QLocale::English, QLocale::UnitedStates));
    for (const Case& c : cases) {
        RemoteGuest guest;
        guest.level = c.level;
        guest.expiresAt = localAt(c.hour, c.minute);
        EXPECT_EQ(settings::settingsDetail(guest), c.detail);
    }
}

TEST(SettingsTexts, TheNetworkPickerRows) {
    using Rows = std::vector<std::pair<std::optional<std::string>, QString>>;
    RemoteLan lan;
    lan.interfaces = {{"enp3s0", "192.168.1.20"}, {"wlan0", "10.0.0.3"}};
    EXPECT_EQ(settings::settingsChoices(lan),
              (Rows{{std::nullopt, "Automatic"}, {"enp3s0", "enp3s0 (192.168.1.20)"}, {"wlan0", "wlan0 (10.0.0.3)"}}));
    lan.interface = "eth7";
    EXPECT_EQ(settings::settingsChoices(lan).back(), (Rows::value_type{"eth7", "eth7 (not connected)"}));
    lan.interface = "wlan0";
    EXPECT_EQ(settings::settingsChoices(lan).size(), 3u);
}

// Each thing that stops phones browsing Apple Music here has its own sentence, naming what
// stops it on this machine (never another system's settings); nothing once Apple confirmed
// the storefront, whatever the why phones were told before.
TEST(SettingsTexts, WhyPhonesCantUseAppleMusicHereSaysWhatStopsItOnThisMachine) {
    struct Case {
        std::optional<AppleForPhones> told;
        std::optional<const char*> names;  // a word the sentence must hold; none: no sentence
    } cases[] = {
        {std::nullopt, "sound engine"},
        {AppleForPhones{false, std::nullopt, "Apple Music isn't set up on this computer."}, "add its developer token"},
        {AppleForPhones{false, "us", ""}, "add its developer token"},
        {AppleForPhones{true, std::nullopt, "This computer can't reach Apple Music right now"}, "storefront"},
        {AppleForPhones{true, "gb", ""}, std::nullopt},
        {AppleForPhones{true, "gb", "left over"}, std::nullopt},
    };
    std::set<QString> reasons;
    for (const Case& c : cases) {
        const std::optional<QString> why = settings::settingsWhy(c.told);
        SCOPED_TRACE(why.value_or("(none)").toStdString());
        ASSERT_EQ(why.has_value(), c.names.has_value());
        if (!why) continue;
        EXPECT_TRUE(why->contains(*c.names));
        EXPECT_TRUE(why->endsWith('.'));
        for (const char* elsewhere : {"Mac", "Apple ID", "System Settings", "Privacy", "subscription"})
            EXPECT_FALSE(why->contains(elsewhere)) << elsewhere;
        reasons.insert(*why);
    }
    // The file not setting Apple Music up reads alike whatever else was told.
    EXPECT_EQ(reasons.size(), 3u);
}

TEST(SettingsTexts, LastSeenInWords) {
    struct Case {
        std::int64_t ago;
        const char* text;
    } cases[] = {
        {30, "Last seen just now"},           {5 * 60, "Last seen 5 minutes ago"},   {60, "Last seen 1 minute ago"},
        {3600, "Last seen 1 hour ago"},       {30 * 3600, "Last seen yesterday"},    {3 * 86400, "Last seen 3 days ago"},
        {14 * 86400, "Last seen 2 weeks ago"}, {400 * 86400, "Last seen 1 year ago"}, {-50, "Last seen just now"},
    };
    for (const Case& c : cases) EXPECT_EQ(settings::lastSeen(1'000'000, 1'000'000 + c.ago), c.text) << c.ago;
}

}  // namespace settings_texts_test
}  // namespace
}  // namespace korvel::app
