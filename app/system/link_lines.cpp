/*
 * Splits what a peer has sent into whole lines, leaving an unfinished one buffered.
 */
#include "app/system/link_lines.h"

#include <QIODevice>

namespace korvel::app {

std::optional<std::vector<std::string>> take_link_lines(QIODevice& peer) {
    std::vector<std::string> lines;
    while (peer.canReadLine()) {
        // The extra byte is for the line break: 65536 bytes plus '\n' still pass.
        const QByteArray line = peer.readLine(kMaxLinkLine + 1);
        if (!line.endsWith('\n')) return std::nullopt;  // a line over the bound
        lines.push_back(line.trimmed().toStdString());
    }
    if (peer.bytesAvailable() > kMaxLinkLine) return std::nullopt;
    return lines;
}

}  // namespace korvel::app
