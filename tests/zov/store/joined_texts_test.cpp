// The joined list texts: a change of one text splits the run it was in once, later
// changes of it replace its own run, and every frame keeps the bytes it was made of;
// joined by a comma (the lists' texts) or by a longer joiner (the file's, where each
// preset stands on its own line).

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zov/store/joined_texts.h"

namespace zov {
namespace {
namespace joined_texts_test {

class Texts {
public:
    explicit Texts(std::size_t count, std::string joiner = ",") : joiner_(std::move(joiner)) {
        for (std::size_t i = 0; i < count; ++i) texts_.push_back(std::make_shared<const std::string>("{\"n\":" + std::to_string(i) + "}"));
    }
    // Changes the text at `index` as the owner does: the runs first, then the text.
    void change(std::size_t index, std::string text) {
        auto made = std::make_shared<const std::string>(std::move(text));
        joined.replace(index, made, at());
        texts_[index] = made;
    }
    std::string whole() {
        std::string out;
        for (const Frame::Piece& piece : joined.pieces(texts_.size(), at(), joiner_)) out += piece.bytes;
        return out;
    }
    std::string expected() const {
        std::string out;
        for (std::size_t i = 0; i < texts_.size(); ++i) out += (i > 0 ? joiner_ : "") + *texts_[i];
        return out;
    }
    JoinedTexts::TextAt at() const {
        return [this](std::size_t i) { return texts_[i].get(); };
    }
    JoinedTexts joined;

    // Joins the texts by `joiner` from now on.
    void join_by(std::string joiner) { joiner_ = std::move(joiner); }

private:
    std::string joiner_;
    std::vector<std::shared_ptr<const std::string>> texts_;
};

TEST(JoinedTexts, ADragOnOneTextKeepsThreeRunsAndEveryFrameItsBytes) {
    Texts texts(10);
    ASSERT_EQ(texts.whole(), texts.expected());
    EXPECT_EQ(texts.joined.runs(), 1u);
    const Frame first = Frame::of(texts.joined.pieces(10, texts.at()));
    const std::string first_text = first.text();
    for (int step = 0; step < 20; ++step) {
        texts.change(4, "{\"dragged\":" + std::string(step % 3 + 1, '9') + "}");
        ASSERT_EQ(texts.whole(), texts.expected()) << "step " << step;
        EXPECT_EQ(texts.joined.runs(), 3u);
    }
    EXPECT_EQ(first.text(), first_text);
}

TEST(JoinedTexts, EdgesAndManyChangesStayTheJoinedText) {
    struct Case {
        const char* name;
        std::vector<std::size_t> changed;
        std::size_t runs;  // after the changes
    };
    const std::vector<Case> cases = {
        {"the first", {0}, 2},
        {"the last", {9}, 2},
        {"first, last, then the first again", {0, 9, 0}, 3},
        {"neighbours", {3, 4, 5}, 5},
        {"every one", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 10},
    };
    for (const std::string joiner : {",", ",\n    "}) {
        SCOPED_TRACE("joined by \"" + joiner + "\"");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Texts texts(10, joiner);
            ASSERT_EQ(texts.whole(), texts.expected());
            for (std::size_t i : c.changed) {
                texts.change(i, "{\"changed\":[" + std::to_string(i) + ",1]}");
                ASSERT_EQ(texts.whole(), texts.expected());
            }
            EXPECT_EQ(texts.joined.runs(), c.runs);
        }
        // Past the most runs it keeps, the texts are joined into one buffer again.
        Texts many(100, joiner);
        ASSERT_EQ(many.whole(), many.expected());
        for (std::size_t i = 0; i < 100; i += 2) {
            many.change(i, "{}");
            ASSERT_EQ(many.whole(), many.expected());
            EXPECT_LE(many.joined.runs(), JoinedTexts::kMostRuns + 1);
        }
        // One text and none.
        Texts one(1, joiner);
        ASSERT_EQ(one.whole(), one.expected());
        one.change(0, "[]");
        EXPECT_EQ(one.whole(), "[]");
        Texts none(0, joiner);
        EXPECT_EQ(none.whole(), "");
    }
    // Runs split under one joiner, then asked for with another: joined anew by it.
    Texts texts(10);
    texts.change(4, "{\"moved\":1}");
    ASSERT_EQ(texts.whole(), texts.expected());
    texts.join_by(",\n  ");
    EXPECT_EQ(texts.whole(), texts.expected());
    EXPECT_EQ(texts.joined.runs(), 1u);
    texts.change(7, "{\"moved\":2}");
    EXPECT_EQ(texts.whole(), texts.expected());
    EXPECT_EQ(texts.joined.runs(), 3u);
}

}  // namespace joined_texts_test
}  // namespace
}  // namespace zov
