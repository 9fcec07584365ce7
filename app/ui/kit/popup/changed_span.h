#pragma once
// `ChangedSpan`: where a list of shared rows differs from the list before it, compared row
// by row as objects (a row that did not change is the same object in both): the rows both
// share at their start and at their end stay, and the stretch between them, `before` rows
// of the old list and `after` of the new from place `at`, is what changed. One row
// changed, added or removed is a stretch of at most one row; lists that differ all
// through are one stretch of both.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace korvel::app::ui {

struct ChangedSpan {
    std::size_t at = 0, before = 0, after = 0;
    bool empty() const { return before == 0 && after == 0; }
    bool operator==(const ChangedSpan&) const = default;
};

template <class Row>
ChangedSpan changedSpan(const std::vector<Row>& before, const std::vector<Row>& after) {
    const std::size_t shorter = std::min(before.size(), after.size());
    std::size_t head = 0;
    while (head < shorter && before[head] == after[head]) ++head;
    std::size_t tail = 0;
    while (tail < shorter - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) ++tail;
    return {head, before.size() - head - tail, after.size() - head - tail};
}

}  // namespace korvel::app::ui
