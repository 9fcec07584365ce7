#pragma once
// An event frame's bytes as the hub hands them to every stream. Most frames are one
// text. A large frame made of texts kept elsewhere (the list of every preset, from each
// preset's text kept since it last changed) is those texts in order, each piece shared
// with the buffer it lives in, so that such a frame is never copied whole: a stream
// writes its pieces as they are.
//
// A frame is made once and then only read, from any thread.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zov {

class Frame {
public:
    // Bytes of a frame and the buffer that keeps them; none for bytes of static storage.
    struct Piece {
        std::shared_ptr<const std::string> holder;
        std::string_view bytes;
    };

    Frame() = default;
    explicit Frame(std::string text) : text_(std::move(text)) {}
    // The frame of `pieces`, in order; empty pieces are left out.
    static Frame of(std::vector<Piece> pieces);

    std::size_t size() const;
    // Gives `each` every piece's bytes in order.
    template <class Each>
    void each_piece(const Each& each) const {
        if (pieces_.empty()) {
            each(std::string_view(text_));
            return;
        }
        for (const Piece& piece : pieces_) each(piece.bytes);
    }
    // The bytes in one text (a copy for a frame of pieces).
    std::string text() const;

private:
    std::string text_;            // a frame of one text
    std::vector<Piece> pieces_;   // a frame of pieces
    std::size_t size_ = 0;        // of `pieces_`
};

}  // namespace zov
