#pragma once
// Each case leaves the process's standard error where it found it. A launch the test runs
// as korvel's own keeps its log by pointing standard error at the test's scratch "app.log",
// which the case then deletes: the next cases' words would go there unseen.

#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

namespace korvel::app::testing {

class StandardErrorKept final : public ::testing::EmptyTestEventListener {
public:
    // Once, before the cases run.
    static void install() { ::testing::UnitTest::GetInstance()->listeners().Append(new StandardErrorKept); }

    void OnTestStart(const ::testing::TestInfo&) override { kept_ = ::dup(STDERR_FILENO); }
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (kept_ < 0) return;
        std::fflush(stderr);
        ::dup2(kept_, STDERR_FILENO);
        ::close(kept_);
        kept_ = -1;
    }

private:
    int kept_ = -1;
};

}  // namespace korvel::app::testing
