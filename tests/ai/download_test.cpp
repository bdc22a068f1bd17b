// Model downloads against a loopback hub: resume with ranges, restarts, failures, the
// checks before a file is installed, cancelling, and removal.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>

#include "ai/model.h"
#include "ai/support/hub_fake.h"
#include "platform/runtime.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ai::model;
using test_support::HubFake;
using Mode = HubFake::Mode;

// A model file: the GGUF magic and deterministic bytes after it.
std::string model_bytes(std::size_t n) {
    // A linear congruential generator with a fixed seed: equal sizes give equal bytes, so a
    // resumed file can be compared byte for byte. The top byte is used because the low bits of
    // such a generator repeat after short cycles. For n below 4 the final resize cuts the magic
    // itself, so 2 gives "GG".
    std::string s = "GGUF";
    std::uint32_t x = 12345;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s.push_back(static_cast<char>(x >> 24));
    }
    s.resize(n);
    return s;
}

std::string read_file(const fs::path& p) {
    // Binary mode keeps the bytes unchanged on every platform. A file that can't be opened reads
    // as an empty string, not as an error.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, std::string_view bytes) {
    // The parent directories may be absent, since some tests remove the whole data directory
    // between cases.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// What a stream delivered, judged by its first and last items. The pointers returned point into
// `items`, so they are valid only while this outcome lives and is not reassigned. With no items
// there is neither success nor failure.
struct Outcome {
    std::vector<DownloadProgress> items;
    const Progress* first_progress() const { return items.empty() ? nullptr : std::get_if<Progress>(&items.front()); }
    bool done() const { return !items.empty() && std::holds_alternative<Done>(items.back()); }
    const core::AppError* failure() const {
        if (items.empty()) return nullptr;
        auto* f = std::get_if<Failed>(&items.back());
        return f ? &f->error : nullptr;
    }
};

class DownloadTest : public ::testing::Test {
protected:
    // Far below the 8 MiB progress step, so a default download of this body reports its starting
    // count and no later step.
    static constexpr std::size_t kSize = 64 * 1024;
    HubFake hub{model_bytes(kSize)};
    test_support::TempDir dir;
    core::config::AppConfig config;
    ModelEntry model_entry;

    void SetUp() override {
        config.data_dir = dir.path() / "data";
        // The catalogue entry is built on the fake hub's address, so downloads go there. The
        // result is dereferenced unchecked: the id must exist in the catalogue.
        model_entry = *entry_by_id("qwen3-1.7b", Hub{hub.address(), "pub", "other"});
    }
    fs::path part() const { return partial_path(config, model_entry); }
    fs::path model() const { return model_path(config, model_entry); }

    Outcome pull(std::shared_ptr<DownloadStream> s, std::size_t max_items = 1000) {
        Outcome r;
        // Ends at the empty item that closes a stream. The limit keeps a stream that goes on
        // producing items from hanging the test.
        while (r.items.size() < max_items) {
            auto item = s->next();
            if (!item) break;
            r.items.push_back(std::move(*item));
        }
        return r;
    }
    Outcome download(DownloadOptions o = {}) { return pull(download_stream(config, model_entry, o)); }
    std::optional<std::string> last_range() const {
        auto seen = hub.requests();
        // An empty result can mean two things: no request was made, or the latest one carried no
        // Range.
        return seen.empty() ? std::nullopt : seen.back().range;
    }
};

TEST_F(DownloadTest, PartialLengthAgainstServerBehaviour) {
    struct Case {
        std::size_t partial;  // bytes already on disk (0: no file)
        Mode mode;
        std::optional<std::string> range;  // the Range the request must carry
        std::uint64_t first;               // the count of the first progress item
        std::optional<std::uint64_t> total;
    };
    // With 1000 bytes on disk the first count tells whether they were kept: 1000 after an honoured
    // range, 0 when the server sent the whole body instead. Chunked bodies announce no length,
    // hence the missing total.
    const std::vector<Case> cases = {
        {0, Mode::Ranges, std::nullopt, 0, kSize},
        {1000, Mode::Ranges, "bytes=1000-", 1000, kSize},
        {1000, Mode::IgnoreRange, "bytes=1000-", 0, kSize},
        {1000, Mode::WrongRange, std::nullopt, 0, kSize},  // restarted without a range
        {1000, Mode::Redirect, "bytes=1000-", 1000, kSize},
        {0, Mode::Chunked, std::nullopt, 0, std::nullopt},
        {1000, Mode::Chunked, "bytes=1000-", 0, std::nullopt},
        {kSize, Mode::Ranges, std::nullopt, 0, kSize},  // 416, then from zero
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "partial " << c.partial << " mode " << static_cast<int>(c.mode));
        fs::remove_all(config.data_dir);
        if (c.partial) write_file(part(), hub.body().substr(0, c.partial));
        hub.set_mode(c.mode);
        // The hub's request list grows across the cases, so the length before the download marks
        // where this case's requests begin.
        auto before = hub.requests().size();
        Outcome r = download();
        ASSERT_TRUE(r.done()) << (r.failure() ? r.failure()->display() : "no end");
        ASSERT_NE(r.first_progress(), nullptr);
        EXPECT_EQ(*r.first_progress(), (Progress{c.first, c.total}));
        auto seen = hub.requests();
        ASSERT_GT(seen.size(), before);
        // The first request asks for the rest of whatever is on disk, while the last one shows
        // whether a restart followed. For the full-size partial the first carries "bytes=65536-"
        // and the last no range at all.
        EXPECT_EQ(seen[before].range,
                  c.partial ? std::optional<std::string>("bytes=" + std::to_string(c.partial) + "-") : std::nullopt);
        EXPECT_EQ(seen.back().range, c.range);
        EXPECT_EQ(std::get<Done>(r.items.back()).path, model());
        EXPECT_EQ(read_file(model()), hub.body());
        EXPECT_FALSE(fs::exists(part()));
        EXPECT_TRUE(is_installed(config, model_entry));
    }
}

TEST_F(DownloadTest, ProgressEveryEightMebibytes) {
    const std::size_t size = 20 * 1024 * 1024 + 123;
    HubFake big(model_bytes(size));
    model_entry.url = big.address() + "/pub/repo/resolve/main/" + model_entry.file_name;
    Outcome r = download();
    ASSERT_TRUE(r.done());
    std::vector<std::uint64_t> counts;
    for (const auto& i : r.items)
        if (auto* p = std::get_if<Progress>(&i)) {
            EXPECT_EQ(p->total, size);
            counts.push_back(p->downloaded);
        }
    const std::uint64_t MiB8 = 8u * 1024 * 1024;
    // Three counts: the start, one past 8 MiB and one past 16 MiB. The body ends shortly after 20
    // MiB, before a third step is reached.
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_EQ(counts[0], 0u);
    EXPECT_GE(counts[1], MiB8);
    // A count is reported once a received piece has crossed the step, so it may overshoot a
    // little; the test allows less than 256 KiB.
    EXPECT_LT(counts[1], MiB8 + 256 * 1024);
    // The next step is measured from the last reported count, not from multiples of 8 MiB: after 8
    // MiB + 100 KiB it is due at 16 MiB + 100 KiB.
    EXPECT_GE(counts[2], counts[1] + MiB8);
    EXPECT_LT(counts[2], counts[1] + MiB8 + 256 * 1024);
    EXPECT_EQ(read_file(model()), big.body());
}

TEST_F(DownloadTest, ACutBodyFailsKeepsThePartialAndResumes) {
    // With ranges the announced length exposes the cut. A chunked body has no length, so there the
    // missing end of the transfer has to count as a failure.
    for (Mode mode : {Mode::Ranges, Mode::Chunked}) {
        SCOPED_TRACE(static_cast<int>(mode));
        fs::remove_all(config.data_dir);
        hub.set_mode(mode);
        hub.cut_after(20000);
        Outcome r = download();
        ASSERT_NE(r.failure(), nullptr);
        EXPECT_EQ(r.failure()->kind(), core::AppError::Kind::Network);
        EXPECT_FALSE(fs::exists(model())) << "a cut body is never installed";
        EXPECT_EQ(read_file(part()), hub.body().substr(0, 20000));

        hub.cut_after(std::nullopt);
        // The resume needs a server that honours ranges; a chunked answer would start again from
        // zero.
        hub.set_mode(Mode::Ranges);
        r = download();
        ASSERT_TRUE(r.done());
        EXPECT_EQ(last_range(), "bytes=20000-");
        EXPECT_EQ(read_file(model()), hub.body());
    }
}

TEST_F(DownloadTest, FailuresLeaveThePartialFileAsItWas) {
    write_file(part(), hub.body().substr(0, 1000));
    hub.set_mode(Mode::NotFound);
    Outcome r = download();
    // The failure is the only item: an error status is reported without any progress before it.
    ASSERT_EQ(r.items.size(), 1u);
    ASSERT_NE(r.failure(), nullptr);
    EXPECT_EQ(r.failure()->kind(), core::AppError::Kind::Network);
    EXPECT_NE(r.failure()->message().find("404"), std::string::npos);
    EXPECT_EQ(read_file(part()), hub.body().substr(0, 1000));

    // Plain http to another machine is refused before anything is sent.
    auto before = hub.requests().size();
    // The address belongs to a block reserved for documentation, so no real host is involved. The
    // "refusing" text tells this refusal apart from an ordinary connection error.
    model_entry.url = "http://192.0.2.1/pub/repo/resolve/main/x.gguf";
    r = download();
    ASSERT_NE(r.failure(), nullptr);
    EXPECT_NE(r.failure()->message().find("refusing"), std::string::npos);
    EXPECT_EQ(hub.requests().size(), before);
}

TEST_F(DownloadTest, AWebPageIsNotInstalled) {
    hub.set_mode(Mode::Html);
    Outcome r = download();
    ASSERT_NE(r.failure(), nullptr);
    EXPECT_NE(r.failure()->message().find("not a GGUF model"), std::string::npos);
    EXPECT_FALSE(fs::exists(model()));
    // If the page's bytes stayed on disk, the next download would ask for a range after them and
    // join a model's tail to a web page.
    EXPECT_FALSE(fs::exists(part())) << "nothing to resume from a page";
}

// A server that sends far more than the catalogue says the model weighs is not sending
// that model: the download stops, nothing stays on disk and the error says why.
TEST_F(DownloadTest, ABodyFarPastTheCatalogueSizeIsStoppedAndDeleted) {
    // 48 MiB are offered against a catalogue size of 1 MiB. In chunked mode no total is announced,
    // so only the bytes received can show that the body is too large.
    HubFake flood(model_bytes(48u << 20));
    ModelEntry small = *entry_by_id("qwen3-1.7b", Hub{flood.address(), "pub", "other"});
    small.size_bytes = 1u << 20;
    for (Mode mode : {Mode::Chunked, Mode::Ranges}) {
        SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(mode));
        flood.set_mode(mode);
        Outcome r = pull(download_stream(config, small, {}));
        ASSERT_NE(r.failure(), nullptr) << "the download was not stopped";
        EXPECT_NE(r.failure()->display().find("more than"), std::string::npos) << r.failure()->display();
        EXPECT_FALSE(fs::exists(partial_path(config, small)));
        EXPECT_FALSE(fs::exists(model_path(config, small)));
    }
    // A file a little larger than the catalogue's round figure is still that model.
    HubFake near(model_bytes((1u << 20) + 200 * 1024));
    ModelEntry entry = *entry_by_id("qwen3-1.7b", Hub{near.address(), "pub", "other"});
    // The body is 1 MiB + 200 KiB, about 20% over the catalogue size, and must still be accepted.
    entry.size_bytes = 1u << 20;
    near.set_mode(Mode::Chunked);
    Outcome ok = pull(download_stream(config, entry, {}));
    ASSERT_TRUE(ok.done()) << (ok.failure() ? ok.failure()->display() : "no end");
    EXPECT_EQ(read_file(model_path(config, entry)), near.body());
}

TEST_F(DownloadTest, TheRenameReplacesAnOldModelFile) {
    // The old content differs from the new in both length and bytes, so a leftover of it would
    // show in the comparison.
    write_file(model(), "GGUF old");
    ASSERT_TRUE(download().done());
    EXPECT_EQ(read_file(model()), hub.body());
}

TEST_F(DownloadTest, PauseAtAKnownPointThenResumeToAnIdenticalFile) {
    hub.hold_at(30000);
    // The option of 1 makes progress come in small steps. With the default step the stream would
    // report nothing between 0 and the held point, and the loop below would wait for an item that
    // can't come.
    auto stream = download_stream(config, model_entry, DownloadOptions{1});
    std::uint64_t seen = 0;
    while (seen < 30000) {
        auto item = stream->next();
        ASSERT_TRUE(item);
        ASSERT_TRUE(std::holds_alternative<Progress>(*item));
        seen = std::get<Progress>(*item).downloaded;
    }
    EXPECT_EQ(seen, 30000u);
    // Cancel while a step waits on the held body in another thread.
    auto step = std::async(std::launch::async, [&] { return stream->next(); });
    // The cancel may arrive before or after the other thread starts waiting; in both orders the
    // step must return empty, and so must later calls.
    stream->cancel();
    EXPECT_FALSE(step.get());
    EXPECT_FALSE(stream->next());
    // The stream is destroyed before the hub lets go of the body, so bytes sent after the release
    // can't reach the partial file, which must hold exactly 30000.
    stream.reset();
    hub.release();
    EXPECT_EQ(read_file(part()), hub.body().substr(0, 30000));

    // Without lifting the hold, the resumed download would have to deal with the same stop again.
    hub.hold_at(std::nullopt);
    Outcome r = download();
    ASSERT_TRUE(r.done());
    EXPECT_EQ(*r.first_progress(), (Progress{30000, kSize}));
    EXPECT_EQ(last_range(), "bytes=30000-");
    EXPECT_EQ(read_file(model()), hub.body());
}

TEST_F(DownloadTest, CancelWhilePausedDiscardsThePartialEvenWhenTheNextStreamRunsFirst) {
    write_file(part(), hub.body().substr(0, 5000));
    // The deletion is asked for, then a new download starts before it ran.
    auto discard = discard_partial(config, model_entry);
    auto stream = download_stream(config, model_entry);
    auto first = stream->next();
    ASSERT_TRUE(first);
    // The 5000 bytes on disk are not resumed: asking for the deletion already counts, although its
    // task has not run yet. Both the count of 0 and the missing range show it.
    EXPECT_EQ(std::get<Progress>(*first), (Progress{0, kSize}));
    EXPECT_EQ(last_range(), std::nullopt);
    platform::runtime::block_on(std::move(discard));  // must not touch the new stream's file
    // Finishing with an intact file proves that the late deletion left the new stream's partial
    // file alone.
    Outcome rest = pull(stream);
    ASSERT_TRUE(rest.done());
    EXPECT_EQ(read_file(model()), hub.body());

    // In the usual order the file is simply gone.
    write_file(part(), hub.body().substr(0, 5000));
    platform::runtime::block_on(discard_partial(config, model_entry));
    EXPECT_FALSE(fs::exists(part()));
}

TEST_F(DownloadTest, RemovalDeletesOnlyTheModelFile) {
    // A partial download lies beside the model throughout, to show that removal leaves it in place
    // whether or not a model is installed.
    write_file(part(), "GGUF partial");
    auto r = platform::runtime::block_on(remove_model(config, model_entry));
    EXPECT_TRUE(r) << "nothing installed is not an error";
    EXPECT_TRUE(fs::exists(part()));
    write_file(model(), "GGUF model");
    r = platform::runtime::block_on(remove_model(config, model_entry));
    EXPECT_TRUE(r);
    EXPECT_FALSE(fs::exists(model()));
    EXPECT_TRUE(fs::exists(part()));
}

}  // namespace
