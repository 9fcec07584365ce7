/*
 * Joins pw-profiler's two outputs: the printed announcements give each group its follower ids, and
 * the tab-separated log gives those ids' timings cycle by cycle. For each line a group's busy
 * times are summed, then scaled down by how much its nodes' spans overlap. Groups keep the
 * caller's order throughout, and a node taken by two groups counts in both.
 */
#include "tests/platform/pipewire/graph_profile.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

namespace korvel::testing {

NodeNames named_from(const std::string& prefix) {
    return [prefix](const std::string& name) { return name.rfind(prefix, 0) == 0; };
}

std::vector<std::vector<double>> busy_us_per_cycle(const std::string& announced, const std::filesystem::path& log,
                                                   const std::vector<NodeNames>& groups) {
    // "logging follower 81 ("korvel.io.16.1")"
    std::vector<std::vector<long>> ids(groups.size());
    const std::regex follower("logging follower ([0-9]+) \\(\"([^\"]*)\"\\)");
    for (auto it = std::sregex_iterator(announced.begin(), announced.end(), follower); it != std::sregex_iterator(); ++it)
        for (std::size_t k = 0; k < groups.size(); ++k)
            if (groups[k]((*it)[2].str())) ids[k].push_back(std::stol((*it)[1].str()));
    // Each line: four fields of the driver, then eight per follower: id, signal, awake,
    // finish, waiting and busy time, status, and a spare. The slot of a follower gone (a
    // node taken down while the profiler ran) stays in the line, blank.
    std::vector<std::vector<double>> cycles(groups.size());
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        std::vector<double> busy(groups.size(), 0.0);
        std::vector<std::vector<std::pair<double, double>>> spans(groups.size());
        // Slots start at fields 4, 12, 20 and so on; one cut off before its busy time isn't read.
        for (std::size_t at = 4; at + 5 < fields.size(); at += 8) {
            char* end = nullptr;
            const long id = std::strtol(fields[at].c_str(), &end, 10);
            // A blank slot has no digits, so strtol stops where it began.
            if (end == fields[at].c_str()) continue;
            for (std::size_t k = 0; k < groups.size(); ++k) {
                if (std::find(ids[k].begin(), ids[k].end(), id) == ids[k].end()) continue;
                busy[k] += std::stod(fields[at + 5]);
                spans[k].emplace_back(std::stod(fields[at + 2]), std::stod(fields[at + 3]));
            }
        }
        for (std::size_t k = 0; k < groups.size(); ++k) {
            if (spans[k].empty()) continue;
            std::sort(spans[k].begin(), spans[k].end());
            double total = 0, joined = 0, from = spans[k][0].first, to = spans[k][0].second;
            for (const auto& [a, f] : spans[k]) {
                total += std::max(0.0, f - a);
                if (a > to) {
                    joined += to - from;
                    from = a;
                }
                to = std::max(to, f);
                from = std::min(from, a);
            }
            joined += to - from;
            // Spans 147 to 258 and 160 to 200 total 151 but cover 111, so busy times of 111 and 40
            // give 151 * 111 / 151 = 111. With a total of 0 there is nothing to divide by, and the
            // busy sum stands.
            cycles[k].push_back(total > 0 ? busy[k] * std::min(1.0, joined / total) : busy[k]);
        }
    }
    return cycles;
}

}  // namespace korvel::testing
