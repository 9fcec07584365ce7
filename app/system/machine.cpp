/*
 * Reads the kernel's name and release through uname and the product name from sysfs, with a fixed
 * fallback text wherever a read fails.
 */
#include "app/system/machine.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace korvel::app {

std::string systemVersion() {
    utsname name{};
    if (::uname(&name) != 0) return "unknown";
    return std::string(name.sysname) + " " + name.release;
}

std::string systemVersionNumbers() {
    utsname name{};
    if (::uname(&name) != 0) return "0.0.0";
    std::string release = name.release;
    int numbers[3] = {0, 0, 0};
    std::size_t at = 0;
    // Stops at the first part that doesn't start with a digit, and missing parts stay 0:
    // "6.1.0-18-amd64" gives 6.1.0, "6.1-rc3" also 6.1.0.
    for (int i = 0; i < 3 && at < release.size() && std::isdigit(static_cast<unsigned char>(release[at])); ++i) {
        std::size_t end = at;
        while (end < release.size() && std::isdigit(static_cast<unsigned char>(release[end]))) ++end;
        // At most nine digits are converted, so std::stoi can't overflow an int and throw.
        numbers[i] = std::stoi(release.substr(at, std::min<std::size_t>(end - at, 9)));
        if (end >= release.size() || release[end] != '.') break;
        at = end + 1;
    }
    return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]);
}

std::string machineModel() {
    static const std::string model = [] {
        std::ifstream in("/sys/devices/virtual/dmi/id/product_name");
        std::string line;
        if (!std::getline(in, line) || line.empty()) return std::string("unknown");
        return line;
    }();
    return model;
}

}  // namespace korvel::app
