#pragma once
// A benchmark program's own defaults, put ahead of the command line's arguments so that
// the same flags given there win.
//
// Usage: korvel::bench::DefaultFlags args(argc, argv, {"--benchmark_repetitions=9"});
// then pass args.count() and args.data() on, as argc and argv.

#include <initializer_list>
#include <string>
#include <vector>

namespace korvel::bench {

class DefaultFlags {
public:
    DefaultFlags(int argc, char** argv, std::initializer_list<const char*> defaults) : flags_(defaults.begin(), defaults.end()) {
        args_.push_back(argv[0]);
        for (std::string& flag : flags_) args_.push_back(flag.data());
        args_.insert(args_.end(), argv + 1, argv + argc);
        count_ = static_cast<int>(args_.size());
        args_.push_back(nullptr);
    }
    DefaultFlags(const DefaultFlags&) = delete;
    DefaultFlags& operator=(const DefaultFlags&) = delete;

    int count() const { return count_; }
    char** data() { return args_.data(); }

private:
    std::vector<std::string> flags_;
    std::vector<char*> args_;
    int count_ = 0;
};

// Repetitions in random order: each benchmark of a comparison meets the same load over
// the same span of time, and the summary gives their medians.
inline constexpr const char* kRepetitions = "--benchmark_repetitions=9";
inline constexpr const char* kInterleaved = "--benchmark_enable_random_interleaving=true";

}  // namespace korvel::bench
