// The cache of laid-out texts: it keeps what the frames use and lets go of the rest, so
// scrolling through a long list (every row's texts new) holds only a bounded number
// of layouts.

#include <gtest/gtest.h>

#include <QTextLayout>

#include <string>
#include <vector>

#include "kit/text_engine.h"
#include "ui/support/qt_env.h"

namespace {

using kit::text_engine::Cache;

kit::TextSpec text_spec(const std::string& content) {
    kit::TextSpec ts;
    ts.content = content;
    ts.size = 14;
    ts.wrapping = kit::Wrapping::None;
    return ts;
}

TEST(TextCache, KeepsWhatEveryFrameUsesAndHoldsABoundedNumberOfTheRest) {
    Cache cache;
    const std::string header = "Inbox · 100000";
    const kit::text_engine::Entry* kept = &cache.get(text_spec(header), 1000);
    // Each frame shows the header and the texts of three rows never seen before, as `j`
    // through a long list does.
    constexpr int kFrames = 20000;
    std::size_t most = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
        ASSERT_EQ(&cache.get(text_spec(header), 1000), kept) << "laid out again at frame " << frame;
        for (int row = 0; row < 3; ++row)
            (void)cache.get(text_spec("Subject of thread " + std::to_string(frame * 3 + row)), 1000);
        most = std::max(most, cache.size());
    }
    // Two turns' worth at most; the texts of 60,000 rows went through.
    EXPECT_LE(most, 2 * Cache::kTurnWeight / Cache::kEntryWeight + 1);
    EXPECT_GT(most, 100u);
}

TEST(TextCache, AWrappedTextKeepsBothItsLayouts) {
    Cache cache;
    std::string words;
    for (int i = 0; i < 40; ++i) words += "word ";
    kit::TextSpec ts = text_spec(words);
    ts.wrapping = kit::Wrapping::Word;
    const auto& natural = cache.get(ts, 1e6f);
    const auto& wrapped = cache.get(ts, 100);
    EXPECT_GT(wrapped.size.height, natural.size.height);
    EXPECT_LE(wrapped.size.width, 100);
    EXPECT_EQ(&cache.get(ts, 100), &wrapped);
    // Drawn in the box it measured, it is the same layout: the lines break alike.
    EXPECT_EQ(&cache.get(ts, wrapped.size.width), &wrapped);
    EXPECT_EQ(cache.size(), 3u);
}

// A text wrapped to the room it was given and then drawn in the box it measured comes
// with the lines it measured. Wrapped anew at the width its lines took, a text breaks a
// word earlier now and then (the fit counts the space after a line's last word), and
// some widths give it a line more than its box has room for.
TEST(TextCache, ATextDrawnInTheBoxItMeasuredHasTheLinesItMeasured) {
    const std::string body =
        "be to on please dinner draft and with this draft with review budget client review in office budget. "
        "quarterly meeting support quarterly of thanks please with budget budget be project please. server will "
        "is we travel is meeting agenda report database. server client the backup to update office dinner remote "
        "to a are budget lunch thanks to notes that quarterly be.";
    Cache cache;
    for (float width = 30; width < 700; width += 7.5f) {
        SCOPED_TRACE("wrapped at " + std::to_string(width));
        kit::TextSpec ts = text_spec(body);
        ts.wrapping = kit::Wrapping::Word;
        ts.line_height = 1.45f;
        const auto& measured = cache.get(ts, width);
        const auto& drawn = cache.get(ts, measured.size.width);
        ASSERT_EQ(drawn.layout->lineCount(), measured.layout->lineCount());
        for (int i = 0; i < measured.layout->lineCount(); ++i)
            EXPECT_EQ(drawn.layout->lineAt(i).textStart(), measured.layout->lineAt(i).textStart());
    }
}

// A text given a width gets the layout it got when first laid out unwrapped to learn
// whether it fits, now that a text wider than its room is wrapped without that step:
// the same lines, in the same places, measured alike.
TEST(TextCache, AWrappedTextLaidOutOnceHasTheLinesOfOneMeasuredUnwrappedFirst) {
    const std::string sentence = "Thanks for the notes from the meeting, I will send the budget today.";
    struct Case {
        const char* what;
        std::string content;
    };
    const Case cases[] = {
        {"one short line", "Lunch?"},
        {"one long paragraph", sentence + " " + sentence + " " + sentence},
        {"paragraphs, one too wide", "Hi,\n\n" + sentence + " " + sentence + "\nBest,\nAna\n"},
        {"line ends of every kind", "first\r\nsecond\rthird\n\n" + sentence},
        {"a paragraph just wider than the room", "aaaa bbbb cccc dddd"},
        {"a word wider than the room", "https://example.com/" + std::string(120, 'x')},
        {"right to left", "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd \u05d5\u05de\u05d4 "
                          "\u05e9\u05dc\u05d5\u05de\u05da \u05d4\u05d9\u05d5\u05dd"},
        {"blank lines only", "\n\n\n"},
        {"emoji and accents", "Caf\u00e9 \U0001F600 na\u00efve r\u00e9sum\u00e9 " + sentence},
    };
    for (const auto& c : cases) {
        kit::TextSpec ts = text_spec(c.content);
        ts.wrapping = kit::Wrapping::Word;
        ts.line_height = 1.45f;
        // Widths around the unwrapped one too: the room is wrapped to in half pixels.
        const float unwrapped = Cache().get(ts, kit::kInfinity).size.width;
        for (float width : {1.0f, 40.0f, 95.5f, 120.25f, 180.0f, 300.0f, 648.0f, 2000.0f, unwrapped - 1,
                            unwrapped, unwrapped + 0.1f, unwrapped + 0.3f, unwrapped + 0.45f}) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(width));
            Cache measured_first;
            (void)measured_first.get(ts, kit::kInfinity);
            const auto& expected = measured_first.get(ts, width);
            Cache wrapped_first;
            const auto& got = wrapped_first.get(ts, width);
            EXPECT_EQ(got.size.width, expected.size.width);
            EXPECT_EQ(got.size.height, expected.size.height);
            ASSERT_EQ(got.layout->lineCount(), expected.layout->lineCount());
            for (int i = 0; i < got.layout->lineCount(); ++i) {
                const QTextLine g = got.layout->lineAt(i), e = expected.layout->lineAt(i);
                EXPECT_EQ(g.textStart(), e.textStart()) << "line " << i;
                EXPECT_EQ(g.textLength(), e.textLength()) << "line " << i;
                EXPECT_EQ(g.position(), e.position()) << "line " << i;
                EXPECT_EQ(g.naturalTextWidth(), e.naturalTextWidth()) << "line " << i;
            }
            // Asked again, and then unwrapped, each comes from the cache as it was.
            EXPECT_EQ(&wrapped_first.get(ts, width), &got);
            EXPECT_EQ(wrapped_first.get(ts, kit::kInfinity).size.width,
                      measured_first.get(ts, kit::kInfinity).size.width);
        }
    }
    // A body wider than its room is shaped once: kept wrapped, and under the width its
    // lines took, with no unwrapped layout beside them.
    Cache cache;
    kit::TextSpec body = text_spec(sentence + " " + sentence + "\n\n" + sentence);
    body.wrapping = kit::Wrapping::Word;
    const auto& wrapped = cache.get(body, 300);
    EXPECT_GT(wrapped.layout->lineCount(), 3);
    EXPECT_EQ(cache.size(), 2u);
}

// A text's lines do not depend on what the cache held before: measured in its room and
// drawn in the box it measured, frame after frame, it breaks where it did, whether its
// layouts are still in this turn, come back from the last one, or were let go and made
// again.
TEST(TextCache, ATextKeepsItsLineBreaksAcrossTurnsOfTheCache) {
    const std::string body =
        "be to on please dinner draft and with this draft with review budget client review in office budget. "
        "quarterly meeting support quarterly of thanks please with budget budget be project please. server will "
        "is we travel is meeting agenda report database.";
    const float widths[] = {45, 120, 233.5f, 410, 655};
    Cache cache;
    auto frame = [&] {
        std::vector<std::vector<int>> starts;
        for (float width : widths) {
            kit::TextSpec ts = text_spec(body);
            ts.wrapping = kit::Wrapping::Word;
            ts.line_height = 1.45f;
            const auto& measured = cache.get(ts, width);
            const auto& drawn = cache.get(ts, measured.size.width);
            std::vector<int>& lines = starts.emplace_back();
            for (int i = 0; i < drawn.layout->lineCount(); ++i) lines.push_back(drawn.layout->lineAt(i).textStart());
        }
        return starts;
    };
    // Texts enough to fill `turns` turns of the cache, none of them the body.
    int flooded = 0;
    auto flood = [&](int turns) {
        const std::size_t per_turn = Cache::kTurnWeight / (Cache::kEntryWeight + 24 * Cache::kWeightPerByte) + 1;
        for (std::size_t i = 0; i < per_turn * static_cast<std::size_t>(turns); ++i)
            (void)cache.get(text_spec("another text, number " + std::to_string(flooded++)), 1000);
    };
    const auto first = frame();
    EXPECT_EQ(frame(), first) << "in the same turn";
    flood(1);
    EXPECT_EQ(frame(), first) << "brought back from the last turn";
    flood(3);
    EXPECT_EQ(frame(), first) << "laid out again after the cache let them go";
}

}  // namespace
