#pragma once
// The graph's own timing of its nodes: pw-profiler, reading the server's profiler
// module, logs each cycle's driver and, for every follower node that ran in it, when it
// was signalled, woke and finished. What a node spent in its process call in a cycle is
// read from there, to the microsecond, and apart from what the node's program says of
// itself.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace korvel::testing {

// Which nodes, by name, are summed together; those whose names start with `prefix`.
using NodeNames = std::function<bool(const std::string&)>;
NodeNames named_from(const std::string& prefix);

// Per cycle the profiler logged, the summed busy time (microseconds) of the nodes each of
// `groups` takes, one list per group; a cycle none of a group's nodes ran in is left out
// of its list. `announced`: what pw-profiler printed, its "logging follower" lines naming
// each node id; `log`: its log. A node run inside another's process call (a triggered
// one) is counted once: the nodes' busy times are summed over the union of their
// [awake, finish] spans.
std::vector<std::vector<double>> busy_us_per_cycle(const std::string& announced, const std::filesystem::path& log,
                                                   const std::vector<NodeNames>& groups);

}  // namespace korvel::testing
