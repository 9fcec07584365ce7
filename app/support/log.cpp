#include "app/support/log.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace korvel::app {
namespace {

std::mutex sinkLock;
LogSink sink;  // guarded by sinkLock

}  // namespace

void appLog(std::string_view line) {
    LogSink current;
    {
        std::lock_guard guard(sinkLock);
        current = sink;
    }
    if (current) {
        current(line);
        return;
    }
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

LogSink setLogSink(LogSink next) {
    std::lock_guard guard(sinkLock);
    return std::exchange(sink, std::move(next));
}

}  // namespace korvel::app
