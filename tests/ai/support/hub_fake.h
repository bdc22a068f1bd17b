#pragma once
// A loopback model hub: serves one file over plain HTTP/1.1 in the ways a real hub or
// a broken middlebox might (ranges honoured or ignored, 416, 404, chunked without a
// length, a redirect, an HTML page), can cut or hold the body at a byte count, and
// records every request. One thread per connection; everything stops when destroyed.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class HubFake {
public:
    enum class Mode {
        Ranges,       // 206 for a range (416 when it starts at or past the end), else 200
        IgnoreRange,  // always 200 with the whole file
        Chunked,      // 200, chunked, no length
        NotFound,     // 404
        Redirect,     // 302 to another path that answers like Ranges
        Html,         // 200 with a web page
        WrongRange,   // 206 for a range, but the content range starts at 0
    };
    struct Seen {
        std::string target;
        std::optional<std::string> range;
    };

    explicit HubFake(std::string body);
    ~HubFake();
    HubFake(const HubFake&) = delete;
    HubFake& operator=(const HubFake&) = delete;

    // "http://127.0.0.1:{port}"
    std::string address() const;
    void set_mode(Mode mode);
    // Closes the connection after this many body bytes of each response.
    void cut_after(std::optional<std::size_t> bytes);
    // Stops sending after this many body bytes of each response until release().
    void hold_at(std::optional<std::size_t> bytes);
    void release();
    std::vector<Seen> requests() const;
    const std::string& body() const { return body_; }

    struct Impl;

private:
    std::string body_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
