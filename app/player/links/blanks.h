#pragma once
// Spaces and tabs trimmed from both ends of a text, line breaks kept: how the link
// readers trim the parts of a page's description and a search text.

#include <QString>

namespace korvel::app {

inline QString trimBlanks(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return text.mid(start, end - start);
}

}  // namespace korvel::app
