#pragma once
// A randomized check of the thread list against the store it shows, through the update
// loop. A sequence is a list of tokens, each a person's action or one of the program's
// events:
//
//   e # s U I d b z     archive, trash, star, mark unread, mark read, dismiss, block, undo
//   gi gs g# ga         the Inbox, Starred, Trash and All Mail lists
//   j k o back          the highlight down and up, open, back from the reader
//   scope:me scope:you scope:all   the account shown
//   /WORD / enter esc   search typed, cleared, entered; Escape
//   rN                  the pending read N (counted modulo those pending) lands
//   w                   the oldest pending store write's result lands
//   svN                 the server changes thread N (a star or the inbox label), and a
//                       sync pass reads the list again (only while nothing is pending)
//   !TOKEN              the store writes TOKEN leads to fail
//
// Every task is run at once on the store, so the store holds what was asked, while the
// messages the tasks end in are held: store writes' results land in their order, reads
// in any order. After each step: no row listed twice, each row belongs to the list shown
// (search results aside), the unread count equals a recount, the selection is inside
// the list. Once nothing is on its way: the list shown is the one asked for and equals
// the store's (account, id, order, star, unread), search results show the store's flags,
// and an undo right after its change left the store as it was before the change.
//
// Two accounts share thread ids; senders repeat so a block archives more than one
// thread. A failing sequence is shrunk and printed as a table row to paste into a test.

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "app/list_reads.h"
#include "app/state.h"
#include "app_fixture.h"
#include "mail_fixture.h"

namespace app_test::model {

using Sequence = std::vector<std::string>;
using app::command::Action;
using app::ViewKind;

inline Sequence parse(const std::string& text) {
    Sequence out;
    std::string word;
    for (char c : text + " ") {
        if (c == ' ') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return out;
}

inline std::string join(const Sequence& s) {
    std::string out;
    for (const auto& t : s) out += (out.empty() ? "" : " ") + t;
    return out;
}

class World {
public:
    explicit World(const std::filesystem::path& db) : store_(store::Store::open(db).value()) {
        sql("CREATE TABLE IF NOT EXISTS model_fail (on_ INTEGER)");
        const char* tables[][2] = {{"outbox", "INSERT"},          {"outbox", "DELETE"},
                                   {"thread_labels", "INSERT"},   {"thread_labels", "DELETE"},
                                   {"messages", "UPDATE"},        {"thread_state", "INSERT"},
                                   {"thread_state", "DELETE"},    {"thread_state", "UPDATE"},
                                   {"blocked_senders", "INSERT"}, {"blocked_senders", "DELETE"}};
        for (const auto& [table, op] : tables)
            sql(fmt::format("CREATE TRIGGER IF NOT EXISTS model_fail_{0}_{1} BEFORE {1} ON {0} WHEN EXISTS (SELECT 1 "
                            "FROM model_fail) BEGIN SELECT RAISE(ABORT, 'injected failure'); END",
                            table, op));
    }

    // Runs the sequence from a fresh mailbox; the failure found, if any.
    std::optional<std::string> run(const Sequence& seq) {
        reset();
        for (step_ = 0; step_ < seq.size(); ++step_) {
            token_ = seq[step_];
            if (auto f = step(seq[step_])) return where(*f);
            if (auto f = check_always()) return where(*f);
            if (quiet())
                if (auto f = check_quiet()) return where(*f);
        }
        // Everything on its way lands, in order.
        token_ = "end";
        for (int guard = 0; guard < 1000 && !quiet(); ++guard) {
            if (!writes_.empty())
                deliver_write(false);
            else
                deliver_read(0, false);
            if (auto f = check_always()) return where("at the end: " + *f);
        }
        if (!quiet()) return std::string("at the end: still busy");
        if (auto f = check_quiet()) return where("at the end: " + *f);
        return std::nullopt;
    }

private:
    using Thread = core::types::Thread;
    struct Seed {
        const char* account;
        const char* id;
        std::vector<std::string> labels;
        const char* from;
    };
    // Labels and flags of every stored thread, the blocked list and the thread states.
    struct Snapshot {
        std::map<std::string, std::vector<std::string>> threads;
        std::vector<std::string> blocked;
        std::vector<std::string> states;
        bool operator==(const Snapshot&) const = default;
    };

    std::string where(const std::string& what) const { return fmt::format("step {} ({}): {}", step_ + 1, token_, what); }

    void sql(const std::string& text) {
        auto r = platform::runtime::block_on(store_.with_conn([text](store::db::Connection& c) { return c.exec(text); }));
        if (!r) throw std::runtime_error("sql: " + r.error().display());
    }

    void reset() {
        sql("DELETE FROM model_fail");
        for (const char* t : {"outbox", "thread_labels", "messages", "threads", "thread_state", "blocked_senders"})
            sql(fmt::format("DELETE FROM {}", t));
        app_.emplace(store_);
        app::App& a = *app_;
        a.settings.clock = [] { return std::int64_t{1'700'100'000}; };
        me_ = std::make_shared<ServerModel>();
        you_ = std::make_shared<ServerModel>();
        for (auto [id, provider] : {std::pair{kMe, me_}, std::pair{kYou, you_}}) {
            a.accounts.push_back(core::types::Account{AccountId(id), id, id});
            a.mail_providers[AccountId(id)] = provider;
            a.runs.signed_in(AccountId(id));
        }
        a.account_scope.one = AccountId(kMe);
        a.active_account = AccountId(kMe);
        static const std::vector<Seed> seeds{
            {kMe, "t1", {"INBOX"}, "ann@example.com"},
            {kYou, "t1", {"INBOX"}, "carl@example.com"},
            {kMe, "t2", {"INBOX", "STARRED"}, "bob@example.com"},
            {kYou, "t2", {"INBOX", "STARRED"}, "ann@example.com"},
            {kMe, "t3", {"INBOX", "UNREAD"}, "ann@example.com"},
            {kYou, "t3", {"INBOX", "UNREAD"}, "bob@example.com"},
            {kMe, "t4", {"STARRED"}, "carl@example.com"},
            {kMe, "t5", {"TRASH"}, "ann@example.com"},
            {kMe, "t6", {"INBOX", "STARRED", "UNREAD"}, "bob@example.com"},
            {kYou, "t7", {"TRASH"}, "bob@example.com"},
        };
        std::int64_t date = 1'700'000'000;
        for (const auto& s : seeds) {
            Thread t = make_thread(s.account, s.id, s.labels, s.from);
            t.last_message_date = date;
            for (auto& m : t.messages) m.date = date;
            date -= 100;
            const auto has = [&](const char* l) {
                return std::find(s.labels.begin(), s.labels.end(), l) != s.labels.end();
            };
            t.starred = has("STARRED");
            t.unread = has("UNREAD");
            for (auto& m : t.messages) m.unread = t.unread;
            std::vector<Thread> one{t};
            if (!platform::runtime::block_on(store_.upsert_threads(AccountId(s.account), one)))
                throw std::runtime_error("seed");
            (std::string(s.account) == kMe ? *me_ : *you_).server[t.id.value] = t;
        }
        reads_.clear();
        writes_.clear();
        undo_check_.reset();
        armed_.reset();
        // The first list, as start-up reads it.
        absorb(a.reload_threads(), false);
        while (!reads_.empty()) deliver_read(0, false);
    }

    static constexpr const char* kMe = "me@example.com";
    static constexpr const char* kYou = "you@example.com";

    static bool is_write(const app::Message& m) {
        namespace mm = app::message;
        return std::holds_alternative<mm::MutationDone>(m) || std::holds_alternative<mm::SenderBlocked>(m) ||
               std::holds_alternative<mm::BlockedLoaded>(m) || std::holds_alternative<mm::OutboxDrained>(m) ||
               std::holds_alternative<mm::SendQueued>(m);
    }

    // Runs the task at once (its writes failing when `fail`), holding what it ends in.
    void absorb(app::Task task, bool fail) {
        if (fail) sql("INSERT INTO model_fail VALUES (1)");
        std::vector<app::Message> got;
        try {
            got = app_test::run(std::move(task));
        } catch (...) {
            if (fail) sql("DELETE FROM model_fail");
            throw;
        }
        if (fail) sql("DELETE FROM model_fail");
        // The parts of a batch end in whatever order their threads finish: held in the
        // order of their kinds, a sequence lands its reads alike every time it runs.
        std::stable_sort(got.begin(), got.end(), [](const app::Message& x, const app::Message& y) {
            return app::message::name(x) < app::message::name(y);
        });
        for (auto& m : got) {
            if (is_write(m))
                writes_.push_back(std::move(m));
            else
                reads_.push_back(std::move(m));
        }
    }

    void deliver_write(bool fail) {
        if (writes_.empty()) return;
        app::Message m = std::move(writes_.front());
        writes_.pop_front();
        absorb(app_->update(std::move(m)), fail);
    }
    void deliver_read(std::size_t n, bool fail) {
        if (reads_.empty()) return;
        const std::size_t i = n % reads_.size();
        app::Message m = std::move(reads_[i]);
        reads_.erase(reads_.begin() + static_cast<std::ptrdiff_t>(i));
        absorb(app_->update(std::move(m)), fail);
    }

    bool quiet() const { return reads_.empty() && writes_.empty() && app_->mail_changes.settled(); }

    Snapshot snapshot() {
        Snapshot s;
        auto all = platform::runtime::block_on(store_.list_threads(std::nullopt, std::nullopt)).value();
        for (const auto& t : all) s.threads[t.account_id.value + "/" + t.id.value] = sorted_labels(t);
        s.blocked = platform::runtime::block_on(store_.list_blocked()).value();
        std::sort(s.blocked.begin(), s.blocked.end());
        for (const auto& [account, thread, state] : platform::runtime::block_on(store_.load_thread_states()).value())
            s.states.push_back(fmt::format("{}/{}:{}", account.value, thread.value, static_cast<int>(state.kind)));
        std::sort(s.states.begin(), s.states.end());
        return s;
    }

    // One token; an error for a token it does not know.
    std::optional<std::string> step(std::string token) {
        app::App& a = *app_;
        bool fail = false;
        if (!token.empty() && token[0] == '!') {
            fail = true;
            token.erase(0, 1);
        }
        const auto number = [&](std::size_t from) -> std::size_t {
            return token.size() > from ? static_cast<std::size_t>(std::stoul(token.substr(from))) : 0;
        };
        if (token == "w") {
            deliver_write(fail);
            return std::nullopt;
        }
        if (token[0] == 'r') {
            deliver_read(number(1), fail);
            return std::nullopt;
        }
        if (token.rfind("sv", 0) == 0) {
            server_change(number(2));
            return std::nullopt;
        }
        // A person's action: the check of an undo waits for nothing else to be done.
        const bool triage = token.size() == 1 && std::string("e#sUIdb").find(token[0]) != std::string::npos;
        std::optional<Snapshot> before;
        if (triage && quiet() && a.base_view_kind == ViewKind::Inbox && !a.switching_to) before = snapshot();
        const bool undo = token == "z";
        if (undo && armed_ && !fail && quiet())
            undo_check_ = std::move(armed_);
        else
            undo_check_.reset();
        armed_.reset();
        static const std::map<std::string, Action::Kind> keys{
            {"e", Action::Archive},    {"#", Action::Trash},      {"s", Action::Star},
            {"U", Action::MarkUnread}, {"I", Action::MarkRead},   {"d", Action::Dismiss},
            {"b", Action::BlockSender}, {"z", Action::Undo},      {"gi", Action::GoInbox},
            {"gs", Action::GoStarred}, {"g#", Action::GoTrash},   {"ga", Action::GoArchive},
            {"j", Action::MoveDown},   {"k", Action::MoveUp},     {"o", Action::Open},
            {"back", Action::Back},    {"esc", Action::Escape},
        };
        namespace mm = app::message;
        if (auto it = keys.find(token); it != keys.end()) {
            absorb(a.dispatch(Action(it->second)), fail);
        } else if (token.rfind("scope:", 0) == 0) {
            core::types::AccountScope scope;
            if (token == "scope:me") scope.one = AccountId(kMe);
            if (token == "scope:you") scope.one = AccountId(kYou);
            absorb(a.update(mm::AccountScopeSelected{scope}), fail);
        } else if (token == "enter") {
            if (a.view_kind == ViewKind::Search && !a.search_query.empty()) absorb(a.update(mm::SearchSubmitted{}), fail);
        } else if (token[0] == '/') {
            if (token.size() == 1 && a.view_kind != ViewKind::Search) return std::nullopt;
            if (a.view_kind != ViewKind::Search) absorb(a.dispatch(Action(Action::Search)), fail);
            absorb(a.update(mm::SearchChanged{token.substr(1)}), fail);
        } else {
            return "unknown token " + token;
        }
        // Armed only when the change took the slot with nothing else on its way.
        if (before && !fail && a.mail_changes.entry()) armed_ = std::move(before);
        return std::nullopt;
    }

    void server_change(std::size_t n) {
        app::App& a = *app_;
        // A sync pass reads again only the plain list shown (the reader and search results
        // keep what they show until they are left).
        if (!quiet() || a.view_kind != ViewKind::Inbox || a.base_view_kind != ViewKind::Inbox || a.search_listed)
            return;
        if (platform::runtime::block_on(store_.count_outbox()).value() != 0) return;
        auto all = platform::runtime::block_on(store_.list_threads(std::nullopt, std::nullopt)).value();
        if (all.empty()) return;
        Thread t = all[n % all.size()];
        const core::types::LabelId label((n / all.size()) % 2 ? "STARRED" : "INBOX");
        const bool had = std::find(t.label_ids.begin(), t.label_ids.end(), label) != t.label_ids.end();
        auto got = platform::runtime::block_on(store_.get_thread(t.account_id, t.id)).value();
        if (!got) return;
        Thread full = *got;
        const auto flip = [&](std::vector<core::types::LabelId>& labels) {
            if (had)
                std::erase(labels, label);
            else if (std::find(labels.begin(), labels.end(), label) == labels.end())
                labels.push_back(label);
        };
        flip(full.label_ids);
        for (auto& m : full.messages) flip(m.label_ids);
        if (label.value == "STARRED") full.starred = !had;
        std::vector<Thread> one{full};
        if (!platform::runtime::block_on(store_.upsert_threads(full.account_id, one))) return;
        undo_check_.reset();
        armed_.reset();
        // The pass ends in a read of the list shown, which lands before the person acts
        // again: a change made on a row the server changed and no read showed yet is
        // made on what the person saw, which the store no longer holds.
        const app::Tag load = a.next_list_read();
        auto rows = platform::runtime::block_on(store_.list_threads(a.account_scope.one, a.current_label));
        absorb(a.update(app::Message(app::message::SyncFinished{std::move(rows), load})), false);
    }

    static std::string name(const Thread& t) { return t.account_id.value + "/" + t.id.value; }

    std::optional<std::string> check_always() {
        const app::App& a = *app_;
        std::set<std::string> seen;
        std::size_t unread = 0;
        for (const auto& t : a.threads) {
            if (!seen.insert(name(t)).second) return "listed twice: " + name(t);
            if (a.threads.list() && !app::belongs(t, *a.threads.list()))
                return fmt::format("{} listed in a list it does not belong to (labels {})", name(t),
                                   fmt::join(sorted_labels(t), ","));
            unread += t.unread ? 1 : 0;
        }
        if (unread != a.threads.unread()) return fmt::format("unread count {} for {}", a.threads.unread(), unread);
        if (a.selection > 0 && a.selection >= a.threads.size())
            return fmt::format("selection {} of {} rows", a.selection, a.threads.size());
        return std::nullopt;
    }

    std::optional<std::string> check_quiet() {
        const app::App& a = *app_;
        const auto row = [](const Thread& t) {
            return fmt::format("{}{}{}", name(t), t.starred ? "*" : "", t.unread ? "+" : "");
        };
        if (a.threads.list()) {
            const app::ListKey wanted{a.account_scope.one, a.current_label};
            if (!a.search_listed && a.view_kind != ViewKind::Search && *a.threads.list() != wanted)
                return std::string("the list shown is not the one asked for");
            auto stored =
                platform::runtime::block_on(store_.list_threads(a.threads.list()->account, a.threads.list()->label))
                    .value();
            std::vector<std::string> want, got;
            for (const auto& t : stored) want.push_back(row(t));
            for (const auto& t : a.threads) got.push_back(row(t));
            if (want != got)
                return fmt::format("rows [{}], the store's [{}]", fmt::join(got, " "), fmt::join(want, " "));
        } else {
            for (const auto& t : a.threads) {
                auto s = platform::runtime::block_on(store_.get_thread(t.account_id, t.id)).value();
                if (!s) return "search result no longer stored: " + name(t);
                if (s->starred != t.starred || s->unread != t.unread)
                    return fmt::format("search result {} shows {}, the store holds {}", name(t), row(t), row(*s));
            }
        }
        if (undo_check_) {
            Snapshot now = snapshot();
            Snapshot was = std::move(*undo_check_);
            undo_check_.reset();
            if (now != was) {
                std::string diff;
                for (const auto& [k, v] : was.threads)
                    if (now.threads[k] != v)
                        diff += fmt::format(" {}: [{}] now [{}]", k, fmt::join(v, ","), fmt::join(now.threads[k], ","));
                if (now.blocked != was.blocked) diff += " blocked list differs";
                if (now.states != was.states) diff += " thread states differ";
                return "the undo left the store changed:" + diff;
            }
        }
        return std::nullopt;
    }

    store::Store store_;
    std::optional<app::App> app_;
    std::shared_ptr<ServerModel> me_, you_;
    std::vector<app::Message> reads_;
    std::deque<app::Message> writes_;
    std::optional<Snapshot> armed_, undo_check_;
    std::size_t step_ = 0;
    std::string token_;
};

// A sequence of `length` tokens drawn from `rng`.
inline Sequence random_sequence(std::mt19937_64& rng, std::size_t length) {
    static const std::vector<std::string> person{"e",  "#",  "s",  "U",  "I",    "d",         "b",
                                                 "z",  "z",  "gi", "gs", "g#",   "ga",        "j",
                                                 "j",  "k",  "o",  "back", "esc", "scope:me", "scope:you",
                                                 "scope:all", "/t1", "/t3", "/snippet", "/", "enter"};
    Sequence out;
    std::uniform_int_distribution<int> pick(0, 99);
    for (std::size_t i = 0; i < length; ++i) {
        const int p = pick(rng);
        std::string t;
        if (p < 48)
            t = person[std::uniform_int_distribution<std::size_t>(0, person.size() - 1)(rng)];
        else if (p < 76)
            t = fmt::format("r{}", pick(rng) % 4);
        else if (p < 95)
            t = "w";
        else
            t = fmt::format("sv{}", pick(rng));
        if ((t == "w" || t.size() == 1) && pick(rng) < 6) t = "!" + t;
        out.push_back(std::move(t));
    }
    return out;
}

// The shortest sequence found that still fails, by dropping pieces of `failing`.
inline Sequence shrink(World& world, Sequence failing) {
    for (std::size_t chunk = std::max<std::size_t>(failing.size() / 2, 1); chunk >= 1; chunk /= 2) {
        bool dropped = true;
        while (dropped) {
            dropped = false;
            for (std::size_t at = 0; at + chunk <= failing.size(); ++at) {
                Sequence shorter = failing;
                shorter.erase(shorter.begin() + static_cast<std::ptrdiff_t>(at),
                              shorter.begin() + static_cast<std::ptrdiff_t>(at + chunk));
                if (world.run(shorter)) {
                    failing = std::move(shorter);
                    dropped = true;
                    break;
                }
            }
        }
        if (chunk == 1) break;
    }
    // A failure mark that does not matter goes too.
    for (auto& t : failing)
        if (t.size() > 1 && t[0] == '!') {
            std::string plain = t.substr(1);
            std::swap(t, plain);
            if (!world.run(failing)) std::swap(t, plain);
        }
    return failing;
}

// A row for the test's table of sequences found.
inline std::string as_row(const Sequence& s, const std::string& failure) {
    return fmt::format("{{\"{}\", \"{}\"}},", failure, join(s));
}

}  // namespace app_test::model
