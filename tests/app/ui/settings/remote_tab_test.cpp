// The Remote tab over the store on the real korveld, whose phone listener runs plain on
// loopback: the switch turns the remote on, the tab opens pairing while it shows, the QR
// code drawn in the tab decodes (with zbar) to the pairing link the daemon reports, a
// phone pairs with the code in it and appears in the list, where it is renamed and
// revoked; leaving the tab closes pairing. Wrong codes close pairing until a new code is
// asked for, the link is copied as drawn, and the Advanced settings and the guests'
// switch change the daemon's remote, and a kept network that is gone is offered as not
// connected until Automatic is chosen. Guests a phone invited are listed and removed one
// by one or all at once, and Copy Link copies the phone a link of its own. A paired phone's own music sign-ins show in its row
// until Sign Out forgets them.
#include <QLabel>

#include <zbar.h>

#include "app/desktop/phone_sign_ins_shown.h"
#include "app/secrets/phone_sign_ins.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/icons/severity_label.h"
#include "app/ui/kit/text/qs.h"
#include "app/ui/settings/pairing_qr.h"
#include "app/ui/settings/remote_sections.h"
#include "app/usage/analytics_client.h"
#include "app/ui/settings/settings_texts.h"
#include "base/json.h"
#include "tests/app/ui/kit/shown_whole.h"
#include "tests/app/ui/settings/settings_on_korveld.h"
#include "tests/zov/korveld/http_client.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/domains/remote_domain.h"
#include "app/store/domains/windows_domain.h"

namespace korvel::app {
namespace {
namespace remote_tab_test {

namespace json = korvel::json;

// Every QR code zbar finds in the image.
std::vector<std::string> decodeQR(const QImage& picture) {
    QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    std::vector<unsigned char> bytes;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* line = grey.constScanLine(y);
        bytes.insert(bytes.end(), line, line + grey.width());
    }
    zbar::ImageScanner scanner;
    scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::Image image(grey.width(), grey.height(), "Y800", bytes.data(), bytes.size());
    scanner.scan(image);
    std::vector<std::string> found;
    for (auto symbol = image.symbol_begin(); symbol != image.symbol_end(); ++symbol) found.push_back(symbol->get_data());
    image.set_data(nullptr, 0);
    return found;
}

struct RemoteTabOnKorveld : SettingsOnKorveld {
    // The phone listener runs plain on loopback.
    std::vector<std::string> daemonArguments() const override { return {"--remote", "127.0.0.1:0"}; }
    void openRemote() {
        store->windows.settingsShown(true);
        open(SettingsTab::remote);
    }
    bool shows(const QString& text) {
        settle();
        for (QLabel* label : window->findChildren<QLabel*>())
            if (label->isVisible() && label->text() == text) return true;
        return false;
    }
    json::Value remoteInfo() {
        korvel::testing::HttpConnection local(daemon->port());
        auto got = local.exchange("GET", "/remote");
        EXPECT_TRUE(got && got->status == 200);
        return got ? json::parse(got->body) : json::Value();
    }
    // Turns the remote on in the tab and pairs a phone with the code the daemon reports;
    // the phone's id.
    std::string pairAPhone() {
        openRemote();
        EXPECT_TRUE(until([&] { return find("remote.enabled") != nullptr; }));
        press("remote.enabled");
        EXPECT_TRUE(until([&] {
            const auto& r = store->remotes.remote().peek();
            return r && r->running && r->pairing.openUntil;
        }));
        json::Value info = remoteInfo();
        const QUrl url(QString::fromStdString(info["url_base"].get<std::string>()));
        phonePort = static_cast<std::uint16_t>(url.port());
        phoneHost = url.host().toStdString() + ":" + std::to_string(url.port());
        korvel::testing::HttpConnection phone(phonePort);
        auto paired = korvel::testing::pair_phone(phone, phoneHost, info["pairing"]["code"].get<std::string>());
        EXPECT_TRUE(paired && paired->status == 200);
        if (paired) memberCookie = paired->header("Set-Cookie").substr(0, paired->header("Set-Cookie").find(';'));
        EXPECT_TRUE(until([&] { return store->remotes.remote().peek() && store->remotes.remote().peek()->phones.size() == 1; }));
        return store->remotes.remote().peek() && !store->remotes.remote().peek()->phones.empty() ? store->remotes.remote().peek()->phones[0].id : "";
    }
    // A guest joining through an invite of the phone `pairAPhone` paired.
    void inviteAGuest() {
        const std::vector<std::pair<std::string, std::string>> asked = {
            {"Host", phoneHost}, {"Origin", "http://" + phoneHost}, {"Content-Type", "application/json"}};
        korvel::testing::HttpConnection member(phonePort);
        auto withCookie = asked;
        withCookie.push_back({"Cookie", memberCookie});
        withCookie.push_back({"User-Agent", "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)"});
        auto invited = member.exchange("POST", "/remote/invite", withCookie, R"({"level": "music"})");
        ASSERT_TRUE(invited);
        ASSERT_EQ(invited->status, 200) << invited->body;
        const std::string url = json::parse(invited->body)["url"].get<std::string>();
        korvel::testing::HttpConnection guest(phonePort);
        auto fromGuest = asked;
        fromGuest.push_back({"User-Agent", "Mozilla/5.0 (Linux; Android 14) Mobile"});
        auto joined = guest.exchange("POST", "/pair/guest", fromGuest,
                                     json::Value{{"invite", url.substr(url.find("#g=") + 3)}}.dump());
        ASSERT_TRUE(joined);
        ASSERT_EQ(joined->status, 200) << joined->body;
    }
    std::uint16_t phonePort = 0;
    std::string phoneHost, memberCookie;
    // The phones' sign-ins of one run of korvel over `vault`, shown as the running korvel
    // shows them.
    std::shared_ptr<PhoneSignIns> signInsOver(std::shared_ptr<PhoneVault> vault) {
        auto logins = std::make_shared<PhoneSignIns>(std::move(vault));
        auto player = std::make_shared<StreamingPlayer>();
        player->signIns = phoneSignInsShown(logins);
        store->outside.streamingPlayer = player;
        return logins;
    }
    // A sign-in the phone finished, as the player bridge keeps it.
    static void signIn(PhoneSignIns& logins, const std::string& phone, const std::string& service) {
        const std::string login = logins.start(phone, service, false, "verifier");
        logins.install(logins.take(login, service, phone), "token of " + service);
    }
};

TEST_F(RemoteTabOnKorveld, TheTabsQRCodePairsAPhoneThatIsThenRenamedAndRevoked) {
    // The usage client the application sends through records what the tab's actions send.
    AnalyticsClient usage(main, "key", QUrl("http://127.0.0.1:9/batch/"), defaults, false);
    store->outside.analytics->capture = usage.sink().capture;
    struct Unhook {
        EQStore& store;
        ~Unhook() { store.outside.analytics->capture = [](const AnalyticsEvent&) {}; }
    } unhook{*store};
    const auto sent = [&](const std::string& name) {
        return std::count_if(usage.queue.begin(), usage.queue.end(),
                             [&](const nlohmann::json& record) { return record["event"] == name; });
    };
    openRemote();
    ASSERT_TRUE(until([&] { return find("remote.enabled") != nullptr; }));
    EXPECT_FALSE(find("remote.pairing"));  // off: nothing to pair with
    press("remote.enabled");
    ASSERT_TRUE(until([&] {
        const auto& r = store->remotes.remote().peek();
        return r && r->running && r->pairing.openUntil && find("remote.pairing.qr");
    }));
    // The daemon's own view of the link.
    json::Value info = remoteInfo();
    ASSERT_TRUE(info["pairing"]["open_until"].is_number()) << info.dump();
    const std::string link = info["url_base"].get<std::string>() + "/#c=" + info["pairing"]["code"].get<std::string>();
    ASSERT_EQ(link.rfind("http://", 0), 0u);

    // The code as the tab draws it, read back by an independent decoder.
    auto* small = find<settings::SmallQR>("remote.pairing.qr");
    ASSERT_TRUE(small);
    const QImage drawn = window->grab().toImage();
    const QRect where(small->mapTo(window.get(), QPoint(0, 0)), small->size());
    const std::vector<std::string> scanned = decodeQR(drawn.copy(where.adjusted(-4, -4, 4, 4)));
    ASSERT_EQ(scanned, std::vector<std::string>{link});
    // A link over plain HTTP says so, all of it: the warning is as tall as its words need
    // beside its glyph, wrapped at its width.
    auto* unencrypted = find<ui::SeverityLabel>("remote.pairing.unencrypted");
    ASSERT_TRUE(unencrypted);
    settle();
    EXPECT_GT(unencrypted->height(), 3 * QFontMetrics(unencrypted->font()).height() / 2) << "on one line, it is cut";
    EXPECT_TRUE(ui::testing::shownWhole(*unencrypted));
    // Bigger on a click, smaller on Esc; the grown code decodes too. While it shows, the
    // store holds its text, and only then.
    EXPECT_EQ(store->remotes.pictureQRText().peek(), std::nullopt);
    QTest::mouseClick(small, Qt::LeftButton);
    ASSERT_TRUE(until([&] { return find("settings.grownQR") != nullptr; }));
    auto* grown = find<settings::GrownQR>("settings.grownQR");
    EXPECT_EQ(store->remotes.pictureQRText().peek(), link);
    EXPECT_EQ(decodeQR(window->grab().toImage().copy(grown->plate().toRect())), std::vector<std::string>{link});
    QTest::keyClick(grown, Qt::Key_Escape);
    EXPECT_TRUE(until([&] { return !find("settings.grownQR"); }));
    EXPECT_EQ(store->remotes.pictureQRText().peek(), std::nullopt);

    // A phone opens the link it scanned: the code in its fragment pairs it on the listener.
    const QUrl url(QString::fromStdString(scanned[0]));
    const std::string host = url.host().toStdString() + ":" + std::to_string(url.port());
    const std::string code = url.fragment().mid(2).toStdString();
    korvel::testing::HttpConnection phone(static_cast<std::uint16_t>(url.port()));
    auto paired = korvel::testing::pair_phone(phone, host, code);
    ASSERT_TRUE(paired);
    ASSERT_EQ(paired->status, 200) << paired->body;
    ASSERT_TRUE(until([&] { return store->remotes.remote().peek() && store->remotes.remote().peek()->phones.size() == 1; }));
    const std::string id = store->remotes.remote().peek()->phones[0].id;
    EXPECT_TRUE(shows("iPhone"));

    // A double click on the name opens its field too; Escape gives it up, sending nothing.
    const QString nameField = QString::fromStdString("remote.name." + id);
    auto* nameText = find<QLabel>(QString::fromStdString("remote.nameText." + id));
    ASSERT_TRUE(nameText);
    QTest::mouseDClick(nameText, Qt::LeftButton);
    ASSERT_TRUE(until([&] { return find<QLineEdit>(nameField) && find<QLineEdit>(nameField)->isVisible(); }));
    QTest::keyClicks(find<QLineEdit>(nameField), "x");
    QTest::keyClick(find<QLineEdit>(nameField), Qt::Key_Escape);
    ASSERT_TRUE(until([&] { return !find<QLineEdit>(nameField) && find(QString::fromStdString("remote.rename." + id)); }));
    EXPECT_EQ(remoteInfo()["phones"][0]["name"], "iPhone");

    // Renamed in place: Return saves the trimmed name.
    press(QString::fromStdString("remote.rename." + id));
    auto* field = find<QLineEdit>(nameField);
    ASSERT_TRUE(field);
    field->selectAll();
    QTest::keyClicks(field, "  Kitchen ");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(until([&] { return store->remotes.remote().peek()->phones[0].name == "Kitchen"; }));
    EXPECT_EQ(remoteInfo()["phones"][0]["name"], "Kitchen");
    EXPECT_TRUE(shows("Kitchen"));

    // Revoke asks first; Cancel keeps the phone, Revoke removes it.
    press(QString::fromStdString("remote.revoke." + id));
    ASSERT_TRUE(sheet());
    press("remote.revoke.cancel", sheet());
    EXPECT_EQ(remoteInfo()["phones"].size(), 1u);
    EXPECT_EQ(sent("remote_phone_revoked"), 0);
    press(QString::fromStdString("remote.revoke." + id));
    ASSERT_TRUE(sheet());
    press("remote.revoke.confirm", sheet());
    ASSERT_TRUE(until([&] { return store->remotes.remote().peek()->phones.empty(); }));
    EXPECT_EQ(sent("remote_phone_revoked"), 1);
    EXPECT_TRUE(remoteInfo()["phones"].empty());
    EXPECT_TRUE(shows("None yet."));

    // Another tab closes pairing on the daemon; coming back opens a new window.
    press("settings.tab.general");
    ASSERT_TRUE(until([&] { return !store->remotes.pairingShown().peek(); }));
    ASSERT_TRUE(until([&] { return remoteInfo()["pairing"]["open_until"].is_null(); }));
    press("settings.tab.remote");
    ASSERT_TRUE(until([&] { return remoteInfo()["pairing"]["open_until"].is_number(); }));
}

TEST_F(RemoteTabOnKorveld, FiveWrongCodesClosePairingUntilANewCodeIsAskedForAndTheLinkIsCopied) {
    std::vector<std::string> copied;
    store->messages.copy = [&](const std::string& text) { copied.push_back(text); };
    openRemote();
    ASSERT_TRUE(until([&] { return find("remote.enabled") != nullptr; }));
    press("remote.enabled");
    ASSERT_TRUE(until([&] { return find("remote.pairing.qr") && store->remotes.remote().peek()->pairing.openUntil; }));
    json::Value info = remoteInfo();
    const std::string code = info["pairing"]["code"].get<std::string>();
    const std::string link = info["url_base"].get<std::string>() + "/#c=" + code;

    // "Copy link" puts the pairing link, and only it, on the clipboard, and says so.
    press("remote.pairing.copy");
    EXPECT_EQ(copied, std::vector<std::string>{link});
    EXPECT_TRUE(until([&] {
        auto* button = find<ui::ActionButton>("remote.pairing.copy");
        return button && button->text() == "Copied";
    }));

    // A phone tries five wrong codes: the daemon closes pairing and the tab warns.
    const QUrl url(QString::fromStdString(link));
    const std::string host = url.host().toStdString() + ":" + std::to_string(url.port());
    std::string wrong = code;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    korvel::testing::HttpConnection phone(static_cast<std::uint16_t>(url.port()));
    for (int attempt = 1; attempt <= 5; ++attempt) {
        auto refused = korvel::testing::pair_phone(phone, host, wrong);
        ASSERT_TRUE(refused) << attempt;
        EXPECT_NE(refused->status, 200) << attempt;
    }
    ASSERT_TRUE(until([&] { return find("remote.pairing.lockedOut") && find("remote.pairing.closed"); }));
    EXPECT_FALSE(find("remote.pairing.qr"));
    EXPECT_TRUE(remoteInfo()["pairing"]["open_until"].is_null());
    EXPECT_TRUE(shows("Pairing is closed: every code is refused."));

    // "Show a new code" opens a new window with another code, drawn in the QR code.
    press("remote.pairing.newCode");
    ASSERT_TRUE(until([&] { return find("remote.pairing.qr") && remoteInfo()["pairing"]["open_until"].is_number(); }));
    const std::string fresh = remoteInfo()["pairing"]["code"].get<std::string>();
    EXPECT_NE(fresh, code);
    auto* small = find<settings::SmallQR>("remote.pairing.qr");
    ASSERT_TRUE(small);
    const QRect where(small->mapTo(window.get(), QPoint(0, 0)), small->size());
    EXPECT_EQ(decodeQR(window->grab().toImage().copy(where.adjusted(-4, -4, 4, 4))),
              std::vector<std::string>{info["url_base"].get<std::string>() + "/#c=" + fresh});

    // Showing pairing anew (leaving the tab and coming back) takes the warning away.
    press("settings.tab.general");
    press("settings.tab.remote");
    ASSERT_TRUE(until([&] { return find("remote.pairing.qr") != nullptr; }));
    EXPECT_FALSE(find("remote.pairing.lockedOut"));
}

TEST_F(RemoteTabOnKorveld, TheAdvancedSettingsAndTheGuestsSwitchChangeTheDaemonsRemote) {
    openRemote();
    ASSERT_TRUE(until([&] { return find("remote.advanced") != nullptr; }));
    EXPECT_FALSE(find("remote.guestAccess.picker"));  // closed until asked for
    press("remote.advanced");
    ASSERT_TRUE(find("remote.guestAccess.picker"));
    EXPECT_TRUE(shows("A phone's Invite asks what its guests can do."));
    EXPECT_EQ(remoteInfo()["guest_access"], "ask");

    choose("remote.guestAccess.picker", "Full");
    ASSERT_TRUE(until([&] { return remoteInfo()["guest_access"] == "full"; }));
    EXPECT_TRUE(until([&] { return shows("Guests can do everything, the EQ included, except invite others."); }));

    EXPECT_EQ(remoteInfo()["guests_browse_library"], false);
    press("remote.guestsBrowseLibrary");
    ASSERT_TRUE(until([&] { return remoteInfo()["guests_browse_library"] == true; }));

    // With one network or none and Automatic chosen there is nothing to pick.
    if (remoteInfo()["lan"]["interfaces"].size() < 2) {
        EXPECT_FALSE(find("remote.network.picker"));
    }

    // The section stays open across redraws and closes on a second click.
    EXPECT_TRUE(find("remote.guestAccess.picker"));
    press("remote.advanced");
    EXPECT_TRUE(until([&] { return !find("remote.guestAccess.picker"); }));
    EXPECT_EQ(remoteInfo()["guest_access"], "full");
}

TEST_F(RemoteTabOnKorveld, GuestsInvitedByAPhoneAreListedUntilRemovedAndThePhoneGetsItsOwnLink) {
    const std::string member = pairAPhone();
    EXPECT_TRUE(shows("No guests. A paired phone can invite them from its Music tab."));
    EXPECT_FALSE(find("remote.removeAllGuests"));
    inviteAGuest();
    inviteAGuest();
    ASSERT_TRUE(until([&] { return store->remotes.remote().peek() && store->remotes.remote().peek()->guests.size() == 2; }));
    const std::vector<RemoteGuest> guests = store->remotes.remote().peek()->guests;
    for (const RemoteGuest& guest : guests) {
        EXPECT_TRUE(shows(qs(guest.name))) << guest.name;
        EXPECT_TRUE(shows(settings::settingsDetail(guest))) << guest.name;
    }
    EXPECT_FALSE(shows("No guests. A paired phone can invite them from its Music tab."));

    // Remove takes one guest away at once, without asking; Remove all guests the rest.
    press(QString::fromStdString("remote.removeGuest." + guests[0].id));
    EXPECT_FALSE(sheet());
    ASSERT_TRUE(until([&] { return remoteInfo()["guests"].size() == 1; }));
    EXPECT_EQ(remoteInfo()["guests"][0]["id"], guests[1].id);
    press("remote.removeAllGuests");
    ASSERT_TRUE(until([&] { return remoteInfo()["guests"].empty(); }));
    EXPECT_TRUE(until([&] { return shows("No guests. A paired phone can invite them from its Music tab."); }));
    // The phone that invited them stays paired.
    ASSERT_EQ(remoteInfo()["phones"].size(), 1u);
    EXPECT_EQ(remoteInfo()["phones"][0]["id"], member);

    // Copy Link puts a fresh link of the phone's own on the clipboard, and its row says so.
    std::vector<std::string> copied;
    store->messages.copy = [&](const std::string& text) { copied.push_back(text); };
    press(QString::fromStdString("remote.copyLink." + member));
    ASSERT_TRUE(until([&] { return copied.size() == 1; }));
    EXPECT_EQ(copied[0].rfind(remoteInfo()["url_base"].get<std::string>() + "/#t=", 0), 0u) << copied[0];
    EXPECT_TRUE(until([&] { return shows("Link copied: open it on the phone (valid for 10 minutes)"); }));
}

// korveld over a data folder whose remote keeps a network this computer doesn't have.
struct RemoteTabOverAGoneNetwork : RemoteTabOnKorveld {
    std::unique_ptr<korvel::testing::DaemonProcess> launchDaemon() override {
        std::filesystem::create_directories(dir.path() / "data");
        std::filesystem::copy_file(std::filesystem::path(KORVEL_TEST_FIXTURES) / "settings" / "zov-gone-network.json",
                                   dir.path() / "data" / "zov.json");
        return RemoteTabOnKorveld::launchDaemon();
    }
};

TEST_F(RemoteTabOverAGoneNetwork, ItIsOfferedAsNotConnectedUntilAutomaticIsChosen) {
    openRemote();
    ASSERT_TRUE(until([&] { return find("remote.advanced") != nullptr; }));
    ASSERT_EQ(remoteInfo()["lan"]["interface"], "gone0");
    press("remote.advanced");
    auto* lan = find<ui::PopUpListButton>("remote.network.picker");
    ASSERT_TRUE(lan);
    EXPECT_EQ(lan->accessibleValue(), "gone0 (not connected)");
    choose("remote.network.picker", "Automatic");
    ASSERT_TRUE(until([&] { return remoteInfo()["lan"]["interface"].is_null(); }));
    if (remoteInfo()["lan"]["interfaces"].size() < 2) {
        EXPECT_TRUE(until([&] { return !find("remote.network.picker"); }));
    }
}

TEST_F(RemoteTabOnKorveld, APhonesOwnSignInsShowInItsRowUntilSignOutForgetsThem) {
    auto vault = std::make_shared<MemoryVault>();
    auto logins = signInsOver(vault);
    const std::string id = pairAPhone();
    ASSERT_EQ(id.size(), 16u);
    const QString signOut = QString::fromStdString("remote.signOut." + id);
    EXPECT_FALSE(find(signOut));

    // Sign-ins finished while the tab shows appear in the phone's row, in a fixed order.
    signIn(*logins, id, "tidal");
    EXPECT_TRUE(until([&] { return shows("Signed in to TIDAL"); }));
    signIn(*logins, id, "apple");
    EXPECT_TRUE(until([&] { return shows("Signed in to Apple Music, TIDAL"); }));

    // The next run lists what the vault kept as soon as the tab shows.
    window.reset();
    logins = signInsOver(vault);
    open(SettingsTab::remote);
    EXPECT_TRUE(until([&] { return shows("Signed in to Apple Music, TIDAL"); }));
    const std::string started = logins->start(id, "tidal", false, "verifier");

    // Sign Out forgets both, from the vault too, and the sign-in the phone started.
    ASSERT_TRUE(find(signOut));
    press(signOut);
    EXPECT_TRUE(until([&] { return !find(signOut); }));
    EXPECT_FALSE(shows("Signed in to Apple Music, TIDAL"));
    EXPECT_TRUE(vault->keys().empty());
    EXPECT_EQ(logins->pendingCount(), 0u);
    EXPECT_THROW(logins->take(started, "tidal", id), PhoneSignInError);
    // The daemon was told nothing: the phone is still paired.
    EXPECT_EQ(remoteInfo()["phones"].size(), 1u);
}

TEST(RemoteTabSections, FollowThePluginsAndTheListener) {
    using S = settings::RemoteSection;
    Remote stopped;
    Remote running;
    running.running = true;
    struct Case {
        bool remoteOn, streamingOn;
        std::optional<Remote> remote;
        std::vector<S> sections;
    } cases[] = {
        {false, true, running, {S::off}},
        {true, true, std::nullopt, {S::waiting}},
        {true, true, stopped, {S::remote, S::phones, S::guests}},
        {true, false, running, {S::remote, S::pairing, S::phones, S::guests}},
        {true, true, running, {S::remote, S::pairing, S::phones, S::guests, S::playFromPhones}},
    };
    for (const Case& c : cases) EXPECT_EQ(settings::remoteSections(c.remoteOn, c.streamingOn, c.remote), c.sections);
}

TEST(RemoteTabTexts, NameSignInsAndTheRevokedPhone) {
    EXPECT_EQ(settings::signInLine({}), std::nullopt);
    EXPECT_EQ(settings::signInLine({"apple", "tidal"}), "Signed in to Apple Music, TIDAL");
    EXPECT_EQ(settings::revokeTitle(std::string("Work phone")), "Revoke Work phone?");
    EXPECT_EQ(settings::revokeTitle(std::nullopt), "Revoke this phone?");
}

}  // namespace remote_tab_test
}  // namespace
}  // namespace korvel::app
