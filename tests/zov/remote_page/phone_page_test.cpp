// The phone page in a real headless browser against the real korveld's phone listener
// on loopback, with a real media player (mpv on a private session bus) telling it what
// plays: pairing with the code, the state, presets, the switch, the volume and the media
// keys, what plays and its title as text, refusals as the daemon's sentences, guests
// joining from an invite and another browser from the phone's link, the stream
// recovering when the daemon comes back, the room measured through the computer's
// application, the sound edited from the phone (a copy of a preset, its bands, an
// effect's switch, deleting), and what the page looks like at a phone's size against
// reviewed pictures.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <QColor>
#include <QImage>

#include "base/json.h"
#include "tests/platform/media/private_player.h"
#include "tests/support/free_port.h"
#include "tests/support/proc_text.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/stream_reader.h"
#include "tests/zov/remote_page/browser.h"
#include "tests/zov/remote_page/picture.h"

namespace korvel::testing {
namespace {
namespace phone_page_test {

namespace fs = std::filesystem;

constexpr int kPhoneWidth = 390;
constexpr int kPhoneHeight = 844;
// A title as someone else's player may tag a song: markup that must stay text.
const std::string kMarkupTitle = R"(<img src="x" onerror="window.injected=1"><b>Loud</b> & "Clear")";
const std::string kNotPaired = "this phone isn't paired: enter the code from Settings > Remote on the computer";

// Every process whose command line names `folder`: a browser or its helpers left behind.
// Helpers still ending as they are looked at are read as far as they are there.
std::vector<std::string> processes_naming(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(::getpid())) continue;
        if (proc_text(entry.path() / "cmdline").find(folder.string()) != std::string::npos) found.push_back(name);
    }
    return found;
}

class PhonePage : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = PrivatePlayer::missing()) GTEST_SKIP() << *why;
        if (auto why = Browser::missing()) GTEST_SKIP() << *why;
        PrivatePlayer::write_track(dir.path() / "one.flac", kMarkupTitle, "Some Band", "First Album", 120);
        PrivatePlayer::write_track(dir.path() / "two.flac", "Second Song", "Other Band", "Second Album", 120);
        // The cover beside the songs, which the player gives as their artwork.
        QImage cover(64, 64, QImage::Format_RGB32);
        cover.fill(QColor(0x2e, 0x6b, 0xff));
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < y; ++x) cover.setPixelColor(x, y, QColor(0xff, 0xb0, 0x2e));
        ASSERT_TRUE(cover.save(QString::fromStdString((dir.path() / "cover.png").string()), "PNG"));
        player = PrivatePlayer::start({dir.path() / "one.flac", dir.path() / "two.flac"});
        ASSERT_TRUE(player) << "the private bus or mpv did not come up";
        remote_port = zov::testing::free_port();
        start_daemon();
        auto on = local("POST", "/remote", R"({"enabled": true})");
        ASSERT_EQ(on.first, 200) << json::write(on.second);
        ASSERT_EQ(on.second["port"], remote_port);
        // The volume is known once the output is.
        ASSERT_TRUE(eventually([&] { return local("POST", "/volume", R"({"db": -20})").first == 200; }))
            << daemon->stderr_text();
        browser = Browser::start(dir.path() / "browser", kPhoneWidth, kPhoneHeight);
        ASSERT_TRUE(browser) << "chromium did not come up";
    }
    void TearDown() override {
        if (browser) {
            EXPECT_EQ(browser->page_errors(), std::vector<std::string>());
            browser.reset();
            EXPECT_TRUE(eventually([&] { return processes_naming(dir.path() / "browser").empty(); }))
                << "the browser left processes behind";
        }
    }

    // With the bundled plugins when the test switches one.
    virtual bool with_plugins() const { return false; }
    void start_daemon() {
        std::vector<std::string> arguments = {"--port", "0", "--data", (dir.path() / "data").string(), "--adapter", KORVEL_ADAPTER_DIR,
                                              "--remote", "127.0.0.1:" + std::to_string(remote_port)};
        if (with_plugins()) arguments.insert(arguments.end(), {"--plugins", KORVEL_BUNDLED_DIR});
        // Measurement commands a fifth of a second apart, not two seconds, and a phone's
        // run authorisation lasting one second, not three.
        daemon = DaemonProcess::start(arguments, {{"KORVEL_AUDIO", "simulated"},
                                                  {"DBUS_SESSION_BUS_ADDRESS", player->bus_address()},
                                                  {"ZOV_MEASURE_ACTION_GAP_MS", "200"},
                                                  {"ZOV_MEASURE_AUTHORIZATION_MS", "1000"}});
        ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
    }
    // A request of the computer's own application on the local interface.
    std::pair<int, json::Value> local(const std::string& method, const std::string& target, const std::string& body = {}) {
        HttpConnection http(daemon->port());
        auto reply = body.empty() ? http.exchange(method, target)
                                  : http.exchange(method, target, {{"Content-Type", "application/json"}}, body);
        if (!reply) return {0, json::Value()};
        return {reply->status, reply->body.empty() ? json::Value() : json::parse(reply->body)};
    }
    json::Value get(const std::string& target) { return local("GET", target).second; }
    std::string code() { return local("POST", "/remote/pairing/open", "{}").second["code"].get<std::string>(); }
    std::string page_url() const { return "http://127.0.0.1:" + std::to_string(remote_port) + "/"; }

    // Pairs the browser through the form, as a user types the code.
    void pair_with_code(Browser& b, const std::string& digits) {
        ASSERT_TRUE(b.tap("#code")) << b.last_error;
        ASSERT_TRUE(b.eval("document.getElementById('code').value = ''"));
        ASSERT_TRUE(b.type(digits));
        ASSERT_TRUE(b.tap("#pair-go")) << b.last_error;
    }
    // Opens the page from a pairing link, paired, and on `tab` when one is named.
    void open_paired(Browser& b, const std::string& tab = {}) {
        ASSERT_TRUE(b.open(page_url() + "#c=" + code())) << b.last_error;
        ASSERT_TRUE(shows(b, "#remote")) << b.text("#pair-error");
        if (!tab.empty()) {
            ASSERT_TRUE(b.tap("nav.tabs [data-tab=" + tab + "]")) << b.last_error;
        }
    }
    // The page's words stay a fifth of a second, not six: for a case that waits the last
    // one out before a picture.
    static void brief_words(Browser& b) { ASSERT_TRUE(b.eval("document.getElementById('toast').dataset.stay = '200'")); }
    bool shows(Browser& b, const std::string& selector) {
        return b.wait_for("(() => { const e = document.querySelector('" + selector + "'); return e && e.offsetParent !== null; })()");
    }

    TempFolder dir;
    std::unique_ptr<PrivatePlayer> player;
    std::unique_ptr<DaemonProcess> daemon;
    std::unique_ptr<Browser> browser;
    std::uint16_t remote_port = 0;
};

TEST_F(PhonePage, PairsWithTheCodeThenShowsAndDrivesTheDaemon) {
    Browser& b = *browser;
    ASSERT_TRUE(b.open(page_url())) << b.last_error;
    ASSERT_TRUE(shows(b, "#pair"));
    // The daemon's refusal of an unpaired phone is what the page says.
    EXPECT_TRUE(b.wait_for("document.getElementById('pair-why').textContent === " + json::write(json::Value(kNotPaired))))
        << b.text("#pair-why");
    EXPECT_TRUE(looks_like(*b.screenshot(), "pair"));
    // A pairing link opened while the computer isn't pairing: the daemon's sentence.
    ASSERT_TRUE(b.eval("location.hash = '#c=1234'"));
    EXPECT_TRUE(b.wait_for("document.getElementById('pair-error').textContent === "
                           "'Pairing is closed: open Settings > Remote on the computer.'"))
        << b.text("#pair-error");

    // The computer's application hears what the phone's user does, as usage events.
    StreamReader events(daemon->port(), "/events");
    ASSERT_TRUE(events.connected());
    const auto reported = [&](const std::string& event) {
        return events.wait_for("event: analytics\ndata: " + event + "\n\n");
    };

    const std::string right = code();
    pair_with_code(b, right == "0000" ? "1111" : "0000");
    EXPECT_TRUE(b.wait_for("document.getElementById('pair-error').textContent === \"That code isn't right: 4 tries left.\""))
        << b.text("#pair-error");
    pair_with_code(b, right);
    ASSERT_TRUE(shows(b, "#remote")) << b.text("#pair-error");
    EXPECT_TRUE(b.wait_for("document.getElementById('conn').dataset.state === 'live'"));
    EXPECT_EQ(get("/remote")["phones"].size(), 1u);
    EXPECT_TRUE(reported(R"({"event":"phone_opened","properties":{"level":null,"role":"member","standalone":false}})"))
        << events.received();

    // What plays, from the player through the daemon's event stream: the title is text.
    ASSERT_TRUE(b.wait_for("document.getElementById('np-title').textContent === " + json::write(json::Value(kMarkupTitle))))
        << b.text("#np-title") << "\n" << daemon->stderr_text();
    EXPECT_EQ(b.text("#np-artist"), "Some Band \u00b7 First Album");
    EXPECT_EQ(b.text("#np-app"), "mpv");
    EXPECT_EQ(b.eval("document.querySelectorAll('#np-title *, img[src=\"x\"], b').length + (window.injected ? 100 : 0)"), json::Value(0));
    // Its cover, through the daemon, in place of the note.
    EXPECT_TRUE(b.wait_for("(() => { const i = document.getElementById('np-img'); return !i.hidden && i.complete && i.naturalWidth === 64; })()"))
        << b.eval("document.getElementById('np-img').src").value_or(json::Value()).dump() << "\n" << daemon->stderr_text();
    EXPECT_TRUE(b.wait_for("getComputedStyle(document.getElementById('np-note')).display === 'none'"));
    EXPECT_TRUE(b.wait_for("document.getElementById('volume-value').textContent === '\u221220 dB'")) << b.text("#volume-value");
    EXPECT_TRUE(looks_like(*b.screenshot(), "playing"));

    // The volume slider moves the daemon's volume.
    ASSERT_TRUE(b.eval("(() => { const v = document.getElementById('volume'); v.value = '-12';"
                       " v.dispatchEvent(new Event('input')); v.dispatchEvent(new Event('change')); })()"));
    EXPECT_TRUE(eventually([&] { return get("/volume")["db"] == -12.0; })) << json::write(get("/volume"));

    // The media keys reach the player, and the page follows what it then says.
    ASSERT_TRUE(b.tap("#key-toggle")) << b.last_error;
    EXPECT_TRUE(eventually([&] { return player->playback_status() == "Paused"; }));
    EXPECT_TRUE(b.wait_for("document.getElementById('key-toggle').getAttribute('aria-label') === 'Play'"));
    ASSERT_TRUE(b.tap("#key-next")) << b.last_error;
    EXPECT_TRUE(b.wait_for("document.getElementById('np-title').textContent === 'Second Song'")) << b.text("#np-title");

    // Presets and the switch, on the daemon's state.
    ASSERT_TRUE(b.tap("nav.tabs [data-tab=sound]")) << b.last_error;
    ASSERT_TRUE(b.tap("#presets [data-id=graphic-rock]")) << b.last_error;
    EXPECT_TRUE(eventually([&] { return get("/state")["selected"] == "graphic-rock"; })) << json::write(get("/state")["selected"]);
    EXPECT_TRUE(reported(R"({"event":"phone_tab","properties":{"tab":"eq"}})")) << events.received();
    EXPECT_TRUE(reported(R"({"event":"phone_eq_edit","properties":{"what":"preset"}})")) << events.received();
    EXPECT_TRUE(b.wait_for("document.querySelector('#presets [data-id=graphic-rock]').getAttribute('aria-pressed') === 'true'"));
    // A choice made on the computer shows too.
    ASSERT_EQ(local("POST", "/presets/select", R"({"id": "graphic-bass-boost"})").first, 200);
    EXPECT_TRUE(b.wait_for("document.querySelector('#presets [data-id=graphic-bass-boost]').getAttribute('aria-pressed') === 'true'"));
    // The rows stay the ones under the finger while the state changes around them.
    ASSERT_TRUE(b.eval("window.row = document.querySelector('#presets [data-id=graphic-rock]')"));
    ASSERT_TRUE(b.tap("#power")) << b.last_error;
    EXPECT_TRUE(eventually([&] { return get("/state")["enabled"] == false; }));
    EXPECT_TRUE(reported(R"({"event":"phone_eq_edit","properties":{"what":"enabled"}})")) << events.received();
    EXPECT_TRUE(b.wait_for("document.getElementById('power-note').textContent === 'Off on Speakers'")) << b.text("#power-note");
    EXPECT_EQ(b.eval("document.querySelector('#presets [data-id=graphic-rock]') === window.row"), json::Value(true));
    EXPECT_TRUE(looks_like(*b.screenshot(), "sound"));
    ASSERT_TRUE(b.tap("#power")) << b.last_error;
    EXPECT_TRUE(eventually([&] { return get("/state")["enabled"] == true; }));

    // A refusal is shown as the daemon's sentence.
    ASSERT_TRUE(b.tap("nav.tabs [data-tab=tune]")) << b.last_error;
    ASSERT_TRUE(b.tap("#sweep-start")) << b.last_error;
    EXPECT_TRUE(b.wait_for("document.getElementById('toast').textContent === 'set this output as headphones or speakers first'"))
        << b.text("#toast");
    // Finding music goes through the computer's player, which is not running here: the
    // page says why it found nothing.
    ASSERT_TRUE(b.tap("nav.tabs [data-tab=play]")) << b.last_error;
    ASSERT_TRUE(b.tap("#find")) << b.last_error;
    ASSERT_TRUE(b.type("jazz"));
    ASSERT_TRUE(b.eval("document.getElementById('find-form').requestSubmit()"));
    EXPECT_TRUE(b.wait_for("!document.getElementById('find-note').hidden && document.getElementById('find-note').textContent !== ''"))
        << b.text("#find-note");
}

TEST_F(PhonePage, AGuestJoinsFromAnInviteWithWhatItsLevelAllows) {
    StreamReader events(daemon->port(), "/events");
    ASSERT_TRUE(events.connected());
    Browser& member = *browser;
    ASSERT_NO_FATAL_FAILURE(open_paired(member));
    // The code left the address once used.
    EXPECT_EQ(member.eval("location.hash"), json::Value(""));
    ASSERT_TRUE(member.tap("nav.tabs [data-tab=phone]")) << member.last_error;
    ASSERT_TRUE(member.eval("document.getElementById('invite-level').value = 'music_controls'"));
    ASSERT_TRUE(member.tap("#invite")) << member.last_error;
    ASSERT_TRUE(member.wait_for("document.getElementById('invite-url').textContent.includes('/#g=')"));
    const std::string invite = member.text("#invite-url");
    EXPECT_TRUE(events.wait_for(R"(data: {"event":"phone_invite","properties":{"level":"music_controls"}})")) << events.received();

    auto guest = browser->another_page(kPhoneWidth, kPhoneHeight);
    ASSERT_TRUE(guest) << browser->last_error;
    ASSERT_TRUE(guest->open(invite)) << guest->last_error;
    ASSERT_TRUE(shows(*guest, "#remote")) << guest->text("#pair-error");
    EXPECT_TRUE(eventually([&] { return get("/remote")["guests"].size() == 1u; }));
    EXPECT_TRUE(guest->wait_for("document.getElementById('me-role').textContent.startsWith('Guest: music and controls, until ')"))
        << guest->text("#me-role");
    EXPECT_TRUE(events.wait_for(
        R"(data: {"event":"phone_opened","properties":{"level":"music_controls","role":"guest","standalone":false}})"))
        << events.received();
    // Music and controls: the media keys and the volume, but not the sound or tuning.
    EXPECT_TRUE(shows(*guest, "#volume-card"));
    EXPECT_EQ(guest->eval("document.querySelector('nav.tabs [data-tab=sound]').hidden"), json::Value(true));
    EXPECT_EQ(guest->eval("document.querySelector('nav.tabs [data-tab=tune]').hidden"), json::Value(true));
    ASSERT_TRUE(guest->tap("#key-toggle")) << guest->last_error;
    EXPECT_TRUE(eventually([&] { return player->playback_status() == "Paused"; }));

    // The guest names itself: a name another phone has is refused in the daemon's words,
    // and one holding markup is kept and shown as it was typed.
    ASSERT_TRUE(guest->tap("nav.tabs [data-tab=phone]")) << guest->last_error;
    std::string taken = get("/remote")["phones"][0]["name"].get<std::string>();
    for (char& c : taken) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const struct {
        std::string name;
        std::string said;
    } names[] = {{taken, "Another phone is called that."}, {"<b>Den</b> & co", "Renamed."}};
    for (const auto& one : names) {
        SCOPED_TRACE(one.name);
        ASSERT_TRUE(guest->eval("document.getElementById('me-name').value = " + json::write(json::Value(one.name))));
        ASSERT_TRUE(guest->eval("document.getElementById('rename-form').requestSubmit()"));
        EXPECT_TRUE(guest->wait_for("document.getElementById('toast').textContent === " + json::write(json::Value(one.said))))
            << guest->text("#toast");
    }
    EXPECT_EQ(get("/remote")["guests"][0]["name"], "<b>Den</b> & co") << json::write(get("/remote"));
    EXPECT_EQ(guest->eval("document.getElementById('me-name').value"), json::Value("<b>Den</b> & co"));
    EXPECT_EQ(guest->eval("document.querySelectorAll('#tab-phone b').length"), json::Value(0));
    ASSERT_TRUE(guest->tap("nav.tabs [data-tab=play]")) << guest->last_error;

    // The play queue as the computer fills it, titles as text; the guest takes out a song
    // still to play (the one playing stays).
    const std::string items = json::write(json::Value::array(
        {{{"service", "apple"}, {"id", "1"}, {"title", "Now"}, {"artist", "Some Band"}},
         {{"service", "apple"}, {"id", "2"}, {"title", kMarkupTitle}, {"artist", "Some Band"}},
         {{"service", "apple"}, {"id", "3"}, {"title", "Keep Me"}, {"artist", "Other Band"}}}));
    // Where the queue is edited through the computer's player, there is none to edit here.
    if (local("POST", "/streaming/queue", R"({"op": "add", "items": )" + items + "}").first == 200) {
    ASSERT_TRUE(guest->wait_for("document.querySelectorAll('#queue li').length === 3"));
    EXPECT_EQ(guest->text("#queue li:nth-child(2) .ellipsis"), kMarkupTitle);
    EXPECT_EQ(guest->eval("document.querySelectorAll('#queue b, #queue img').length"), json::Value(0));
    EXPECT_EQ(guest->eval("document.querySelectorAll('#queue button[aria-label^=Remove]').length"), json::Value(2));
    ASSERT_TRUE(guest->tap("#queue li:nth-child(2) button[aria-label^=Remove]")) << guest->last_error;
    EXPECT_TRUE(eventually([&] { return get("/streaming/queue")["items"].size() == 2u; })) << guest->text("#toast");
    EXPECT_TRUE(guest->wait_for("document.querySelector('#queue li:nth-child(2) .ellipsis').textContent === 'Keep Me'"));
    }

    // Removed on the computer, the guest is back at the form with the daemon's sentence.
    ASSERT_EQ(local("DELETE", "/remote/guests").first, 200);
    EXPECT_TRUE(shows(*guest, "#pair"));
    EXPECT_EQ(guest->text("#pair-why"), kNotPaired);

    // The member's link for another browser, opened in the page the guest left open:
    // that browser is now the member's phone, not a phone of its own.
    ASSERT_TRUE(member.tap("#link")) << member.last_error;
    ASSERT_TRUE(member.wait_for("document.getElementById('link-url').textContent.includes('/#t=')")) << member.text("#toast");
    const std::string link = member.text("#link-url");
    ASSERT_TRUE(guest->eval("location.href = " + json::write(json::Value(link))));
    ASSERT_TRUE(shows(*guest, "#remote")) << guest->text("#pair-error");
    EXPECT_TRUE(guest->wait_for("document.getElementById('me-role').textContent === 'Paired with korvel.'")) << guest->text("#me-role");
    EXPECT_EQ(guest->eval("document.getElementById('me-name').value"), member.eval("document.getElementById('me-name').value"));
    EXPECT_EQ(get("/remote")["phones"].size(), 1u) << json::write(get("/remote"));
    EXPECT_TRUE(shows(*guest, "#tabs [data-tab=sound]"));
    EXPECT_EQ(guest->page_errors(), std::vector<std::string>());
    guest.reset();
    EXPECT_TRUE(eventually([&] { return processes_naming(dir.path() / "guest-browser").empty(); }));
}

TEST_F(PhonePage, FollowsTheDaemonAgainWhenItComesBack) {
    Browser& b = *browser;
    ASSERT_NO_FATAL_FAILURE(open_paired(b));
    ASSERT_TRUE(b.wait_for("document.getElementById('conn').dataset.state === 'live'"));
    // What a home screen needs: the manifest's icons at their sizes, and the service
    // worker in charge of the page.
    EXPECT_EQ(b.eval("(async () => { const m = await (await fetch('/remote.webmanifest')).json(); const sizes = [];"
                     " for (const icon of m.icons) { const r = await fetch(icon.src);"
                     "   const image = await createImageBitmap(await r.blob());"
                     "   sizes.push(icon.sizes === image.width + 'x' + image.height); }"
                     " return [m.start_url, m.display, sizes]; })()"),
              json::Value::array({"/", "standalone", json::Value::array({true, true, true})}));
    ASSERT_TRUE(b.wait_for("navigator.serviceWorker.controller !== null")) << b.last_error;

    ASSERT_TRUE(daemon->stop());
    EXPECT_TRUE(b.wait_for("document.getElementById('conn').dataset.state === 'lost'"));
    EXPECT_TRUE(shows(b, "#banner"));
    // Opened again while the computer can't be reached, the page comes from the service
    // worker's copy and says so.
    ASSERT_TRUE(b.open(page_url())) << b.last_error;
    EXPECT_TRUE(b.wait_for("document.getElementById('banner').textContent.includes(\"can't be reached\")"))
        << b.text("#banner");

    // The same data folder: the phone is still paired and the remote comes back on its port.
    start_daemon();
    EXPECT_TRUE(b.wait_for("document.getElementById('conn').dataset.state === 'live'", std::chrono::seconds(60)));
    EXPECT_TRUE(b.wait_for("document.getElementById('banner').hidden"));
    ASSERT_TRUE(b.tap("nav.tabs [data-tab=sound]")) << b.last_error;
    ASSERT_EQ(local("POST", "/presets/select", R"({"id": "graphic-pop"})").first, 200);
    EXPECT_TRUE(b.wait_for("document.querySelector('#presets [data-id=graphic-pop]').getAttribute('aria-pressed') === 'true'"));

    // The computer's player starting there is followed too, without a reload.
    ASSERT_TRUE(b.tap("nav.tabs [data-tab=play]")) << b.last_error;
    EXPECT_TRUE(b.wait_for("document.getElementById('find-note').textContent === \"korvel isn't running on the computer\""))
        << b.text("#find-note");
    StreamReader computers_player(daemon->port(), "/streaming/player");
    ASSERT_TRUE(computers_player.connected());
    EXPECT_TRUE(b.wait_for("document.getElementById('find-note').textContent === \"TIDAL isn't signed in on the computer.\""))
        << b.text("#find-note");
}

// The computer's application in a room measurement run from a phone, played as korvel
// plays it on the local interface: a thread of its own asks for the phone's commands
// often enough to count as running, and the test reports what the run does.
class MeasuringComputer {
public:
    explicit MeasuringComputer(std::uint16_t port) : port_(port), poller_([this] { poll(); }) {}
    ~MeasuringComputer() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            done_ = true;
        }
        changed_.notify_all();
        poller_.join();
    }
    // The next command a phone sent, oldest first; none when none comes in time.
    std::optional<json::Value> command(std::chrono::seconds deadline = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> hold(lock_);
        if (!changed_.wait_for(hold, deadline, [&] { return !commands_.empty(); })) return std::nullopt;
        json::Value next = std::move(commands_.front());
        commands_.pop_front();
        return next;
    }
    // A report of the run the last command started, `fields` over an idle run's; the
    // state the daemon answers with.
    json::Value report(const json::Value& fields) {
        json::Value r{{"generation", 0}, {"sequence", 0}, {"phase", "idle"}, {"progress", 0.0}, {"level_db", -120.0},
                      {"inputs", json::Value::array()}, {"result", nullptr}, {"restoration_needed", false},
                      {"stop_failed", false}, {"error", nullptr}};
        {
            std::lock_guard<std::mutex> hold(lock_);
            r["generation"] = generation_;
            r["sequence"] = ++sequence_;
        }
        for (auto it = fields.begin(); it != fields.end(); ++it) r[it.key()] = it.value();
        HttpConnection http(port_);
        auto reply = http.exchange("POST", "/measure/controller/report", {{"Content-Type", "application/json"}}, json::write(r));
        return reply && !reply->body.empty() ? json::parse(reply->body) : json::Value();
    }

private:
    void poll() {
        std::unique_lock<std::mutex> hold(lock_);
        while (!done_) {
            hold.unlock();
            HttpConnection http(port_);
            auto reply = http.exchange("GET", "/measure/controller/next");
            hold.lock();
            if (reply && reply->status == 200) {
                json::Value next = json::parse(reply->body);
                if (next["command"].is_object()) {
                    generation_ = next["command"]["generation"].get<std::uint64_t>();
                    sequence_ = 0;
                    if (commands_.size() < 16) commands_.push_back(next["command"]);
                    changed_.notify_all();
                } else if (commands_.empty() && next["generation"].is_number_unsigned()) {
                    generation_ = next["generation"].get<std::uint64_t>();
                }
            }
            // korvel asks every 50 ms; a little slower is as good here.
            changed_.wait_for(hold, std::chrono::milliseconds(100), [&] { return done_; });
        }
    }

    std::uint16_t port_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<json::Value> commands_;
    std::uint64_t generation_ = 0;
    std::uint64_t sequence_ = 0;
    bool done_ = false;
    std::thread poller_;
};

TEST_F(PhonePage, MeasuresTheRoomThroughTheComputer) {
    Browser& b = *browser;
    ASSERT_NO_FATAL_FAILURE(open_paired(b));
    ASSERT_NO_FATAL_FAILURE(brief_words(b));
    // The page looks at the measurement, and beats for a run it started, five times a
    // second rather than once: within the daemon's shorter authorisation.
    ASSERT_TRUE(b.eval("document.getElementById('measure-card').dataset.every = '200'"));
    ASSERT_TRUE(b.tap("nav.tabs [data-tab=tune]")) << b.last_error;
    // Room measurement is the computer's application's to run: without it the page says so.
    EXPECT_TRUE(b.wait_for("document.getElementById('measure-status').textContent === 'Open korvel on the computer to measure.'"))
        << b.text("#measure-status");

    // The computer's korvel runs and offers its microphones, one named in markup.
    MeasuringComputer computer(daemon->port());
    const json::Value microphones = json::Value::array({{{"uid", "usb"}, {"name", kMarkupTitle}, {"calibrated", true}},
                                                        {{"uid", "built-in"}, {"name", "Built-in Microphone"}, {"calibrated", false}}});
    ASSERT_TRUE(eventually([&] { return computer.report({{"inputs", microphones}})["available"] == true; }));
    ASSERT_TRUE(b.wait_for("document.getElementById('measure-status').textContent === 'Ready.'")) << b.text("#measure-status");
    ASSERT_TRUE(b.wait_for("document.querySelectorAll('#measure-input option').length === 2"));
    EXPECT_EQ(b.text("#measure-input option:first-child"), kMarkupTitle + " (calibrated)");
    EXPECT_EQ(b.eval("document.querySelectorAll('#measure-card b, #measure-card img').length + (window.injected ? 100 : 0)"),
              json::Value(0));

    // Unconfirmed, the run is the daemon's to refuse, in its words.
    ASSERT_TRUE(b.tap("#measure-start")) << b.last_error;
    EXPECT_TRUE(b.wait_for("document.getElementById('toast').textContent === 'Confirm this action explicitly before continuing.'"))
        << b.text("#toast");
    // Every word the page says from here, for a failure to show.
    ASSERT_TRUE(b.eval("window.said = []; new MutationObserver(() => window.said.push(document.getElementById('toast').textContent))"
                       ".observe(document.getElementById('toast'), { childList: true, characterData: true, subtree: true })"));
    const auto said = [&] { return json::write(b.eval("window.said").value_or(json::Value())); };
    // And the heartbeats the daemon took.
    ASSERT_TRUE(b.eval("window.beats = 0; const sent = window.fetch; window.fetch = async (...asked) => {"
                       " const answer = await sent(...asked);"
                       " if (String(asked[0]).endsWith('/measure/controller/heartbeat') && answer.ok) window.beats++;"
                       " return answer; }"));
    ASSERT_TRUE(b.eval("document.getElementById('measure-input').value = 'built-in'"));
    ASSERT_TRUE(b.tap("#measure-confirm")) << b.last_error;
    // The daemon takes one measurement command a while after the last at the earliest
    // (two seconds, a fifth of one here), and says so to a tap before: a command is
    // tapped until it is taken.
    const auto carried_out = [&](const std::string& selector, const std::string& action) {
        std::optional<json::Value> got;
        const bool taken = eventually([&] {
            if (b.eval("document.querySelector('" + selector + "').disabled") == json::Value(false)) b.tap(selector);
            got = computer.command(std::chrono::seconds(1));
            return got.has_value();
        }, std::chrono::seconds(60));
        if (!taken) return ::testing::AssertionFailure() << "no " << action << " reached the computer; the page said " << said();
        if ((*got)["action"] != action) return ::testing::AssertionFailure() << "the computer got " << json::write(*got);
        return ::testing::AssertionSuccess();
    };
    ASSERT_TRUE(carried_out("#measure-start", "start"));

    // The run as the computer reports it.
    json::Value measuring{{"phase", "measuring"}, {"progress", 0.25}, {"level_db", -31.0}, {"inputs", microphones}};
    ASSERT_EQ(computer.report(measuring)["phase"], "measuring");
    EXPECT_TRUE(b.wait_for("document.getElementById('measure-status').textContent === 'Measuring\u2026'")) << b.text("#measure-status");
    EXPECT_TRUE(b.wait_for("document.getElementById('measure-level').textContent === 'Microphone \u221231 dB'"))
        << b.text("#measure-level");
    EXPECT_EQ(b.eval("document.getElementById('measure-progress').style.width"), json::Value("25%"));
    EXPECT_EQ(b.eval("document.getElementById('measure-start').disabled"), json::Value(true));
    // The phone's heartbeats keep the run for longer than one authorisation lasts (eight
    // beats a fifth of a second apart, against one second): without them the daemon stops
    // it and takes no more reports.
    EXPECT_TRUE(b.wait_for("window.beats >= 8", std::chrono::seconds(60))) << b.eval("window.beats").value_or(json::Value()).dump();
    const json::Value reasons = json::Value::array({kMarkupTitle, "Bass below 60 Hz is uneven."});
    json::Value measured{{"phase", "result"}, {"progress", 1.0}, {"inputs", microphones},
                         {"result", {{"name", "Living room"}, {"score", 72}, {"reasons", reasons}, {"verified", false},
                                     {"one_click_apply", false}}}};
    ASSERT_EQ(computer.report(measured)["phase"], "result") << "the run ended before its result:\n" << daemon->stderr_text();
    EXPECT_TRUE(b.wait_for("document.getElementById('measure-status').textContent === 'Measured.'")) << b.text("#measure-status");
    EXPECT_EQ(b.text("#measure-result div:first-child"), "Living room \u00b7 score 72");
    EXPECT_EQ(b.text("#measure-result div:nth-child(2)"), kMarkupTitle);
    EXPECT_EQ(b.eval("document.querySelectorAll('#measure-card b, #measure-card img').length + (window.injected ? 100 : 0)"),
              json::Value(0));
    EXPECT_EQ(b.eval("document.getElementById('measure-accept').disabled"), json::Value(true));
    // The tab as it looks, once the last word has gone.
    ASSERT_TRUE(b.wait_for("document.getElementById('toast').hidden"));
    EXPECT_TRUE(looks_like(*b.screenshot(), "measured"));

    // Verified, then applied.
    ASSERT_TRUE(carried_out("#measure-verify", "verify"));
    ASSERT_EQ(computer.report({{"phase", "verifying"}, {"progress", 0.5}, {"inputs", microphones}})["phase"], "verifying");
    measured["result"]["verified"] = true;
    ASSERT_EQ(computer.report(measured)["phase"], "result") << "the check ended before its result";
    EXPECT_TRUE(b.wait_for("document.getElementById('measure-result').textContent.includes('verified')")) << b.text("#measure-result");
    ASSERT_TRUE(carried_out("#measure-accept", "accept"));
    ASSERT_EQ(computer.report({{"phase", "accepted"}, {"inputs", microphones}, {"restoration_needed", true}})["phase"], "accepted");
    EXPECT_TRUE(b.wait_for("document.getElementById('measure-status').textContent === 'Applied.'")) << b.text("#measure-status");

    // The correction put back, and a stop, which always reaches the computer.
    ASSERT_TRUE(shows(b, "#measure-restore"));
    ASSERT_TRUE(carried_out("#measure-restore", "restore"));
    ASSERT_TRUE(b.tap("#measure-stop")) << b.last_error;
    const auto stop = computer.command();
    ASSERT_TRUE(stop) << said() << "\n" << json::write(local("GET", "/measure/controller").second);
    EXPECT_EQ((*stop)["action"], "stop");
    EXPECT_TRUE(b.wait_for("document.getElementById('measure-status').textContent === 'Stopping\u2026'")) << b.text("#measure-status");
}

class PhonePageSound : public PhonePage {
protected:
    bool with_plugins() const override { return true; }
    void SetUp() override {
        PhonePage::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // A plugin still loading when the daemon's start stopped waiting for it (on a busy
        // machine) is held off until it is tried again, as the computer's user would.
        for (const auto& p : get("/plugins")) {
            if (p["state"] != "manual_retry") continue;
            const std::string id = p["id"].get<std::string>();
            ASSERT_TRUE(eventually([&] { return local("POST", "/plugins/" + id + "/retry").first == 200; },
                                   std::chrono::seconds(60)))
                << id << "\n" << daemon->stderr_text();
        }
    }
    // A plugin's entry in the daemon's listing, or null.
    json::Value plugin(const std::string& id) {
        for (const auto& p : get("/plugins"))
            if (p["id"] == id) return p;
        return json::Value();
    }
    // The plugins the computer keeps to itself: a phone can't set them.
    static bool is_computers_own(const std::string& id) {
        for (const char* own : {"remote", "streaming", "sync", "sweep-tune", "context-eq"})
            if (id == own) return true;
        return false;
    }
};

// Drafting needs the bundled Sweep Tune plugin.
TEST_F(PhonePageSound, TunesByEarFromThePhoneAndSavesTheFix) {
    // Sweep Tune needs to know what the output is.
    const json::Value output = get("/state")["output"];
    ASSERT_TRUE(output.is_object() && output["uid"].is_string()) << json::write(output);
    const std::string uid = output["uid"].get<std::string>();
    ASSERT_EQ(local("POST", "/outputs/" + uid, R"({"kind": "speakers"})").first, 200);
    // Once the presets per device have remembered what plays there: a store write that
    // comes later ends a session started before it.
    EXPECT_TRUE(eventually([&] {
        const json::Value remembered = plugin("per-device")["settings"]["presets"];
        return remembered.is_object() && remembered.contains(uid);
    })) << json::write(plugin("per-device"));
    const std::size_t presets = get("/presets").size();

    Browser& b = *browser;
    ASSERT_NO_FATAL_FAILURE(open_paired(b, "tune"));

    // The session is this phone's; a fix is marked from its start through its top to its end.
    ASSERT_TRUE(b.tap("#sweep-start")) << b.last_error;
    ASSERT_TRUE(shows(b, "#sweep-controls")) << b.text("#toast") << b.text("#sweep-status") << json::write(get("/sweep-tune"))
                                             << daemon->stderr_text();
    EXPECT_TRUE(get("/sweep-tune")["status"] == "active") << json::write(get("/sweep-tune"));
    const auto mark = [&](const char* point, int position) {
        ASSERT_TRUE(b.eval("(() => { const f = document.getElementById('sweep-freq'); f.value = '" + std::to_string(position) +
                           "'; f.dispatchEvent(new Event('input')); })()"));
        ASSERT_TRUE(b.tap(std::string("[data-point=") + point + "]")) << b.last_error;
    };
    ASSERT_TRUE(b.eval("document.getElementById('sweep-kind').value = 'dip'"));
    // Every word the page says from here, for a failure to show.
    ASSERT_TRUE(b.eval("window.said = []; new MutationObserver(() => window.said.push(document.getElementById('toast').textContent))"
                       ".observe(document.getElementById('toast'), { childList: true, characterData: true, subtree: true })"));
    const auto said = [&] { return json::write(b.eval("window.said").value_or(json::Value())); };
    mark("start", 500);  // 20 Hz × 1000^(500/1000) ≈ 632 Hz
    ASSERT_TRUE(b.wait_for("document.getElementById('sweep-draft').textContent === '0 fixes; marked start 632 Hz.'"))
        << b.text("#sweep-draft") << b.text("#toast");
    mark("top", 550);
    mark("end", 600);
    ASSERT_TRUE(b.wait_for("document.getElementById('sweep-draft').textContent === '1 fix.'")) << b.text("#sweep-draft") << said();
    const json::Value bells = get("/sweep-tune")["draft"]["bells"];
    ASSERT_EQ(bells.size(), 1u) << json::write(bells);
    EXPECT_EQ(bells[0]["kind"], "dip");

    // Saved, the fix is a preset of its own and the session is over.
    ASSERT_TRUE(b.tap("#sweep-save")) << b.last_error << json::write(get("/sweep-tune")) << daemon->stderr_text();
    EXPECT_TRUE(eventually([&] { return get("/presets").size() == presets + 1; })) << b.text("#toast");
    EXPECT_TRUE(eventually([&] { return get("/sweep-tune")["status"] == "idle"; })) << json::write(get("/sweep-tune"));
    EXPECT_TRUE(b.wait_for("document.getElementById('toast').textContent.startsWith('Saved as ')")) << b.text("#toast");
    // A session started again and ended unsaved leaves the presets as they were.
    ASSERT_TRUE(b.tap("#sweep-start")) << b.last_error;
    ASSERT_TRUE(shows(b, "#sweep-controls")) << b.text("#toast") << json::write(get("/sweep-tune")) << said();
    ASSERT_TRUE(b.tap("#sweep-end")) << b.last_error;
    EXPECT_TRUE(eventually([&] { return get("/sweep-tune")["status"] == "idle"; })) << json::write(get("/sweep-tune"));
    EXPECT_TRUE(shows(b, "#sweep-start"));
    EXPECT_EQ(get("/presets").size(), presets + 1);
}

TEST_F(PhonePageSound, CopiesAPresetEditsItsBandsSwitchesAnEffectAndDeletesTheCopy) {
    StreamReader events(daemon->port(), "/events");
    ASSERT_TRUE(events.connected());
    const auto reported = [&](const std::string& event) {
        return events.wait_for("event: analytics\ndata: " + event + "\n\n");
    };
    // An effect with its switch stored as the computer left it.
    ASSERT_EQ(local("POST", "/plugins/widener", R"({"enabled": false})").first, 200) << json::write(get("/plugins")) << daemon->stderr_text();
    ASSERT_EQ(local("POST", "/presets/select", R"({"id": "graphic-rock"})").first, 200);
    Browser& b = *browser;
    ASSERT_NO_FATAL_FAILURE(open_paired(b, "sound"));
    ASSERT_NO_FATAL_FAILURE(brief_words(b));

    // A built-in preset shows its bands but can't be changed.
    ASSERT_TRUE(shows(b, "#bands-card"));
    EXPECT_TRUE(b.wait_for("document.querySelectorAll('#bands input[type=range]').length === 10")) << b.text("#bands-card");
    EXPECT_EQ(b.text("#bands-note"), "Built-in presets can't be changed: save a copy to change it.");
    EXPECT_EQ(b.eval("[...document.querySelectorAll('#bands input')].every((i) => i.disabled)"), json::Value(true));
    EXPECT_EQ(b.eval("document.getElementById('preset-delete').hidden"), json::Value(true));

    // Saved as a new preset under a name holding markup: it plays, and its name is text.
    ASSERT_TRUE(b.tap("#copy-name")) << b.last_error;
    ASSERT_TRUE(b.type(kMarkupTitle));
    ASSERT_TRUE(b.eval("document.getElementById('copy-form').requestSubmit()"));
    std::string copy;
    EXPECT_TRUE(eventually([&] {
        for (const auto& p : get("/presets"))
            if (p["name"] == kMarkupTitle) copy = p["id"].get<std::string>();
        return !copy.empty() && get("/state")["selected"] == copy;
    })) << b.text("#toast");
    EXPECT_TRUE(reported(R"({"event":"phone_eq_edit","properties":{"what":"new_preset"}})")) << events.received();
    ASSERT_TRUE(b.wait_for("document.getElementById('bands-title').textContent === " + json::write(json::Value(kMarkupTitle))))
        << b.text("#bands-title");
    EXPECT_EQ(b.eval("document.querySelectorAll('#bands-card b, #presets b').length + (window.injected ? 100 : 0)"), json::Value(0));

    // Its first band moved on the phone: the daemon keeps the new gain, the others as they were.
    const json::Value before = get("/presets/selected");
    ASSERT_TRUE(b.wait_for("!document.querySelector('#bands input').disabled"));
    ASSERT_TRUE(b.eval("(() => { const v = document.querySelector('#bands input'); v.value = '6.5';"
                       " v.dispatchEvent(new Event('input')); v.dispatchEvent(new Event('change')); })()"));
    EXPECT_TRUE(eventually([&] { return get("/presets/selected")["bands"][0]["gain"] == 6.5; })) << b.text("#toast");
    const json::Value after = get("/presets/selected");
    EXPECT_EQ(after["bands"].size(), before["bands"].size());
    for (std::size_t i = 1; i < after["bands"].size(); ++i) EXPECT_EQ(after["bands"][i], before["bands"][i]) << i;
    EXPECT_EQ(after["id"], copy);
    EXPECT_TRUE(reported(R"({"event":"phone_eq_edit","properties":{"what":"band"}})")) << events.received();

    // An effect switched on from the phone.
    ASSERT_TRUE(shows(b, "#plugins-card"));
    EXPECT_EQ(b.eval("document.querySelector('#plugins button[data-plugin=widener]').getAttribute('aria-checked')"), json::Value("false"));
    EXPECT_EQ(b.eval("!!document.querySelector('#plugins [data-plugin=context-eq], #plugins [data-plugin=sweep-tune]')"),
              json::Value(false));
    ASSERT_TRUE(b.tap("#plugins button[data-plugin=widener]")) << b.last_error;
    EXPECT_TRUE(eventually([&] { return plugin("widener")["settings"]["enabled"] == true; })) << b.text("#toast");
    EXPECT_TRUE(reported(R"({"event":"phone_eq_edit","properties":{"what":"plugin"}})")) << events.received();
    EXPECT_TRUE(b.wait_for("document.querySelector('#plugins button[data-plugin=widener]').getAttribute('aria-checked') === 'true'"));

    // Every installed plugin a phone may set is listed, those with nothing stored as well.
    std::string listed;
    for (const auto& p : get("/plugins"))
        if (!is_computers_own(p["id"].get<std::string>())) listed += (listed.empty() ? "" : "|") + p["id"].get<std::string>();
    EXPECT_TRUE(b.wait_for("[...document.querySelectorAll('#plugins li')].map((l) => l.dataset.plugin).join('|') === " +
                           json::write(json::Value(listed))))
        << listed << " / " << b.text("#plugins");
    // Nothing stored reads as the plugin's own default, and a switch stores what it sets:
    // the crossfeed by its level, the others by "enabled".
    const struct {
        const char* id;
        const char* shown;
        const char* setting;
        json::Value stored;
    } unset[] = {{"loudness", "false", "enabled", true}, {"crossfeed", "false", "level", "medium"}};
    for (const auto& one : unset) {
        SCOPED_TRACE(one.id);
        if (!plugin(one.id).is_object()) continue;  // not installed here
        ASSERT_EQ(plugin(one.id)["settings"], json::Value());
        const std::string toggle = std::string("#plugins button[data-plugin=") + one.id + "]";
        EXPECT_TRUE(b.wait_for("document.querySelector('" + toggle + "').getAttribute('aria-checked') === '" + one.shown + "'"))
            << b.text("#plugins");
        ASSERT_TRUE(b.tap(toggle)) << b.last_error;
        EXPECT_TRUE(eventually([&] { return plugin(one.id)["settings"][one.setting] == one.stored; })) << b.text("#toast");
        EXPECT_TRUE(b.wait_for("document.querySelector('" + toggle + "').getAttribute('aria-checked') !== '" + one.shown + "'"));
    }
    // A plugin without a switch of its own is listed, set up on the computer.
    if (plugin("personal-autoeq").is_object()) {
        EXPECT_EQ(b.text("#plugins li[data-plugin=personal-autoeq] .sub"), "Set up on the computer.");
        EXPECT_EQ(b.eval("!!document.querySelector('#plugins li[data-plugin=personal-autoeq] button')"), json::Value(false));
    }
    // Switched off on the computer, the page follows and says so; its switch waits for the computer.
    ASSERT_EQ(local("POST", "/plugins/widener/bypass", R"({"bypass": true})").first, 200);
    EXPECT_TRUE(b.wait_for("document.querySelector('#plugins li[data-plugin=widener] .sub') !== null &&"
                           " document.querySelector('#plugins li[data-plugin=widener] .sub').textContent === 'Switched off on the computer.'"))
        << b.text("#plugins");
    EXPECT_EQ(b.eval("document.querySelector('#plugins button[data-plugin=widener]').disabled"), json::Value(true));
    EXPECT_EQ(b.eval("document.querySelector('#plugins button[data-plugin=widener]').getAttribute('aria-checked')"), json::Value("false"));
    // The card as it looks, once the last word has gone.
    ASSERT_TRUE(b.wait_for("document.getElementById('toast').hidden"));
    EXPECT_TRUE(looks_like(*b.screenshot_of("#plugins-card"), "effects"));

    // The copy deleted, after a second tap.
    ASSERT_TRUE(b.tap("#preset-delete")) << b.last_error;
    EXPECT_EQ(b.text("#preset-delete"), "Tap again to delete " + kMarkupTitle);
    ASSERT_TRUE(b.tap("#preset-delete")) << b.last_error;
    EXPECT_TRUE(eventually([&] {
        for (const auto& p : get("/presets"))
            if (p["id"] == copy) return false;
        return true;
    })) << b.text("#toast");
    EXPECT_TRUE(reported(R"({"event":"phone_eq_edit","properties":{"what":"delete"}})")) << events.received();
    EXPECT_TRUE(b.wait_for("!document.querySelector('#presets [data-id=\"" + copy + "\"]')"));
}

}  // namespace phone_page_test
}  // namespace
}  // namespace korvel::testing
