// The cache of laid-out texts: it keeps what the frames use and lets go of the rest, so
// scrolling through a long list (every row's texts new) holds only a bounded number
// of layouts.

#include <gtest/gtest.h>

#include <QTextLayout>

#include <string>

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

}  // namespace
