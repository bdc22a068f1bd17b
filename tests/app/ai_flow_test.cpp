// The application side of the on-device models: suggesting a to-do from a thread, and
// downloading, pausing, resuming, cancelling, selecting and removing models against a
// loopback hub.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "ai/model.h"
#include "ai/support/hub_fake.h"
#include "app/state.h"
#include "app/suggest.h"
#include "core/calendar.h"
#include "kit/testing.h"
#include "platform/runtime.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace m = app::message;
using app::Message;
using app::Task;
using test_support::HubFake;

// Runs the task on the kit's manual loop as the program's runtime would (aborting it
// cancels what runs) and returns the messages it sent, in arrival order. Window and
// widget actions are counted, not carried out.
struct Ran {
    std::vector<Message> messages;
    int windows_opened = 0;
    int operations = 0;
};

Ran run(Task task) {
    auto ran = kit::testing::run(std::move(task), std::chrono::seconds(60));
    EXPECT_FALSE(ran.timed_out);
    return Ran{std::move(ran.messages), static_cast<int>(ran.opened.size()), static_cast<int>(ran.operations)};
}

// Feeds the messages back into the app and returns the tasks' messages in turn.
void settle(app::App& a, std::vector<Message> messages) {
    for (auto& msg : messages) {
        Task next = a.update(std::move(msg));
        if (!next.is_none()) settle(a, run(std::move(next)).messages);
    }
}

std::string model_bytes(std::size_t n) {
    std::string s = "GGUF";
    std::uint32_t x = 7;
    while (s.size() < n) {
        x = x * 1664525u + 1013904223u;
        s.push_back(static_cast<char>(x >> 24));
    }
    return s;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

core::types::Thread thread(const char* id, std::string subject, std::vector<core::types::Address> who = {}) {
    core::types::Thread t;
    t.id = core::types::ThreadId(id);
    t.subject = std::move(subject);
    t.participants = std::move(who);
    return t;
}

class AiFlowTest : public ::testing::Test {
protected:
    static constexpr std::size_t kSize = 48 * 1024;
    HubFake hub{model_bytes(kSize)};
    test_support::TempDir dir;
    app::App a{store::Store::open_in_memory().value()};

    void SetUp() override {
        a.config.data_dir = dir.path();
        a.model_hub = ai::model::Hub{hub.address(), "pub", "second"};
        a.settings.clock = [] { return std::int64_t{1741867200}; };
    }
    ai::model::ModelEntry model_entry(const char* id) const { return *ai::model::entry_by_id(id, a.model_hub); }
    fs::path file_of(const char* id) const { return ai::model::model_path(a.config, model_entry(id)); }
    fs::path part_of(const char* id) const { return ai::model::partial_path(a.config, model_entry(id)); }
};

TEST_F(AiFlowTest, FallbackSuggestionFromSubjectAndFirstParticipant) {
    using core::types::Address;
    struct Case {
        std::string subject;
        std::vector<Address> who;
        std::string title, notes;
    };
    const std::vector<Case> cases = {
        {"  Lease renewal ", {Address{"Ann Lee", "ann@x.org"}, Address{"Bo", "bo@x.org"}}, "Follow up: Lease renewal",
         "From Ann Lee"},
        {"Hi", {Address{std::nullopt, "ann@x.org"}}, "Follow up: Hi", "From ann@x.org"},
        {"Hi", {Address{"", ""}}, "Follow up: Hi", ""},
        {"   ", {}, "Follow up on thread", ""},
    };
    for (const auto& c : cases) {
        auto s = app::fallback_suggestion(thread("t9", c.subject, c.who));
        EXPECT_EQ(s.title, c.title);
        EXPECT_EQ(s.notes, c.notes);
        EXPECT_EQ(s.due_date, std::nullopt);
        EXPECT_EQ(s.source_thread_id, core::types::ThreadId("t9"));
    }
}

TEST_F(AiFlowTest, WithoutAModelTheThreadWaitsAndTheAiTabIsShown) {
    EXPECT_TRUE(a.make_todo().is_none());
    EXPECT_EQ(a.status, "No thread to turn into a to-do");

    a.show_list({}, {thread("list0", "From the list"), thread("list1", "Selected")});
    a.selection = 1;
    a.make_todo();
    EXPECT_EQ(a.status, "Choose an AI model to enable to-do extraction");
    EXPECT_EQ(a.settings_tab, app::SettingsTab::AiModels);
    ASSERT_TRUE(a.pending_extraction);
    EXPECT_EQ(a.pending_extraction->id.str(), "list1");

    // The open thread wins over the selection, and only the newest request waits.
    a.reader_thread = thread("open", "Open one");
    a.make_todo();
    EXPECT_EQ(a.pending_extraction->id.str(), "open");

    // Choosing a model sends the waiting thread to the suggestion. The model file here
    // is not a model: the suggestion falls back, and the editor still opens.
    a.config.ai_model_path = dir.path() / "custom.gguf";
    std::ofstream(*a.config.ai_model_path) << "not a model";
    Ran r = run(a.update(m::ModelSelected{"qwen3-8b"}));
    EXPECT_EQ(a.config.ai_model, "qwen3-8b");
    EXPECT_FALSE(a.pending_extraction);
    EXPECT_EQ(a.status, "Reading thread\u2026");
    ASSERT_EQ(r.messages.size(), 1u);
    auto* suggested = std::get_if<m::TodoSuggested>(&r.messages[0]);
    ASSERT_NE(suggested, nullptr);
    ASSERT_TRUE(suggested->result);
    EXPECT_EQ(*suggested->result, app::fallback_suggestion(thread("open", "Open one")));
}

// An engine that always answers the same.
class FixedEngine : public ai::AiEngine {
public:
    explicit FixedEngine(std::string reply) : reply_(std::move(reply)) {}
    boost::asio::awaitable<core::Result<std::string>> complete(ai::CompletionRequest) override { co_return reply_; }
    const std::string& model_label() const override { return label_; }

private:
    std::string reply_;
    std::string label_ = "fixed";
};

TEST_F(AiFlowTest, SuggestionFromTheModelOpensTheEditor) {
    a.settings.zone = "Europe/Berlin";
    a.config.ai_model_path = dir.path() / "custom.gguf";
    std::ofstream(*a.config.ai_model_path) << "GGUF";
    // The active model's engine is already loaded.
    a.engine->cached.emplace("custom", std::make_shared<FixedEngine>(
                                           R"(Here: {"title":"Pay invoice","due_date":"2025-03-14","notes":"Q1"})"));
    a.reader_thread = thread("t1", "Invoice");
    a.view_kind = a.base_view_kind = app::ViewKind::Reader;
    Ran r = run(a.make_todo());
    ASSERT_EQ(r.messages.size(), 1u);
    auto suggestion = *std::get<m::TodoSuggested>(r.messages[0]).result;
    EXPECT_EQ(suggestion.title, "Pay invoice");

    Ran focus = run(a.open_todo_editor_from_suggestion(suggestion));
    EXPECT_EQ(focus.operations, 1);
    EXPECT_EQ(a.view_kind, app::ViewKind::TodoEditor);
    EXPECT_EQ(a.base_view_kind, app::ViewKind::Reader);
    EXPECT_EQ(a.status, "Review to-do");
    app::TodoDraft want;
    want.title = "Pay invoice";
    want.notes = "Q1";
    want.due = "2025-03-14";
    want.source_thread_id = core::types::ThreadId("t1");
    EXPECT_EQ(a.todo_draft, want);

    // A later suggestion replaces an untouched draft...
    auto later = app::fallback_suggestion(thread("t2", "Other"));
    a.open_todo_editor_from_suggestion(later);
    EXPECT_EQ(a.todo_draft.title, "Follow up: Other");
    EXPECT_EQ(a.todo_draft.due, "");
    // ...but not one the user has started to change.
    a.todo_draft.title = "My own words";
    a.status = "typing";
    EXPECT_TRUE(a.open_todo_editor_from_suggestion(suggestion).is_none());
    EXPECT_EQ(a.todo_draft.title, "My own words");
    EXPECT_EQ(a.status, "typing");
}

TEST_F(AiFlowTest, FirstFinishedDownloadBecomesTheActiveModel) {
    Ran r = run(a.update(m::DownloadModelClicked{"qwen3-1.7b"}));
    EXPECT_EQ(a.status, "Downloading Qwen3-1.7B\u2026");
    ASSERT_EQ(r.messages.size(), 2u);
    auto& first = std::get<m::DownloadProgressed>(r.messages[0]);
    EXPECT_EQ(first.model_id, "qwen3-1.7b");
    EXPECT_EQ(first.downloaded, 0u);
    EXPECT_EQ(first.total, kSize);
    // The entry starts with the catalogue size; the first progress brings the server's.
    EXPECT_EQ(a.downloads.at("qwen3-1.7b").total, model_entry("qwen3-1.7b").size_bytes);
    settle(a, {r.messages[0]});
    EXPECT_EQ(a.downloads.at("qwen3-1.7b").total, kSize);
    settle(a, {r.messages[1]});
    EXPECT_TRUE(a.downloads.empty());
    EXPECT_TRUE(a.download_handles.empty());
    EXPECT_EQ(a.config.ai_model, "qwen3-1.7b");
    EXPECT_EQ(a.status, "AI model: Qwen3-1.7B");
    EXPECT_EQ(read_file(file_of("qwen3-1.7b")), hub.body());

    // A second one does not change the active model.
    settle(a, run(a.update(m::DownloadModelClicked{"qwen3-8b"})).messages);
    EXPECT_EQ(a.status, "Downloaded Qwen3-8B");
    EXPECT_EQ(a.config.ai_model, "qwen3-1.7b");

    // A failure keeps nothing in the list and says why.
    hub.set_mode(HubFake::Mode::NotFound);
    settle(a, run(a.update(m::DownloadModelClicked{"qwen3-14b"})).messages);
    EXPECT_TRUE(a.downloads.empty());
    EXPECT_EQ(a.status.rfind("Download failed for Qwen3-14B: network error", 0), 0u) << a.status;

    // Ids outside the catalogue start nothing.
    EXPECT_TRUE(a.update(m::DownloadModelClicked{"nope"}).is_none());
    EXPECT_TRUE(a.downloads.empty());
}

TEST_F(AiFlowTest, PauseResumeAndCancel) {
    hub.hold_at(20000);
    auto task = a.update(m::DownloadModelClicked{"qwen3-4b-2507"});
    auto running = std::async(std::launch::async, [t = std::move(task)]() mutable { return run(std::move(t)); });
    // Wait for the held point: the partial file has all bytes up to it.
    while (!fs::exists(part_of("qwen3-4b-2507")) || fs::file_size(part_of("qwen3-4b-2507")) < 20000)
        std::this_thread::yield();
    EXPECT_TRUE(a.update(m::PauseDownloadClicked{"qwen3-4b-2507"}).is_none());
    Ran paused_run = running.get();
    hub.release();
    hub.hold_at(std::nullopt);
    EXPECT_EQ(a.status, "Paused Qwen3-4B Instruct 2507");
    EXPECT_TRUE(a.downloads.at("qwen3-4b-2507").paused);
    EXPECT_TRUE(a.download_handles.empty());
    EXPECT_EQ(fs::file_size(part_of("qwen3-4b-2507")), 20000u);
    // Nothing of the paused stream ends the entry.
    for (auto& msg : paused_run.messages) EXPECT_FALSE(std::holds_alternative<m::DownloadFinished>(msg));

    Ran resumed = run(a.update(m::ResumeDownloadClicked{"qwen3-4b-2507"}));
    EXPECT_EQ(hub.requests().back().range, "bytes=20000-");
    ASSERT_FALSE(resumed.messages.empty());
    EXPECT_EQ(std::get<m::DownloadProgressed>(resumed.messages[0]).downloaded, 20000u);
    settle(a, resumed.messages);
    EXPECT_EQ(read_file(file_of("qwen3-4b-2507")), hub.body());

    // Cancel while paused: the partial file goes and the next download starts from zero.
    hub.hold_at(10000);
    task = a.update(m::DownloadModelClicked{"qwen3-8b"});
    running = std::async(std::launch::async, [t = std::move(task)]() mutable { return run(std::move(t)); });
    while (!fs::exists(part_of("qwen3-8b")) || fs::file_size(part_of("qwen3-8b")) < 10000) std::this_thread::yield();
    a.update(m::PauseDownloadClicked{"qwen3-8b"});
    running.get();
    hub.release();
    hub.hold_at(std::nullopt);
    Ran cancel = run(a.update(m::CancelDownloadClicked{"qwen3-8b"}));
    EXPECT_EQ(a.status, "Cancelled Qwen3-8B");
    EXPECT_TRUE(a.downloads.empty());
    ASSERT_EQ(cancel.messages.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<m::Noop>(cancel.messages[0]));
    EXPECT_FALSE(fs::exists(part_of("qwen3-8b")));
    settle(a, run(a.update(m::DownloadModelClicked{"qwen3-8b"})).messages);
    EXPECT_EQ(hub.requests().back().range, std::nullopt);
    EXPECT_EQ(read_file(file_of("qwen3-8b")), hub.body());

    // Ids outside the catalogue: pausing leaves the status, resuming does nothing.
    a.status = "unchanged";
    a.update(m::PauseDownloadClicked{"nope"});
    EXPECT_EQ(a.status, "unchanged");
    EXPECT_TRUE(a.update(m::ResumeDownloadClicked{"nope"}).is_none());
}

TEST_F(AiFlowTest, AGuardThatFailsStartsNoTask) {
    // A download under way (its entry not paused): a second writer on its partial file
    // must not start, and its files are not removed under it.
    const app::DownloadState running{4096, kSize, false};
    struct Case {
        const char* what;
        Message msg;
    };
    const std::vector<Case> cases{
        {"second Download", m::DownloadModelClicked{"qwen3-8b"}},
        {"Resume while running", m::ResumeDownloadClicked{"qwen3-8b"}},
        {"Remove while downloading", m::RemoveModelClicked{"qwen3-8b"}},
    };
    for (const auto& c : cases) {
        a.downloads["qwen3-8b"] = running;
        a.status = "unchanged";
        EXPECT_TRUE(a.update(c.msg).is_none()) << c.what;
        EXPECT_EQ(a.downloads.at("qwen3-8b"), running) << c.what;
        EXPECT_EQ(a.status, "unchanged") << c.what;
    }
    // Resume of an id with no entry at all starts nothing either.
    a.downloads.clear();
    EXPECT_TRUE(a.update(m::ResumeDownloadClicked{"qwen3-8b"}).is_none());
    EXPECT_TRUE(a.downloads.empty());
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(AiFlowTest, ProgressOfTwoDownloadsStaysWithItsOwnEntry) {
    a.downloads["qwen3-1.7b"] = {0, 100, false};
    a.downloads["qwen3-8b"] = {0, 200, true};
    a.update(m::DownloadProgressed{"qwen3-8b", 50, std::nullopt});
    a.update(m::DownloadProgressed{"qwen3-1.7b", 10, 90});
    a.update(m::DownloadProgressed{"qwen3-14b", 10, 90});
    EXPECT_EQ(a.downloads.at("qwen3-1.7b"), (app::DownloadState{10, 90, false}));
    EXPECT_EQ(a.downloads.at("qwen3-8b"), (app::DownloadState{50, 200, true}));
    EXPECT_EQ(a.downloads.size(), 2u);
}

TEST_F(AiFlowTest, RemovingTheActiveModelClearsTheChoiceFirst) {
    fs::create_directories(file_of("qwen3-8b").parent_path());
    std::ofstream(file_of("qwen3-8b")) << "GGUF";
    a.config.ai_model = "qwen3-8b";

    // Not while it downloads.
    a.downloads["qwen3-8b"] = {};
    EXPECT_TRUE(a.update(m::RemoveModelClicked{"qwen3-8b"}).is_none());
    EXPECT_EQ(a.config.ai_model, "qwen3-8b");
    a.downloads.clear();

    Task t = a.update(m::RemoveModelClicked{"qwen3-8b"});
    EXPECT_EQ(a.config.ai_model, std::nullopt);
    EXPECT_EQ(a.status, "Removing Qwen3-8B\u2026");
    EXPECT_TRUE(fs::exists(file_of("qwen3-8b"))) << "the file goes in the task";
    settle(a, run(std::move(t)).messages);
    EXPECT_EQ(a.status, "Removed Qwen3-8B");
    EXPECT_FALSE(fs::exists(file_of("qwen3-8b")));

    a.update(m::ModelRemoved{core::AppError::io("Permission denied")});
    EXPECT_EQ(a.status, "Couldn't remove model: io error: Permission denied");
}

// Settings draws what the state holds; the disk is read by a task when Settings opens
// and after each download and removal.
TEST_F(AiFlowTest, TheModelsOnDiskReachTheStateByTasks) {
    fs::create_directories(file_of("qwen3-8b").parent_path());
    std::ofstream(file_of("qwen3-8b")) << "GGUF";
    std::ofstream(file_of("qwen3-14b")) << "not a model";
    a.main_window = kit::WindowId::unique();

    Ran opened = run(a.open_settings());
    EXPECT_EQ(opened.windows_opened, 1);
    EXPECT_TRUE(a.installed_models.empty()) << "nothing is read before the task's answer";
    settle(a, opened.messages);
    EXPECT_EQ(a.installed_models, (std::set<std::string>{"qwen3-8b"}));
    EXPECT_EQ(a.machine_ram, ai::model::total_ram_bytes());

    settle(a, run(a.update(m::DownloadModelClicked{"qwen3-1.7b"})).messages);
    EXPECT_EQ(a.installed_models, (std::set<std::string>{"qwen3-1.7b", "qwen3-8b"}));

    settle(a, run(a.update(m::RemoveModelClicked{"qwen3-8b"})).messages);
    EXPECT_EQ(a.installed_models, (std::set<std::string>{"qwen3-1.7b"}));
}

}  // namespace
