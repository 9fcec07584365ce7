/*
 * Turns the typed query into a list, a problem and a highlight, each observed separately. `find`
 * runs as a task that can be cancelled while it waits, so it takes its token first and writes the
 * answer only if that token is still live; `move` then works on the list `find` left.
 */
#include "app/store/onboarding/headphone_search.h"

#include <algorithm>

#include "app/client/app_message.h"

namespace korvel::app {

std::string trimmedQuery(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    // "  ab c " gives first 2 and last 5, so 4 characters are kept: "ab c", inner space included.
    return text.substr(first, last - first + 1);
}

std::string HeadphoneSearch::line(Problem problem, const std::string& query) {
    switch (problem) {
        case Problem::noMatch: return AppMessage::filled("No headphones match \u201C%@\u201D.", {query}).text;
        // A search that cannot reach the catalogue is offline, or the catalogue is away: what
        // the user can do about it, as the panel's search says.
        case Problem::failed:
            return localized("The search isn't answering. Check that this computer is online, then try again.");
        case Problem::installFailed: return localized("That correction didn't load. Try again.");
    }
    return {};
}

Task<void> HeadphoneSearch::find() {
    const std::string text = trimmedQuery(query.peek());
    if (text.empty()) {
        results.set({});
        problem.set(std::nullopt);
        highlight.set(std::nullopt);
        co_return;
    }
    auto token = co_await currentToken();
    // Stays empty on failure, which keeps "no answer" apart from an answer without models.
    std::optional<std::vector<Headphone>> found;
    bool failed = false;
    try {
        auto asking = search_(text);
        found = co_await std::move(asking);
    } catch (const Cancelled&) {
    } catch (const std::exception&) {
        failed = true;
    }
    // The search may still answer after a cancel, so the token decides, not the exception alone.
    if (!token.cancelled()) {
        if (found) {
            problem.set(found->empty() ? std::optional(Problem::noMatch) : std::nullopt);
            results.set(std::move(*found));
        } else if (failed) {
            results.set({});
            problem.set(Problem::failed);
        }
    }
    highlight.set(results.peek().empty() ? std::nullopt : std::optional(0));
}

void HeadphoneSearch::move(int step) {
    const int count = static_cast<int>(results.peek().size());
    if (count == 0) return;
    // No highlight counts as -1, so a step of 1 lands on 0; from 2 in a list of three it stays at
    // 2.
    const int next = highlight.peek().value_or(-1) + step;
    highlight.set(std::clamp(next, 0, count - 1));
}

}  // namespace korvel::app
