#pragma once
// A TCP relay on loopback that holds every byte for half a round trip in each
// direction, so that a test or a benchmark meets the latency of a real network: a
// client connected to it waits one round trip for its connection, and every answer
// comes one round trip after its question. It listens on 127.0.0.1 and connects to
// 127.0.0.1 only. It is bounded: a limited number of connections at a time and a
// limited number of bytes held per direction (reading pauses past it). It stops by
// itself: a connection idle past the idle limit is closed, the whole relay shuts down
// when its lifetime is over, and its thread ends when the object goes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace imap_test {

struct DelayOptions {
    std::chrono::milliseconds rtt{0};
    std::size_t max_buffered = std::size_t{16} << 20;  // per direction of a connection
    int max_connections = 8;
    std::chrono::seconds idle_limit{60};
    std::chrono::seconds lifetime{900};
};

class DelayProxy {
public:
    DelayProxy(std::uint16_t target_port, DelayOptions options);
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    std::uint16_t port() const { return port_; }
    // Bytes relayed so far, both directions.
    std::uint64_t bytes() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

}  // namespace imap_test
