#pragma once
// The files of tests/fixtures, read whole. A fixture that is missing or unreadable
// throws a sentence naming it, so its test fails saying so instead of reading nothing.
// Test binaries only: libraries of test helpers have no fixtures folder.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#ifndef KORVEL_TEST_FIXTURES
#error "fixture.h is for test binaries, which are given KORVEL_TEST_FIXTURES"
#endif

namespace zov::testing {

// The path of tests/fixtures/`name`.
inline std::filesystem::path fixture_path(const std::string& name) {
    return std::filesystem::path(KORVEL_TEST_FIXTURES) / name;
}

// The bytes of tests/fixtures/`name`.
inline std::string fixture(const std::string& name) {
    const std::filesystem::path path = fixture_path(name);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("the fixture tests/fixtures/" + name + " is missing or unreadable (" + path.string() + ")");
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) throw std::runtime_error("the fixture tests/fixtures/" + name + " could not be read whole");
    return out.str();
}

}  // namespace zov::testing
