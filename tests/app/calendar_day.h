#pragma once
// A moment fixed on the local calendar, for tests whose outcome hangs on the day: noon of
// the given day in the local time zone, so that no time zone or change of summer time
// moves it onto another day.

#include <chrono>
#include <ctime>

namespace korvel::app::testing {

inline std::chrono::system_clock::time_point localNoon(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

}  // namespace korvel::app::testing
