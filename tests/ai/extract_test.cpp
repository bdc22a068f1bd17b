// Turning a thread into a to-do: the digest, the instruction, the reading of the
// reply, and the suggestion with the engine cache in front of it.

#include "ai/extract.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "ai/mod.h"
#include "core/calendar.h"
#include "platform/runtime.h"
#include "support/temp_dir.h"

namespace {

using namespace ai::extract;
using core::types::Thread;
using core::types::Time;

const date::time_zone* zone(const char* name) { return core::calendar::find_zone(name); }

// The fixed id "t1" lets a test check which thread a suggestion points back to. No messages are
// added, so a digest uses the snippet until a test pushes some.
Thread thread_with(std::string subject, std::string snippet = "") {
    Thread t;
    t.id = core::types::ThreadId("t1");
    t.subject = std::move(subject);
    t.snippet = std::move(snippet);
    return t;
}

// Passing std::nullopt as the name makes the digest show the address instead, and a blank body
// makes it use the snippet given here.
core::types::Message message(std::optional<std::string> name, std::string email, Time date,
                             std::optional<std::string> body, std::string snippet = "") {
    core::types::Message m;
    m.from = core::types::Address{std::move(name), std::move(email)};
    m.date = date;
    m.body_text = std::move(body);
    m.snippet = std::move(snippet);
    return m;
}

// 2025-03-14 00:00 in Europe/Berlin (UTC+1).
constexpr Time kBerlinMarch14 = 1741906800;

// The subject is part of a case because it supplies the title when the reply has none. Berlin
// midnight differs from UTC midnight, so a due date worked out in UTC would be 3600 seconds off
// and fail.
TEST(Suggestion, RepliesAsTable) {
    const date::time_zone* tz = zone("Europe/Berlin");
    struct Case {
        const char* name;
        std::string reply;
        std::string subject;
        std::string title;
        std::optional<Time> due;
        std::string notes;
    };
    // Text around the object is skipped, title and notes are trimmed, and a due date that is null,
    // blank or unreadable is dropped without failing the reply. The date must make up the whole
    // string: "2025-03-14T10:00" gives nothing, while the unpadded "2025-3-14" still gives
    // kBerlinMarch14. The word null counts in mixed case and with spaces around it. A blank title
    // becomes "Follow up: " plus the trimmed subject, or a fixed phrase when the subject is blank
    // too.
    const std::vector<Case> cases = {
        {"prose around the object",
         "Sure! {\"title\": \"Pay invoice\", \"due_date\": \"2025-03-14\", \"notes\": \"\"} Hope that helps.", "Inv",
         "Pay invoice", kBerlinMarch14, ""},
        {"code fence", "```json\n{\"title\":\"  Call Bob \",\"due_date\":null,\"notes\":\" About the lease. \"}\n```",
         "x", "Call Bob", std::nullopt, "About the lease."},
        {"NULL in capitals", R"({"title":"A","due_date":"NULL"})", "x", "A", std::nullopt, ""},
        {"nUlL", R"({"title":"A","due_date":" nUlL "})", "x", "A", std::nullopt, ""},
        {"empty due", R"({"title":"A","due_date":""})", "x", "A", std::nullopt, ""},
        {"missing keys", R"({"title":"A"})", "x", "A", std::nullopt, ""},
        {"a phrase", R"({"title":"A","due_date":"next Friday"})", "x", "A", std::nullopt, ""},
        {"no such day", R"({"title":"A","due_date":"2025-02-30"})", "x", "A", std::nullopt, ""},
        {"trailing text after the date", R"({"title":"A","due_date":"2025-03-14T10:00"})", "x", "A", std::nullopt, ""},
        {"unpadded month", R"({"title":"A","due_date":"2025-3-14"})", "x", "A", kBerlinMarch14, ""},
        {"other keys ignored", R"({"title":"A","priority":3})", "x", "A", std::nullopt, ""},
        {"blank title", R"({"title":"   ","notes":"n"})", "  Quarterly report  ", "Follow up: Quarterly report",
         std::nullopt, "n"},
        {"blank title and subject", R"({"title":null})", "   ", "Follow up on thread", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto r = parse_suggestion(c.reply, thread_with(c.subject), tz);
        ASSERT_TRUE(r) << c.name << ": " << r.error().display();
        EXPECT_EQ(r->title, c.title) << c.name;
        EXPECT_EQ(r->due_date, c.due) << c.name;
        EXPECT_EQ(r->notes, c.notes) << c.name;
        EXPECT_EQ(r->source_thread_id, core::types::ThreadId("t1")) << c.name;
    }
}

TEST(Suggestion, UnusableRepliesAreParseErrors) {
    struct Case {
        const char* name;
        std::string reply;
        std::string starts;
    };
    // Without a closed pair of braces there is no JSON to read; with one, the text must parse and
    // have the expected types. In the third row the object is taken to end at the brace inside the
    // title, which leaves an unfinished string. A missing, null or blank title is replaced from
    // the subject, but the number 42 is an error.
    const std::vector<Case> cases = {
        {"no brace", "I cannot help with that.", "model did not return JSON: \"I cannot help with that.\""},
        {"never closed", "{\"title\": \"x\"", "model did not return JSON: "},
        {"brace inside a string cuts the object", R"({"title": "Fix } bug", "notes": ""})", "bad suggestion JSON: "},
        {"title is a number", R"({"title": 42})", "bad suggestion JSON: "},
        {"notes is an object", R"({"title": "a", "notes": {}})", "bad suggestion JSON: "},
    };
    for (const auto& c : cases) {
        auto r = parse_suggestion(c.reply, thread_with("s"), zone("UTC"));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind(), core::AppError::Kind::Parse) << c.name;
        // With start position 0, rfind can match only at the very beginning, so this is a
        // starts-with test.
        EXPECT_EQ(r.error().message().rfind(c.starts, 0), 0u) << c.name << ": " << r.error().message();
    }
    // The reply is quoted with escapes, and the cut object is named.
    auto r = parse_suggestion("line\n\"q\"", thread_with("s"), zone("UTC"));
    EXPECT_EQ(r.error().message(), "model did not return JSON: \"line\\n\\\"q\\\"\"");
    r = parse_suggestion(R"(x {"title": "Fix } bug"} y)", thread_with("s"), zone("UTC"));
    EXPECT_NE(r.error().message().find("(in \"{\\\"title\\\": \\\"Fix }\")"), std::string::npos) << r.error().message();
}

TEST(Suggestion, MidnightThatDoesNotExistGivesNoDueDate) {
    // Clocks in Sao Paulo jumped from 00:00 to 01:00 on 2018-11-04.
    const date::time_zone* tz = zone("America/Sao_Paulo");
    // The clock never shows 00:00 on this day. The function reports that instead of moving to
    // 01:00, and parse_suggestion below turns it into a to-do without a due date.
    EXPECT_EQ(local_midnight("2018-11-04", tz), std::nullopt);
    // The next day has a midnight again, so the empty result above comes from the gap and not from
    // the zone. In UTC it is 02:00, 7200 seconds after 1541376000.
    EXPECT_EQ(local_midnight("2018-11-05", tz), 1541383200);  // 00:00 at UTC-2
    auto r = parse_suggestion(R"({"title":"A","due_date":"2018-11-04"})", thread_with("s"), tz);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->due_date, std::nullopt);
}

TEST(Digest, LatestMessageWithSenderDateAndBody) {
    const date::time_zone* tz = zone("Europe/Berlin");
    Thread t = thread_with("  Lunch?  ", "thread snippet");
    t.messages.push_back(message("Old", "old@x.org", 0, "first"));
    // This message is both last in the vector and newest by date, and nothing of the older one may
    // appear. The outer whitespace and the zero-width space must be gone from the digest, which
    // ends in a single newline.
    t.messages.push_back(message("Ann Lee", "ann@x.org", kBerlinMarch14 + 3600, "  See you\u200b at noon.\n\n"));
    EXPECT_EQ(latest_message_digest(t, tz), "Subject: Lunch?\n\nFrom: Ann Lee\nDate: 2025-03-14\nSee you at noon.\n");

    // No display name: the address; a blank body: the snippet.
    t.messages.back() = message(std::nullopt, "ann@x.org", kBerlinMarch14, " \n\t ", "the snippet");
    EXPECT_EQ(latest_message_digest(t, tz), "Subject: Lunch?\n\nFrom: ann@x.org\nDate: 2025-03-14\nthe snippet\n");
}

TEST(Digest, ThreadWithoutMessagesUsesItsSnippet) {
    // There are no From and Date lines here and no blank line after the subject. The snippet is
    // cleaned like a body.
    EXPECT_EQ(latest_message_digest(thread_with("Hi", "  short\u200b note "), zone("UTC")),
              "Subject: Hi\nshort note\n");
}

TEST(Digest, LongBodyIsCutOnACharacterBoundary) {
    // 10 kB of three-byte characters: the cut falls inside one unless it steps back.
    std::string body;
    while (body.size() < 10'000) body += "\u4e2d";
    Thread t = thread_with("S");
    t.messages.push_back(message("A", "a@x", 0, body));
    std::string d = latest_message_digest(t, zone("UTC"));
    const std::string tail = "\n[message truncated]";
    ASSERT_GT(d.size(), tail.size());
    EXPECT_EQ(d.substr(d.size() - tail.size()), tail);
    // The limit of 6000 bytes includes the header lines but not the marker. The header takes 37
    // bytes, so a cut at exactly 6000 would keep 5963 bytes of body: 1987 whole characters and two
    // stray bytes. Stepping back over those two gives 5998, and no three-byte character can cost
    // more than two.
    std::string kept = d.substr(0, d.size() - tail.size());
    EXPECT_LE(kept.size(), 6000u);
    EXPECT_GT(kept.size(), 5997u);
    // Every kept character is whole.
    std::string prefix = "Subject: S\n\nFrom: A\nDate: 1970-01-01\n";
    ASSERT_EQ(kept.rfind(prefix, 0), 0u);
    EXPECT_EQ((kept.size() - prefix.size()) % 3, 0u);
}

TEST(Today, EnglishWeekdayAndIsoDateInLocalTime) {
    const date::time_zone* tz = zone("Pacific/Auckland");
    // 2025-03-13 12:00 UTC is already Friday the 14th in Auckland.
    EXPECT_EQ(today_str(1741867200, tz), "Friday, 2025-03-14");
    // The weekday must stay English whatever the C locale says. The first of these locales that is
    // installed is used; for an unknown one setlocale returns null and changes nothing. With none
    // installed, this check is skipped.
    const char* locales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "ja_JP.UTF-8"};
    const char* chosen = nullptr;
    for (const char* l : locales)
        if (std::setlocale(LC_ALL, l)) {
            chosen = l;
            break;
        }
    if (chosen) {
        EXPECT_EQ(today_str(1741867200, tz), "Friday, 2025-03-14") << chosen;
        // The locale belongs to the whole process, so it goes back to "C", the one a program
        // starts with, before other tests run.
        std::setlocale(LC_ALL, "C");
    }
    std::string prompt = system_prompt(1741867200, tz);
    EXPECT_EQ(prompt.rfind("You turn the latest email", 0), 0u);
    EXPECT_NE(prompt.find("Today is Friday, 2025-03-14. Reply"), std::string::npos);
    EXPECT_NE(prompt.find("{\"title\": \"<short imperative action"), std::string::npos);
    EXPECT_EQ(prompt.substr(prompt.size() - 19), "Otherwise use null.");
    // The whole text: the model's answers are only as good as each sentence of it.
    EXPECT_EQ(prompt,
              "You turn the latest email in a thread into ONE actionable to-do for the person reading it. Today is "
              "Friday, 2025-03-14. Reply with ONLY a single JSON object and nothing else \u2014 no prose, no code "
              "fences. Use exactly this shape: {\"title\": \"<short imperative action, max ~10 words>\", "
              "\"due_date\": \"<YYYY-MM-DD>\" or null, \"notes\": \"<one short sentence of context, or empty>\"}. "
              "Set due_date only when the message clearly implies a deadline (an explicit date, or wording like \"by "
              "Friday\" or \"end of month\"); resolve it to an absolute date relative to today. Otherwise use null.");
}

// An engine that answers from a script and records what it was asked.
class ScriptedEngine : public ai::AiEngine {
public:
    explicit ScriptedEngine(std::string label, core::Result<std::string> reply)
        : label_(std::move(label)), reply_(std::move(reply)) {}
    // Taking the request by value keeps it alive in the coroutine frame. The body runs only once
    // the awaitable is awaited, so asked counts requests that really ran. Returning reply_ copies
    // it, and a repeated call gets the same answer.
    boost::asio::awaitable<core::Result<std::string>> complete(ai::CompletionRequest request) override {
        asked.push_back(std::move(request));
        co_return reply_;
    }
    const std::string& model_label() const override { return label_; }
    std::vector<ai::CompletionRequest> asked;

private:
    std::string label_;
    core::Result<std::string> reply_;
};

TEST(Suggest, ActiveModelIsLoadedOnceAndAskedGreedily) {
    const date::time_zone* tz = zone("UTC");
    test_support::TempDir dir;
    core::config::AppConfig config;
    config.data_dir = dir.path();
    config.ai_model = "qwen3-1.7b";
    auto model_entry = *ai::model::entry_by_id("qwen3-1.7b");
    std::filesystem::create_directories(ai::model::models_dir(config));
    // The scripted loader never opens this file, so four bytes will do. The temporary stream
    // closes at the end of the statement, before the first call.
    std::ofstream(ai::model::model_path(config, model_entry)) << "GGUF";

    int loads = 0;
    std::vector<std::shared_ptr<ScriptedEngine>> made;
    ai::EngineLoader loader = [&](const ai::model::ModelEntry& s,
                                  const std::filesystem::path& p) -> core::Result<std::shared_ptr<ai::AiEngine>> {
        ++loads;
        EXPECT_EQ(p, ai::model::model_path(config, model_entry));
        // The vector holds its own reference so that the test can read the recorded requests
        // later. It also keeps the engine alive, which is why it is cleared before the check on
        // switching models.
        made.push_back(std::make_shared<ScriptedEngine>(s.name, std::string(R"({"title":"Reply to Ann"})")));
        return std::shared_ptr<ai::AiEngine>(made.back());
    };
    auto handle = std::make_shared<ai::EngineHandle>();
    Thread t = thread_with("Question");
    for (int i = 0; i < 2; ++i) {
        auto r = platform::runtime::block_on(ai::suggest_todo(config, handle, t, 1741867200, tz, loader));
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(r->title, "Reply to Ann");
    }
    EXPECT_EQ(loads, 1);
    ASSERT_EQ(made[0]->asked.size(), 2u);
    const auto& req = made[0]->asked[0];
    EXPECT_EQ(req.max_tokens, 200u);
    EXPECT_EQ(req.temperature, 0.0f);
    EXPECT_EQ(req.system, system_prompt(1741867200, tz));
    // The thread has no messages and an empty snippet, which leaves the subject line and the
    // closing newline.
    EXPECT_EQ(req.user, "Subject: Question\n\n");

    // Another active model: the old engine leaves the slot before the new one loads.
    auto other = *ai::model::entry_by_id("qwen3-8b");
    std::ofstream(ai::model::model_path(config, other)) << "GGUF";
    config.ai_model = other.id;
    // A weak pointer watches the engine without owning it. Once made is cleared, the slot in the
    // handle is what still keeps the engine alive, so old.expired() is true inside the loader only
    // if the slot was emptied first.
    std::weak_ptr<ScriptedEngine> old = made[0];
    made.clear();
    bool old_gone_at_load = false;
    ai::EngineLoader second = [&](const ai::model::ModelEntry& s,
                                  const std::filesystem::path&) -> core::Result<std::shared_ptr<ai::AiEngine>> {
        old_gone_at_load = old.expired();
        return std::shared_ptr<ai::AiEngine>(std::make_shared<ScriptedEngine>(s.name, std::string("{}")));
    };
    auto r = platform::runtime::block_on(ai::suggest_todo(config, handle, t, 0, tz, second));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->title, "Follow up: Question");
    EXPECT_TRUE(old_gone_at_load);
    EXPECT_EQ(handle->cached->first, "qwen3-8b");
}

TEST(Suggest, FailuresReachTheCallerAndLeaveTheSlotEmpty) {
    test_support::TempDir dir;
    core::config::AppConfig config;
    config.data_dir = dir.path();
    auto handle = std::make_shared<ai::EngineHandle>();
    auto r = platform::runtime::block_on(ai::suggest_todo(config, handle, thread_with("s"), 0, zone("UTC")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no AI model is selected \u2014 pick one in AI models");

    config.ai_model_path = dir.path() / "custom.gguf";
    std::ofstream(*config.ai_model_path) << "x";
    ai::EngineLoader failing = [](const ai::model::ModelEntry&,
                                  const std::filesystem::path&) -> core::Result<std::shared_ptr<ai::AiEngine>> {
        return core::AppError::other("failed to load model: x");
    };
    r = platform::runtime::block_on(ai::suggest_todo(config, handle, thread_with("s"), 0, zone("UTC"), failing));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to load model: x");
    // A failed load must not be remembered: the next calls use the same handle and configuration,
    // and their loaders are reached because the slot is still empty.
    EXPECT_FALSE(handle->cached);

    ai::EngineLoader throwing = [](const ai::model::ModelEntry&,
                                   const std::filesystem::path&) -> core::Result<std::shared_ptr<ai::AiEngine>> {
        // The exception must not escape block_on. It comes back as an ordinary error, with the
        // what() text after a fixed prefix.
        throw std::runtime_error("boom");
    };
    r = platform::runtime::block_on(ai::suggest_todo(config, handle, thread_with("s"), 0, zone("UTC"), throwing));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "model load task panicked: boom");

    // A reply without JSON is a parse error of the suggestion.
    ai::EngineLoader prose = [](const ai::model::ModelEntry& s,
                                const std::filesystem::path&) -> core::Result<std::shared_ptr<ai::AiEngine>> {
        return std::shared_ptr<ai::AiEngine>(std::make_shared<ScriptedEngine>(s.name, std::string("no")));
    };
    r = platform::runtime::block_on(ai::suggest_todo(config, handle, thread_with("s"), 0, zone("UTC"), prose));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), core::AppError::Kind::Parse);
}

}  // namespace
