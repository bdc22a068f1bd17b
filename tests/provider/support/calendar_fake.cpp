#include "provider/support/calendar_fake.h"

namespace test_support {

using nlohmann::json;

namespace {

std::string percent_decode(std::string_view s) {
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Decodes only a "%" with two hex digits behind it, so "%2F" becomes 2 * 16 + 15 = 47, a
        // slash. An incomplete or malformed escape is copied as it stands.
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The decoded segments of a path, without the leading empty one.
std::vector<std::string> segments(const std::string& path) {
    std::vector<std::string> out;
    std::size_t pos = 1;
    while (pos <= path.size()) {
        auto slash = path.find('/', pos);
        // Splitting comes before decoding, so an escaped slash in a calendar id stays inside its
        // segment. Without a further slash the count is huge and substr cuts it at the end; a
        // trailing slash gives an empty last segment.
        out.push_back(percent_decode(std::string_view(path).substr(pos, slash - pos)));
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    return out;
}

FakeReply json_reply(int status, const json& body) { return {status, body.dump()}; }

}  // namespace

// The handler keeps a pointer to this object, which therefore has to stay at its address while the
// server runs.
CalendarFake::CalendarFake() : server_([this](const RecordedRequest& r) { return handle(r); }) {}

std::string CalendarFake::base() const { return server_.url("/calendar/v3"); }

void CalendarFake::set_calendar_list(int status, json body) {
    std::lock_guard lock(mutex_);
    list_status_ = status;
    list_body_ = std::move(body);
}

// Takes no lock itself, because the three setters each do. The changes for "s1" hand out "s1"
// again, so a client can sync any number of times and find nothing new.
void CalendarFake::serve_empty_primary(const std::string& summary) {
    set_calendar_list(200, {{"items", json::array({{{"id", "primary"},
                                                   {"summary", summary},
                                                   {"primary", true},
                                                   {"accessRole", "owner"}}})}});
    set_full_listing("primary", {{json::array()}, "s1"});
    set_changes("primary", "s1", {{json::array()}, "s1"});
}

void CalendarFake::set_full_listing(const std::string& calendar_id, Listing listing) {
    std::lock_guard lock(mutex_);
    full_[calendar_id] = std::move(listing);
}

void CalendarFake::set_changes(const std::string& calendar_id, const std::string& sync_token, Listing listing) {
    std::lock_guard lock(mutex_);
    changes_[{calendar_id, sync_token}] = std::move(listing);
}

// The token "*" expires the whole calendar: listing() then answers 410 even to a request that
// carries no sync token.
void CalendarFake::expire_token(const std::string& calendar_id, const std::string& token) {
    std::lock_guard lock(mutex_);
    expired_.insert({calendar_id, token});
}

void CalendarFake::add_event(const std::string& calendar_id, json event) {
    std::lock_guard lock(mutex_);
    // The id is read before the event is moved away. An event without an "id" makes at() throw.
    std::string id = event.at("id").get<std::string>();
    events_[{calendar_id, id}] = std::move(event);
}

// Keyed by event id alone, so it holds in all calendars. Only DELETE looks at it.
void CalendarFake::mark_gone(const std::string& event_id) {
    std::lock_guard lock(mutex_);
    gone_.insert(event_id);
}

void CalendarFake::add_invitation_event(const std::string& ical_uid, json event) {
    std::lock_guard lock(mutex_);
    invitations_[ical_uid] = std::move(event);
}

// While a body is set, POST and PATCH on events get it with status 200 and nothing is stored;
// nullopt brings back the normal handling.
void CalendarFake::set_write_answer(std::optional<json> body) {
    std::lock_guard lock(mutex_);
    write_answer_ = std::move(body);
}

void CalendarFake::stall_calendar(const std::string& calendar_id) {
    std::lock_guard lock(mutex_);
    stalled_.insert(calendar_id);
}

// Runs with mutex_ held by handle(), which keeps the pointer to the chosen listing valid. Expiry
// is checked first, so an expired token gives 410 and not the 404 of an unknown one.
FakeReply CalendarFake::listing(const std::string& calendar_id, const RecordedRequest& r) {
    auto sync = r.param("syncToken");
    if (expired_.count({calendar_id, "*"}) || (sync && expired_.count({calendar_id, *sync}))) {
        return json_reply(410, {{"error", {{"code", 410}, {"message", "Sync token is no longer valid"}}}});
    }
    const Listing* l = nullptr;
    if (sync) {
        auto it = changes_.find({calendar_id, *sync});
        if (it != changes_.end()) l = &it->second;
    } else {
        auto it = full_.find(calendar_id);
        if (it != full_.end()) l = &it->second;
    }
    if (!l) return json_reply(404, {{"error", "notFound"}});
    std::size_t page = 0;
    if (auto token = r.param("pageToken")) {
        if (token->rfind("page-", 0) != 0) return json_reply(400, {{"error", "bad page token"}});
        // Skips the five characters of "page-", so "page-2" gives index 2. A request without a
        // page token gets page 0.
        page = std::stoul(token->substr(5));
    }
    // Fails just the chosen page, so a client can be made to lose a listing halfway after good
    // pages.
    if (l->failing_page == page) return {500, "boom", "text/plain"};
    // With three pages the answers name "page-1", then "page-2", and the third carries the real
    // sync token. An index past the end gives no items and that same token.
    json body = {{"kind", "calendar#events"}, {"items", page < l->pages.size() ? l->pages[page] : json::array()}};
    if (page + 1 < l->pages.size()) {
        body["nextPageToken"] = "page-" + std::to_string(page + 1);
        // Earlier pages may carry a sync token too; only the last page's counts.
        body["nextSyncToken"] = "not-the-last-page";
    } else {
        body["nextSyncToken"] = l->next_sync_token;
    }
    return json_reply(200, body);
}

FakeReply CalendarFake::handle(const RecordedRequest& r) {
    std::lock_guard lock(mutex_);
    auto seg = segments(r.path);
    if (seg.size() < 2 || seg[0] != "calendar" || seg[1] != "v3") return json_reply(404, {{"error", "notFound"}});
    seg.erase(seg.begin(), seg.begin() + 2);
    if (r.header("authorization").rfind("Bearer ", 0) != 0) return json_reply(401, {{"error", "unauthenticated"}});

    if (seg == std::vector<std::string>{"users", "me", "calendarList"} && r.method == "GET") {
        return json_reply(list_status_, list_body_);
    }
    if (seg.size() < 3 || seg[0] != "calendars" || seg[2] != "events") return json_reply(404, {{"error", "notFound"}});
    // Taken after the erase above, which moves the segments; seg must not change from here on.
    const std::string& cal = seg[1];
    if (stalled_.count(cal)) return {200, "", "application/json", true};

    if (seg.size() == 3 && r.method == "GET") {
        // Only the primary calendar can be searched by iCalUID. No match is an empty list with
        // status 200, not an error.
        if (cal == "primary" && r.param("iCalUID")) {
            auto it = invitations_.find(*r.param("iCalUID"));
            json items = json::array();
            if (it != invitations_.end()) items.push_back(it->second);
            return json_reply(200, {{"items", items}});
        }
        return listing(cal, r);
    }
    // Stands before the body is parsed and the event looked up, so even a PATCH of an unknown
    // event succeeds. DELETE is not affected.
    if (write_answer_ && (r.method == "POST" || r.method == "PATCH")) return json_reply(200, *write_answer_);
    if (seg.size() == 3 && r.method == "POST") {
        // The false argument makes parse return a discarded value instead of throwing, and the
        // object check turns that into a 400.
        json body = json::parse(r.body, nullptr, false);
        if (!body.is_object()) return json_reply(400, {{"error", "bad body"}});
        body["id"] = "created-" + std::to_string(++created_);
        body["status"] = "confirmed";
        events_[{cal, body["id"].get<std::string>()}] = body;
        return json_reply(200, body);
    }
    if (seg.size() == 4 && seg[3] == "import" && r.method == "POST") {
        json body = json::parse(r.body, nullptr, false);
        if (!body.is_object()) return json_reply(400, {{"error", "bad body"}});
        // Shares its counter with created events, so an import after "created-1" is "imported-2".
        // Unlike those, it is not stored, and a later PATCH of it finds nothing.
        body["id"] = "imported-" + std::to_string(++created_);
        return json_reply(200, body);
    }
    if (seg.size() == 4) {
        const std::string& id = seg[3];
        if (r.method == "DELETE") {
            if (gone_.count(id)) return json_reply(410, {{"error", "deleted"}});
            if (!events_.erase({cal, id})) return {404, "Not Found", "text/plain"};
            return {204, "", "application/json"};
        }
        if (r.method == "PATCH") {
            auto it = events_.find({cal, id});
            if (it == events_.end()) {
                if (cal == "primary") {
                    for (auto& [uid, ev] : invitations_) {
                        // Copies the invitation into the stored events on its first PATCH. Later
                        // patches change that copy, while a search by iCalUID still returns the
                        // original.
                        if (ev.value("id", "") == id) it = events_.emplace(std::make_pair(cal, id), ev).first;
                    }
                }
                if (it == events_.end()) return {404, "Not Found", "text/plain"};
            }
            json patch = json::parse(r.body, nullptr, false);
            if (!patch.is_object()) return json_reply(400, {{"error", "bad body"}});
            // Merges top-level keys only: a nested object or array is replaced whole, and a null
            // is stored as null.
            for (auto& [k, v] : patch.items()) it->second[k] = v;
            return json_reply(200, it->second);
        }
    }
    return json_reply(404, {{"error", "notFound"}});
}

}  // namespace test_support
