#include "zov/http/frame.h"

#include <algorithm>

namespace zov {

Frame Frame::of(std::vector<Piece> pieces) {
    Frame frame;
    std::erase_if(pieces, [](const Piece& piece) { return piece.bytes.empty(); });
    for (const Piece& piece : pieces) frame.size_ += piece.bytes.size();
    frame.pieces_ = std::move(pieces);
    return frame;
}

std::size_t Frame::size() const { return pieces_.empty() ? text_.size() : size_; }

std::string Frame::text() const {
    if (pieces_.empty()) return text_;
    std::string out;
    out.reserve(size_);
    for (const Piece& piece : pieces_) out.append(piece.bytes);
    return out;
}

bool Frame::starts_with(std::string_view prefix) const {
    std::size_t at = 0;
    bool same = true;
    each_piece([&](std::string_view bytes) {
        if (!same || at >= prefix.size()) return;
        const std::size_t n = std::min(bytes.size(), prefix.size() - at);
        same = bytes.substr(0, n) == prefix.substr(at, n);
        at += n;
    });
    return same && at == prefix.size();
}

}  // namespace zov
