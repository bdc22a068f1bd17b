/*
 * Compares People, a container of addresses, with a plain vector holding the same addresses. The
 * vector is the yardstick: contents, order, equality and JSON must agree with it, whether People
 * was built in one go or grown by push_back. The inputs favour what a packed form could mix up,
 * such as long lengths, odd bytes, and an empty name against none.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "core/types.h"

namespace core::types {
// Failures show the addresses, not their bytes.
void PrintTo(const Address& a, std::ostream* os) { *os << (a.name ? "\"" + *a.name + "\" " : "-") << '<' << a.email << '>'; }
}  // namespace core::types

using namespace core::types;

namespace {

// Sets a name even when the string is empty, which is not the same as the missing name that bare
// gives.
Address named(std::string name, std::string email) { return Address::with_name(std::move(name), std::move(email)); }
Address bare(std::string email) { return Address{std::nullopt, std::move(email)}; }

}  // namespace

// Whatever goes in comes out the same, in order, by every way of reading it, and the
// JSON text is the vector's.
TEST(People, KeepsEveryAddressInOrder) {
    // One 7-bit group reaches 127 and two reach 16383. The name of 300 bytes thus needs two groups
    // and the e-mail of 20012 bytes needs three.
    const std::string long_name(300, 'n');  // a length over one 7-bit group
    const std::string long_email = std::string(20000, 'e') + "@example.com";
    std::vector<Address> crowd;  // more than one 7-bit group counts
    // Every third entry, from 0 on, has no name, so both shapes alternate within a list whose
    // count of 300 is itself over 127.
    for (int i = 0; i < 300; ++i) crowd.push_back(i % 3 ? named("P" + std::to_string(i), "p@x") : bare(std::to_string(i)));
    struct Case {
        const char* what;
        std::vector<Address> list;
    };
    // The last row's name begins with 80 01, which could pass for a length in 7-bit groups, and
    // contains a NUL, so its size of 3 is given explicitly. Reading must go by the stored lengths
    // and not by what the bytes look like.
    const Case cases[] = {
        {"no one", {}},
        {"one with a name", {named("Ann Lee", "ann@example.com")}},
        {"one without a name", {bare("bob@example.com")}},
        {"an empty name is not no name", {named("", "a@x"), bare("a@x")}},
        {"empty e-mail", {named("Ann", ""), bare("")}},
        {"non-ASCII", {named("Jürgen Müller", "j@b.de"), named("山田 太郎", "yamada@例え.jp"), named("👩‍💻", "e@x")}},
        {"long and short", {named(long_name, long_email), bare("c@x"), named("D", long_email), bare(long_email)}},
        {"a crowd", crowd},
        {"bytes that look like lengths", {named(std::string("\x80\x01\0", 3), std::string(1, '\x7f'))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const People people(c.list);
        EXPECT_EQ(people.size(), c.list.size());
        EXPECT_EQ(people.empty(), c.list.empty());
        EXPECT_EQ(people.to_vector(), c.list);
        std::vector<Address> walked;
        for (const auto& p : people) walked.push_back(p);
        EXPECT_EQ(walked, c.list);
        std::vector<std::string> emails;
        // Goes through the iterator's arrow operator, a different way in than the dereference used
        // by the loop above.
        for (auto it = people.begin(); it != people.end(); ++it) emails.push_back(it->email);
        // Stops here on a mismatch, because the loop below indexes both lists up to the same size.
        ASSERT_EQ(emails.size(), c.list.size());
        for (std::size_t i = 0; i < c.list.size(); ++i) {
            EXPECT_EQ(emails[i], c.list[i].email);
            EXPECT_EQ(people[i], c.list[i]);
        }
        // An empty list has no front to compare.
        if (!c.list.empty()) {
            EXPECT_EQ(people.front(), c.list.front());
        }
        EXPECT_EQ(to_json(people), to_json(c.list));

        // Built one address at a time, the result must equal the one built from the whole vector,
        // so equality may not depend on how the list came about.
        People grown;
        for (const auto& a : c.list) grown.push_back(a);
        EXPECT_EQ(grown, people);
        EXPECT_EQ(grown.to_vector(), c.list);
    }
}

TEST(People, EqualWhenTheSequencesAre) {
    struct Case {
        const char* what;
        People a;
        People b;
        bool equal;
    };
    // The row with the moved name has ab + c against a + bc: the joined bytes are the same and
    // just the boundary differs. The first row sets a default-constructed list against one made
    // from an empty vector.
    const Case cases[] = {
        {"both empty", {}, People(std::vector<Address>{}), true},
        {"same addresses", {named("Ann", "a@x"), bare("b@x")}, {named("Ann", "a@x"), bare("b@x")}, true},
        {"other order", {named("Ann", "a@x"), bare("b@x")}, {bare("b@x"), named("Ann", "a@x")}, false},
        {"empty name vs none", {named("", "a@x")}, {bare("a@x")}, false},
        {"name moved into the e-mail", {named("ab", "c")}, {named("a", "bc")}, false},
        {"one more", {bare("a@x")}, {bare("a@x"), bare("a@x")}, false},
        {"other e-mail", {named("Ann", "a@x")}, {named("Ann", "a@y")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a == c.b, c.equal);
        // The vectors must give the same answer, which also checks the expected value in the
        // table.
        EXPECT_EQ(c.a.to_vector() == c.b.to_vector(), c.equal);
    }
}

// Added to after it was made, as a thread gathers the senders of its messages; cleared,
// it holds no one and takes more.
TEST(People, GrowsAfterConstruction) {
    People people{named("Ann", "a@x")};
    people.push_back(bare("b@x"));
    people.push_back(named("Carol C", "c@x"));
    const std::vector<Address> want{named("Ann", "a@x"), bare("b@x"), named("Carol C", "c@x")};
    EXPECT_EQ(people.to_vector(), want);
    EXPECT_EQ(people.size(), 3u);
    EXPECT_EQ(people.front(), want.front());
    // A standard algorithm has to accept the iterators, and the one it returns must still lead to
    // the right address: the second, the first without a name.
    auto it = std::find_if(people.begin(), people.end(), [](const Address& a) { return !a.name; });
    ASSERT_NE(it, people.end());
    EXPECT_EQ(it->email, "b@x");
    EXPECT_EQ(people, People(want));

    people.clear();
    EXPECT_TRUE(people.empty());
    EXPECT_EQ(people.begin(), people.end());
    people.push_back(bare("d@x"));
    // Equality with a newly made list shows that nothing from before clear still counts.
    EXPECT_EQ(people, People{bare("d@x")});
}

// A thread's participants still compare by value inside the thread.
TEST(People, ThreadsCompareByTheirParticipants) {
    Thread a;
    a.participants = {named("Ann", "a@x")};
    Thread b = a;
    EXPECT_EQ(a, b);
    // The change goes to the copy alone. If copies shared their participants, a would grow as well
    // and the two would stay equal.
    b.participants.push_back(bare("b@x"));
    EXPECT_NE(a, b);
}
