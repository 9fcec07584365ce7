#pragma once
// `HeadphoneSearch`: the first-run flow's search of measured headphone models: the typed
// query, the models found, the highlighted one and what went wrong. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/wire/headphone.h"

namespace korvel::app {

class HeadphoneSearch {
public:
    enum class Problem { noMatch, failed, installFailed };
    using Search = std::function<Task<std::vector<Headphone>>(std::string)>;

    explicit HeadphoneSearch(Search search) : search_(std::move(search)) {}

    Observed<std::string> query;
    Observed<std::vector<Headphone>> results;
    Observed<std::optional<Problem>> problem;
    Observed<std::optional<int>> highlight;

    // The problem's sentence; `query` as searched.
    static std::string line(Problem problem, const std::string& query);
    // Searches for the query without surrounding spaces and tabs; an empty one clears the
    // list without asking. An answer for a superseded query (the task was cancelled) is
    // dropped. The first hit ends highlighted.
    Task<void> find();
    // Moves the highlight by `step`, held within the list.
    void move(int step);

private:
    Search search_;
};

// `text` without spaces and tabs at either end.
std::string trimmedQuery(const std::string& text);

}  // namespace korvel::app
