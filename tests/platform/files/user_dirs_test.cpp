// The base folders follow the XDG variables only when they hold absolute paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/files/user_dirs.h"

namespace korvel::platform::files {
namespace {
namespace user_dirs_test {

// Sets an environment variable (or unsets it) for the test's life.
class Variable {
public:
    // The old value is copied into a string before anything changes, because setenv and unsetenv
    // may invalidate the pointer getenv returned. was_ stays empty when the variable was unset, so
    // the destructor can tell that apart from a variable set to the empty string and restores each
    // exactly.
    Variable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* was = std::getenv(name)) was_ = was;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~Variable() {
        if (was_)
            setenv(name_, was_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the literals passed in this
    // test do.
    const char* name_;
    std::optional<std::string> was_;
};

TEST(UserDirs, AbsoluteVariablesWinAndAnythingElseFallsBackUnderHome) {
    struct Case {
        std::optional<std::string> value;
        const char* config;
        const char* data;
        const char* state;
    } cases[] = {
        {std::nullopt, "/home/ann/.config", "/home/ann/.local/share", "/home/ann/.local/state"},
        {"", "/home/ann/.config", "/home/ann/.local/share", "/home/ann/.local/state"},
        {"relative/dir", "/home/ann/.config", "/home/ann/.local/share", "/home/ann/.local/state"},
        {"/srv/ann", "/srv/ann", "/srv/ann", "/srv/ann"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        // The three objects live until the end of the loop body, so each case's values are
        // restored before the next case sets its own.
        Variable config("XDG_CONFIG_HOME", c.value);
        Variable data("XDG_DATA_HOME", c.value);
        Variable state("XDG_STATE_HOME", c.value);
        EXPECT_EQ(config_home("/home/ann"), c.config);
        EXPECT_EQ(data_home("/home/ann"), c.data);
        EXPECT_EQ(state_home("/home/ann"), c.state);
    }
}

}  // namespace user_dirs_test
}  // namespace
}  // namespace korvel::platform::files
