/*
 * Builds a frame from pieces without copying their bytes, and takes size and text from the pieces
 * when there are some, otherwise from the single text.
 */
#include "zov/http/frame.h"

#include <algorithm>

namespace zov {

Frame Frame::of(std::vector<Piece> pieces) {
    Frame frame;
    // If none remain, the frame reads as empty text.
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

}  // namespace zov
