#pragma once
// Lateness. A task that answers a request carries the tag the request was given; the
// arm that receives the answer asks whether that tag is still the one wanted and drops
// the answer otherwise (the request was replaced, cancelled or closed meanwhile).

#include <compare>
#include <cstdint>

namespace app {

struct Tag {
    std::uint64_t value = 0;  // 0: no request
    explicit operator bool() const { return value != 0; }
    // Tags of one Tags compare in the order they were handed out.
    auto operator<=>(const Tag&) const = default;
};

// Hands out tags in increasing order and remembers the one request still wanted.
class Tags {
public:
    // A new request: every answer to an earlier one is late from now on.
    Tag next() {
        current_ = Tag{++counter_};
        return current_;
    }
    Tag current() const { return current_; }
    bool wanted(Tag t) const { return t && t == current_; }
    // No request is wanted any longer.
    void drop() { current_ = {}; }

private:
    std::uint64_t counter_ = 0;
    Tag current_;
};

}  // namespace app
