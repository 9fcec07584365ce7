/*
 * Runs Chromium as a child process and drives it with JSON messages, each ended by a NUL byte,
 * over two pipes. start spawns the process and open_page attaches a session to a new page; the
 * page operations then go through command to raw_command, which writes a numbered message and
 * blocks in answer until its reply arrives. Events are taken in only while answer is reading, so
 * code that waits for one keeps sending cheap commands. Pages share one Connection, and answer
 * hands each event to the page whose session it names. No lock guards this state, so pages of one
 * browser belong on one thread.
 */
#include "tests/zov/remote_page/browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <map>
#include <thread>
#include <utility>

extern char** environ;

namespace korvel::testing {

namespace {

namespace json = korvel::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr auto kCommandDeadline = 30s;
// A DevTools message is at most this long; a screenshot of a phone's page is far less.
constexpr std::size_t kMessageLimit = 64 * 1024 * 1024;

// A descriptor moved above the ones the child is given (3 and 4), closed on exec.
int high(int fd) {
    // Picks the lowest free descriptor from 10 up. If a pipe end had stayed at 4, for example,
    // placing the other end there for the child would overwrite it.
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return moved;
}

// A JSON string is also a JavaScript literal, so quotes and backslashes in a selector such as
// a[href="x"] arrive escaped inside the expression.
std::string js_string(const std::string& text) { return json::write(json::Value(text)); }

// EVP_DecodeBlock counts padding as decoded zero bytes, so these are cut off again. "TWE=" decodes
// to 3 bytes with 1 padding sign, which leaves the 2 bytes "Ma".
std::optional<std::string> base64_decode(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

}  // namespace

struct Browser::Connection {
    pid_t pid = -1;
    int to = -1;
    int from = -1;
    // Bytes read but not yet handled; after answer has drained the complete messages, at most the
    // start of the next one is left.
    std::string pending;
    // Shared by the pages, so a reply's id identifies one command on the whole connection.
    std::uint64_t next_id = 1;
    // The pointers own nothing; a page removes its entry in its destructor.
    std::map<std::string, Browser*> pages;  // by their sessions: whose events are whose
};

std::optional<std::string> Browser::missing() {
    if (::access(kChromium, X_OK) != 0) return std::string(kChromium) + " is missing (scripts/setup installs chromium)";
    return std::nullopt;
}

std::unique_ptr<Browser> Browser::start(const std::filesystem::path& folder, int width, int height,
                                        const std::vector<std::string>& switches) {
    std::unique_ptr<Browser> b(new Browser);
    b->connection_ = std::make_shared<Connection>();
    Connection& c = *b->connection_;
    // Creates `folder` as well, which must exist before the child opens its log there.
    std::filesystem::create_directories(folder / "home");
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0) return nullptr;
    if (::pipe2(from_child, O_CLOEXEC) != 0) return nullptr;
    const int child_in = high(to_child[0]), child_out = high(from_child[1]);
    c.to = high(to_child[1]);
    c.from = high(from_child[0]);

    // Its own home, so that nothing it keeps (crash reports included) lands elsewhere.
    std::vector<std::string> env = {"HOME=" + (folder / "home").string(), "XDG_CONFIG_HOME=" + (folder / "home").string(),
                                    "XDG_CACHE_HOME=" + (folder / "home").string()};
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // The inherited values are dropped because a second HOME would compete with the one set
        // above, and the DBUS_ variables would point the browser at the user's session bus.
        if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_", 0) != 0 && entry.rfind("DBUS_", 0) != 0) env.push_back(entry);
    }
    std::vector<std::string> argv = {
        kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--no-first-run", "--no-default-browser-check",
        "--disable-breakpad", "--disable-crash-reporter", "--mute-audio", "--hide-scrollbars",
        "--force-color-profile=srgb", "--font-render-hinting=none", "--disable-extensions",
        "--user-data-dir=" + (folder / "profile").string(), "--remote-debugging-pipe"};
    argv.insert(argv.end(), switches.begin(), switches.end());
    argv.push_back("about:blank");
    // These arrays point into the strings of argv and env, so neither vector may change between
    // here and the spawn. Both lists must end with a null pointer.
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const std::string log = (folder / "chromium.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The browser reads commands on 3 and writes replies and events on 4. Duplicating clears
    // close-on-exec, so these two stay open in the child while the originals close.
    posix_spawn_file_actions_adddup2(&actions, child_in, 3);
    posix_spawn_file_actions_adddup2(&actions, child_out, 4);
    // A group of its own: every process the browser starts is ended with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's pid, which is why the destructor can
    // pass that pid to killpg.
    posix_spawnattr_setpgroup(&attributes, 0);
    const int spawned = ::posix_spawn(&c.pid, kChromium, &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(child_in);
    ::close(child_out);
    if (spawned != 0) {
        // After a failed spawn the pid holds nothing usable; -1 keeps the destructor from waiting
        // for or killing a process. It still closes our two pipe ends.
        c.pid = -1;
        return nullptr;
    }
    // The first command also serves as the wait for startup: it sits in the pipe until the browser
    // reads it. On failure the destructor of b ends the process.
    if (!b->open_page(width, height, std::nullopt)) return nullptr;
    return b;
}

std::unique_ptr<Browser> Browser::another_page(int width, int height) {
    auto context = raw_command("Target.createBrowserContext", {{"disposeOnDetach", true}}, false);
    if (!context || !(*context)["browserContextId"].is_string()) return nullptr;
    std::unique_ptr<Browser> page(new Browser);
    page->connection_ = connection_;
    // Set before the page is opened, so that if opening fails, the page's destructor disposes of
    // the context and leaves the browser running.
    page->context_ = (*context)["browserContextId"].get<std::string>();
    if (!page->open_page(width, height, page->context_)) {
        // The new page is destroyed on return, so its error is copied to the page the caller still
        // has.
        last_error = page->last_error;
        return nullptr;
    }
    return page;
}

bool Browser::open_page(int width, int height, const std::optional<std::string>& context) {
    json::Value params{{"url", "about:blank"}};
    if (context) params["browserContextId"] = *context;
    auto target = raw_command("Target.createTarget", params, false);
    if (!target || !target->contains("targetId")) return false;
    // With flatten, a page's messages travel over the same pipes marked with a sessionId, which
    // raw_command and answer rely on.
    auto attached = raw_command("Target.attachToTarget", {{"targetId", (*target)["targetId"]}, {"flatten", true}}, false);
    if (!attached || !attached->contains("sessionId")) return false;
    session_ = (*attached)["sessionId"].get<std::string>();
    // Registered before the setup commands, because enabling Page and Runtime can already produce
    // events for this session.
    connection_->pages[session_] = this;
    const json::Value setup[][2] = {
        {"Page.enable", json::Value::object()},
        {"Runtime.enable", json::Value::object()},
        {"Emulation.setDeviceMetricsOverride", {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", true}}},
        {"Emulation.setEmulatedMedia",
         {{"features", json::Value::array({{{"name", "prefers-color-scheme"}, {"value", "dark"}},
                                           {{"name", "prefers-reduced-motion"}, {"value", "reduce"}}})}}},
        {"Emulation.setUserAgentOverride",
         {{"userAgent", "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Mobile Safari/537.36"}}},
    };
    for (const auto& [method, other] : setup)
        if (!command(method.get<std::string>(), other)) return false;
    return true;
}

Browser::~Browser() {
    if (!connection_) return;
    Connection& c = *connection_;
    // Removed first: the commands below still read events, and none of them may reach a page that
    // is being destroyed.
    c.pages.erase(session_);
    // A later page goes with its context; the first takes the browser with it.
    if (context_) {
        raw_command("Target.disposeBrowserContext", {{"browserContextId", *context_}}, false);
        return;
    }
    if (c.pid > 0) {
        // Asks for an orderly exit, then checks every 20 ms for up to 10 seconds before the group
        // is killed.
        if (c.to >= 0) raw_command("Browser.close", json::Value::object(), false);
        int status = 0;
        bool ended = false;
        for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
            if (::waitpid(c.pid, &status, WNOHANG) == c.pid) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        // Whatever of its group is left goes too.
        ::killpg(c.pid, SIGKILL);
        // A child not yet reaped is collected here, which cannot take long after SIGKILL; one
        // already reaped must not be waited for again.
        if (!ended) ::waitpid(c.pid, &status, 0);
    }
    if (c.to >= 0) ::close(c.to);
    if (c.from >= 0) ::close(c.from);
    // The connection is shared, so the -1 makes a command on another page fail with "the browser
    // is gone" instead of using a closed descriptor.
    c.to = c.from = -1;
    c.pid = -1;
}

// A pipe may accept only part of a message, so writing continues from `done`; an interrupted write
// is repeated.
bool Browser::send(const json::Value& message) {
    std::string bytes = json::write(message);
    bytes.push_back('\0');
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(connection_->to, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Only records what happened and sends nothing, since it runs while answer is still looking for
// another command's reply. Requests to let through are therefore queued for raw_command.
void Browser::look_at(const json::Value& event) {
    const std::string method = event.value("method", "");
    if (method == "Page.loadEventFired") loaded_ = true;
    if (method == "Fetch.requestPaused") {
        const std::string id = event["params"].value("requestId", "");
        // The interception pattern cannot select by method, so the sorting happens here. Either
        // list must eventually be continued, or the page's request stays suspended.
        if (event["params"]["request"].value("method", "") == holding_)
            held_.emplace_back(id);
        else
            passing_.push_back(id);
    }
    if (method == "Runtime.exceptionThrown") {
        const json::Value& details = event["params"]["exceptionDetails"];
        std::string what = details.value("text", "");
        if (details.contains("exception") && details["exception"].contains("description"))
            what += " " + details["exception"]["description"].get<std::string>();
        errors_.push_back(what);
    }
    if (method == "Runtime.consoleAPICalled" && event["params"].value("type", "") == "error") {
        std::string what = "console.error:";
        for (const json::Value& arg : event["params"]["args"]) what += " " + json::write(arg.value("value", json::Value()));
        errors_.push_back(what);
    }
}

// Replies with another id are dropped, so a late answer to a command that timed out cannot be
// mistaken for this one. None means the deadline passed, the pipe failed or closed, or too much
// unfinished data piled up.
std::optional<json::Value> Browser::answer(std::uint64_t id, Clock::time_point deadline) {
    Connection& c = *connection_;
    for (;;) {
        std::size_t end;
        // Handles every complete message before reading more. With "A", NUL, "B", NUL, "C"
        // pending, A and B are processed in turn and C waits for its end.
        while ((end = c.pending.find('\0')) != std::string::npos) {
            json::Value message;
            try {
                message = json::parse(std::string_view(c.pending).substr(0, end));
            } catch (const json::Error&) {
                message = nullptr;
            }
            // Erased only after parsing, because the parser's view points into this string. Text
            // that failed to parse is erased as well, so it cannot block what follows.
            c.pending.erase(0, end + 1);
            if (!message.is_object()) continue;
            if (message.contains("id") && message["id"] == id) return message;
            if (!message.contains("method")) continue;
            // Each page's events are its own.
            const auto page = c.pages.find(message.value("sessionId", ""));
            if (page != c.pages.end()) page->second->look_at(message);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || c.pending.size() > kMessageLimit) return std::nullopt;
        pollfd p{c.from, POLLIN, 0};
        // Waits at most a second at a time, so the deadline is checked again even when nothing
        // arrives.
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) < 0 && errno != EINTR) return std::nullopt;
        // revents starts at 0, so both a timeout and an interrupted poll come back to the deadline
        // check here.
        if (p.revents == 0) continue;
        char buffer[65536];
        ssize_t n = ::read(c.from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes means the writing end is closed: the browser has gone.
        if (n <= 0) return std::nullopt;
        c.pending.append(buffer, static_cast<std::size_t>(n));
    }
}

// Commands for targets, contexts and the browser itself are sent with on_page false, without a
// session. On failure the reason is in last_error and the result is none.
std::optional<json::Value> Browser::raw_command(const std::string& method, json::Value params, bool on_page) {
    if (connection_->to < 0) {
        last_error = method + ": the browser is gone";
        return std::nullopt;
    }
    const std::uint64_t id = connection_->next_id++;
    json::Value message{{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (on_page) message["sessionId"] = session_;
    if (!send(message)) {
        last_error = method + ": the browser is gone";
        return std::nullopt;
    }
    auto reply = answer(id, Clock::now() + kCommandDeadline);
    // The answers caught but not held go on to the page once their command is done.
    if (!letting_pass_ && !passing_.empty()) {
        // Continuing a request is itself a raw_command, so the flag stops this block from nesting.
        // Taking the list out first keeps the loop steady while look_at adds newly caught
        // requests, which then wait for the next command.
        letting_pass_ = true;
        for (std::vector<std::string> passing = std::exchange(passing_, {}); const std::string& caught : passing)
            raw_command("Fetch.continueRequest", {{"requestId", caught}}, true);
        letting_pass_ = false;
    }
    if (!reply) {
        last_error = method + ": no answer";
        return std::nullopt;
    }
    if (reply->contains("error")) {
        last_error = method + ": " + json::write((*reply)["error"]);
        return std::nullopt;
    }
    // A reply without a result still counts as success, so it gives an empty object and not none.
    return reply->contains("result") ? (*reply)["result"] : json::Value::object();
}

std::optional<json::Value> Browser::command(const std::string& method, json::Value params) {
    return raw_command(method, std::move(params), true);
}

bool Browser::open(const std::string& url) {
    // Cleared before navigating, because the load event can already arrive while the reply to
    // Page.navigate is awaited.
    loaded_ = false;
    if (!command("Page.navigate", {{"url", url}})) return false;
    for (auto deadline = Clock::now() + kCommandDeadline; !loaded_;) {
        // Any cheap command lets the events that came meanwhile be looked at.
        if (Clock::now() > deadline || !command("Runtime.evaluate", {{"expression", "0"}})) return false;
        if (!loaded_) std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::optional<json::Value> Browser::eval(const std::string& expression) {
    auto result = command("Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
    if (!result) return std::nullopt;
    if (result->contains("exceptionDetails")) {
        last_error = "eval: " + json::write((*result)["exceptionDetails"]);
        return std::nullopt;
    }
    const json::Value& value = (*result)["result"];
    // An expression that yields undefined has no "value"; the caller then gets a default
    // json::Value, distinct from the none of a failure.
    return value.contains("value") ? value["value"] : json::Value();
}

// An expression that throws counts as not yet true, so it may refer to things the page has still
// to create. The deadline is checked between evaluations, and a deadline of zero evaluates
// nothing.
bool Browser::wait_for(const std::string& expression, std::chrono::seconds deadline) {
    for (auto until = Clock::now() + deadline; Clock::now() < until; std::this_thread::sleep_for(25ms)) {
        auto value = eval("!!(" + expression + ")");
        if (value && value->is_boolean() && value->get<bool>()) return true;
    }
    return false;
}

std::string Browser::text(const std::string& selector) {
    // The empty object stands in for a missing element, so a missing and an empty element both
    // give an empty string.
    auto value = eval("(document.querySelector(" + js_string(selector) + ") || {}).textContent || ''");
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool Browser::tap(const std::string& selector) {
    // The centre of the element, scrolled into view, when the element itself (or one
    // inside it) is what a finger would touch there. The element is marked to note the
    // click it gets: a page that is still filling in moves what lies below the card
    // that grows, and a touch aimed just before lands where the element was. Such a
    // touch reached something else (or nothing), so the element is aimed at again; a
    // touch that reached it, or opened another page, is the tap.
    const std::string where =
        "(() => { const e = document.querySelector(" + js_string(selector) + ");"
        " if (!e || e.disabled) return null; e.scrollIntoView({block: 'center'});"
        " const r = e.getBoundingClientRect(); if (!r.width || !r.height) return null;"
        " const x = r.left + r.width / 2, y = r.top + r.height / 2;"
        " const hit = document.elementFromPoint(x, y); if (!hit || !e.contains(hit)) return null;"
        " window.__tapped = 'aimed';"
        " e.addEventListener('click', () => { window.__tapped = 'reached'; }, {capture: true, once: true});"
        " return {x, y}; })()";
    for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(25ms)) {
        const std::optional<json::Value> point = eval(where);
        // Null covers an element that is absent, disabled, without size or covered; each is tried
        // again until the 20 seconds are over.
        if (!point || !point->is_object()) continue;
        const json::Value x = (*point)["x"], y = (*point)["y"];
        // A press and a release at one point make the click; the move before them brings the
        // pointer there with no button down.
        for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"}) {
            json::Value params{{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}};
            if (std::string(type) == "mouseMoved") params["button"] = "none";
            if (!command("Input.dispatchMouseEvent", params)) return false;
        }
        // After a touch that missed, the mark still reads "aimed". The listener changes it to
        // "reached", and a newly opened page has no mark at all, so anything but "aimed" ends the
        // loop.
        if (eval("window.__tapped") != json::Value("aimed")) return true;
    }
    last_error = "tap: " + selector + " is not there to tap";
    return false;
}

// The text goes in as a whole, without key presses, so a page's keydown handlers do not see it.
bool Browser::type(const std::string& text) { return command("Input.insertText", {{"text", text}}).has_value(); }

std::optional<std::string> Browser::screenshot() {
    auto shot = command("Page.captureScreenshot", {{"format", "png"}});
    if (!shot || !(*shot)["data"].is_string()) return std::nullopt;
    return base64_decode((*shot)["data"].get<std::string>());
}

std::optional<std::string> Browser::screenshot_of(const std::string& selector) {
    // The clip is measured from the top of the page, not of the window, so the scroll offset is
    // added: an element 100 pixels down the window of a page scrolled by 500 has y = 600.
    auto box = eval("(() => { const e = document.querySelector(" + js_string(selector) + "); if (!e) return null;"
                    " e.scrollIntoView({ block: 'center' }); const r = e.getBoundingClientRect();"
                    " return [r.left + scrollX, r.top + scrollY, r.width, r.height]; })()");
    if (!box || !box->is_array() || box->size() != 4) return std::nullopt;
    json::Value clip = {{"x", (*box)[0]}, {"y", (*box)[1]}, {"width", (*box)[2]}, {"height", (*box)[3]}, {"scale", 1}};
    auto shot = command("Page.captureScreenshot", {{"format", "png"}, {"clip", clip}});
    if (!shot || !(*shot)["data"].is_string()) return std::nullopt;
    return base64_decode((*shot)["data"].get<std::string>());
}

bool Browser::hold_answers(const std::string& pattern, const std::string& method) {
    // Set before interception is switched on, so that the first request caught is already sorted
    // by the right method.
    holding_ = method;
    json::Value patterns = json::Value::array({{{"urlPattern", pattern}, {"requestStage", "Response"}}});
    return command("Fetch.enable", {{"patterns", patterns}}).has_value();
}

std::size_t Browser::held_answers() {
    // Any cheap command lets the events that came meanwhile be looked at.
    command("Runtime.evaluate", {{"expression", "0"}});
    return held_.size();
}

bool Browser::release_answer(std::size_t index) {
    if (index >= held_.size() || !held_[index]) return false;
    const std::string id = *held_[index];
    // The slot stays, emptied, so the indexes of the other answers do not shift and a second
    // release of the same one returns false. The size held_answers reports therefore does not
    // drop.
    held_[index].reset();
    return command("Fetch.continueRequest", {{"requestId", id}}).has_value();
}

bool Browser::stop_holding() {
    bool released = true;
    // The size is read anew each round, because an answer caught during a release is appended and
    // must be released too.
    for (std::size_t i = 0; i < held_.size(); ++i)
        if (held_[i]) released = release_answer(i) && released;
    held_.clear();
    holding_.clear();
    return command("Fetch.disable").has_value() && released;
}

std::vector<std::string> Browser::page_errors() {
    // Takes in the errors already waiting in the pipe. The list is returned as a copy and not
    // cleared, so later calls repeat earlier errors.
    command("Runtime.evaluate", {{"expression", "0"}});
    return errors_;
}

}  // namespace korvel::testing
