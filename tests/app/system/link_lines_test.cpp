// The single-instance channel's lines: whole lines are handed on, an unended line waits
// for its end, and a line past the bound drops the sender instead of growing.

#include <QBuffer>

#include <gtest/gtest.h>

#include "app/system/link_lines.h"

namespace korvel::app {
namespace {
namespace link_lines_test {

std::optional<std::vector<std::string>> lines_of(const QByteArray& bytes) {
    QByteArray held = bytes;
    QBuffer peer(&held);
    peer.open(QIODevice::ReadOnly);
    return take_link_lines(peer);
}

TEST(LinkLines, WholeLinesPassAndALineOverTheBoundDropsTheSender) {
    const QByteArray longest(kMaxLinkLine - 1, 'a');
    struct Case {
        const char* what;
        QByteArray bytes;
        std::optional<std::vector<std::string>> lines;
    } cases[] = {
        {"two links", "korvel://a\r\nkorvel://b\n", std::vector<std::string>{"korvel://a", "korvel://b"}},
        {"an unended line waits", "korvel://a\nkorvel://b", std::vector<std::string>{"korvel://a"}},
        {"a line at the bound", longest + "\n", std::vector<std::string>{longest.toStdString()}},
        {"an ended line over the bound", QByteArray(kMaxLinkLine + 10, 'b') + "\n", std::nullopt},
        {"an unended line over the bound", QByteArray(kMaxLinkLine + 1, 'c'), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(lines_of(c.bytes), c.lines) << c.what;
}

}  // namespace link_lines_test
}  // namespace
}  // namespace korvel::app
