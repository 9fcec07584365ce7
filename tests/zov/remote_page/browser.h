#pragma once
// A real headless browser for tests: Debian's Chromium, driven through its DevTools
// protocol over the two pipes of --remote-debugging-pipe (no port is opened). One page
// at a phone's size; taps are real mouse events at an element's centre, so an element
// that is hidden or covered cannot be tapped. Every wait has a deadline. The browser
// and every process it started are ended with it. A second person's phone is another
// page of the same browser in a context of its own: a browser's start is most of what
// a short case costs.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace korvel::testing {

class Browser {
public:
    // Why a browser can't be had here, or none.
    static std::optional<std::string> missing();
    // Starts Chromium with a fresh profile in `folder` and opens one page of `width` by
    // `height` CSS pixels (a phone's, touch and dark appearance); null when it doesn't
    // come up. `switches` go on its command line too ("--host-resolver-rules=...").
    static std::unique_ptr<Browser> start(const std::filesystem::path& folder, int width, int height,
                                          const std::vector<std::string>& switches = {});
    // Another page of this browser at `width` by `height`, set up as the first, in a
    // browser context of its own: no cookie, storage or cache of this page's, as in a
    // browser of its own. Null when it doesn't open. It must go before this one.
    std::unique_ptr<Browser> another_page(int width, int height);
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // One DevTools command on the page; its result, or none when it failed (the error is
    // kept in `last_error`) or the deadline passed.
    std::optional<korvel::json::Value> command(const std::string& method, korvel::json::Value params = korvel::json::Value::object());
    // Opens `url` and waits for its load.
    bool open(const std::string& url);
    // The value of a JavaScript expression (promises awaited); none when it throws.
    std::optional<korvel::json::Value> eval(const std::string& expression);
    // Waits until `expression` is truthy.
    bool wait_for(const std::string& expression, std::chrono::seconds deadline = std::chrono::seconds(20));
    // The text an element shows (textContent); empty when there is no such element.
    std::string text(const std::string& selector);
    // A tap at the centre of the element, once it is visible; false when it never is.
    bool tap(const std::string& selector);
    // Types into the focused element.
    bool type(const std::string& text);
    // A PNG of what the page shows.
    std::optional<std::string> screenshot();
    // A PNG of one element, scrolled to the middle of the page first.
    std::optional<std::string> screenshot_of(const std::string& selector);
    // Holds the answers to the page's requests of `method` whose address matches
    // `pattern` (the DevTools wildcards: "*" any text, "?" one character) before the page
    // reads them; the answers to its other requests there pass.
    bool hold_answers(const std::string& pattern, const std::string& method);
    // How many answers are held now, in the order they came.
    std::size_t held_answers();
    // Gives the page the answer held `index`-th (from 0); false when there is none.
    bool release_answer(std::size_t index);
    // Gives the page every answer still held and holds no more.
    bool stop_holding();
    // Uncaught exceptions and console errors the page has reported.
    std::vector<std::string> page_errors();

    std::string last_error;

private:
    struct Connection;
    Browser() = default;
    // Opens a page (in `context` when given) and sets it up; false when it doesn't open.
    bool open_page(int width, int height, const std::optional<std::string>& context);
    bool send(const korvel::json::Value& message);
    // Reads messages until the one answering `id`; events met meanwhile are looked at.
    std::optional<korvel::json::Value> answer(std::uint64_t id, std::chrono::steady_clock::time_point deadline);
    std::optional<korvel::json::Value> raw_command(const std::string& method, korvel::json::Value params, bool on_page);
    void look_at(const korvel::json::Value& event);

    // The browser's process and pipes, shared by its pages; the first page owns it.
    std::shared_ptr<Connection> connection_;
    std::optional<std::string> context_;  // the browser context of a page opened after the first
    std::string session_;
    bool loaded_ = false;
    std::vector<std::string> errors_;
    std::string holding_;                           // the method whose answers are held
    std::vector<std::optional<std::string>> held_;  // the held requests' ids; none once released
    std::vector<std::string> passing_;              // the requests caught that are let pass
    bool letting_pass_ = false;
};

}  // namespace korvel::testing
