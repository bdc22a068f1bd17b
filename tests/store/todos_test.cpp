#include "store/todos.h"

#include "support/store_fixture.h"

namespace {

using namespace store_test;

constexpr Time kToday = 1717200000;
constexpr Time kDay = 86400;

// Leaves completed_at alone even when done is set; set_todo_done is what fills it in.
Todo todo(const std::string& id, std::optional<Time> due, Time created, bool done = false) {
    Todo t;
    t.id = id;
    t.title = "Title " + id;
    t.notes = "notes";
    t.done = done;
    t.due_date = due;
    t.created_at = created;
    return t;
}

class Todos : public FileStore {
protected:
    void save(const std::string& account, Todo t) {
        auto r = run(store_->upsert_todo(account, std::move(t)));
        ASSERT_TRUE(r.has_value()) << r.error().display();
    }
    std::vector<std::string> ids(std::optional<AccountId> account) {
        auto r = run(store_->list_todos(std::move(account)));
        EXPECT_TRUE(r.has_value()) << r.error().display();
        std::vector<std::string> out;
        if (r)
            for (const auto& t : *r) out.push_back(t.id);
        return out;
    }
};

// Creation times rise in the order of saving, so each rule shows: "today" (2) precedes "tomorrow"
// (1) by due date, and "undated-new" (4) precedes "undated-old" (3) by age. "done-yesterday" has
// the earliest due date and the latest creation time, yet comes last because it is done.
TEST_F(Todos, OpenBeforeDoneDatedBeforeUndatedNewestFirst) {
    EXPECT_TRUE(ids(std::nullopt).empty());
    save("", todo("tomorrow", kToday + kDay, 1));
    save("", todo("today", kToday, 2));
    save("", todo("undated-old", std::nullopt, 3));
    save("", todo("undated-new", std::nullopt, 4));
    save("", todo("done-yesterday", kToday - kDay, 5, true));
    EXPECT_EQ(ids(std::nullopt),
              (std::vector<std::string>{"today", "tomorrow", "undated-new", "undated-old", "done-yesterday"}));
}

TEST_F(Todos, AnAccountSeesItsOwnAndThoseOfNoAccount) {
    save("a@example.com", todo("a", std::nullopt, 3));
    save("b@example.com", todo("b", std::nullopt, 2));
    save("", todo("none", std::nullopt, 1));
    EXPECT_EQ(ids(AccountId("a@example.com")), (std::vector<std::string>{"a", "none"}));
    EXPECT_EQ(ids(std::nullopt), (std::vector<std::string>{"a", "b", "none"}));
    // Saving again under another account moves it.
    save("b@example.com", todo("a", std::nullopt, 3));
    EXPECT_EQ(ids(AccountId("a@example.com")), std::vector<std::string>{"none"});
}

TEST_F(Todos, RoundTripDoneStateAndDelete) {
    Todo t = todo("todo:1", kToday, 100);
    t.source_thread_id = ThreadId("t-9");
    save("", t);
    ASSERT_TRUE(run(store_->set_todo_done("todo:1", true, 5000)).has_value());
    auto list = run(store_->list_todos(std::nullopt));
    ASSERT_TRUE(list.has_value() && list->size() == 1u);
    const Todo& got = (*list)[0];
    EXPECT_TRUE(got.done);
    EXPECT_EQ(got.completed_at, std::optional<Time>(5000));
    EXPECT_EQ(got.title, "Title todo:1");
    EXPECT_EQ(got.due_date, std::optional<Time>(kToday));
    EXPECT_EQ(got.source_thread_id, std::optional<ThreadId>(ThreadId("t-9")));

    // Reopening clears the completion time; the 6000 passed here is not kept as one.
    ASSERT_TRUE(run(store_->set_todo_done("todo:1", false, 6000)).has_value());
    list = run(store_->list_todos(std::nullopt));
    ASSERT_TRUE(list.has_value() && list->size() == 1u);
    EXPECT_FALSE((*list)[0].done);
    EXPECT_FALSE((*list)[0].completed_at);

    EXPECT_TRUE(run(store_->set_todo_done("missing", true, 1)).has_value());
    EXPECT_TRUE(run(store_->delete_todo("missing")).has_value());
    ASSERT_TRUE(run(store_->delete_todo("todo:1")).has_value());
    EXPECT_TRUE(ids(std::nullopt).empty());
}

}  // namespace
