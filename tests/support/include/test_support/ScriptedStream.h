#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "modbus/Stream.h"

// A stream of the Modbus engine that plays the peer from a script, for the tests and fuzzers of
// what sits on a stream: each Read hands out the next chunk queued, as if it had just arrived,
// and everything queued counts as arrived for ReadNow and for the bytes Prepare drops; a Read
// with nothing queued times out at once (no clock involved). Header only, so the fuzz build
// takes it without the test-support library; its users link the engine.
namespace zal::test_support {

class ScriptedStream final : public modbus::Stream {
public:
    using Bytes = std::vector<std::uint8_t>;

    explicit ScriptedStream(std::string peer = "scripted:502") : peer_(std::move(peer)) {}

    // What the peer sends next, one chunk a Read.
    std::deque<Bytes> incoming;
    // Called with every frame written; may queue the peer's answer.
    std::function<void(std::span<const std::uint8_t>)> onWrite;
    std::vector<Bytes> written;
    int discards = 0;
    bool echoes = false;
    bool open = true;

    const std::string& Peer() const override { return peer_; }
    bool IsOpen() const override { return open; }
    int Descriptor() const override { return open ? 3 : -1; }
    modbus::Status StartOpen() override {
        open = true;
        return {};
    }
    modbus::Status ContinueOpen(modbus::Deadline) override { return {}; }
    void Close() override { open = false; }
    modbus::Status Prepare(modbus::Deadline, std::span<std::uint8_t> dropped,
                           std::size_t& discarded) override {
        discarded = 0;
        for (const Bytes& chunk : incoming) {
            if (discarded < dropped.size()) {
                std::memcpy(dropped.data() + discarded, chunk.data(),
                            std::min(chunk.size(), dropped.size() - discarded));
            }
            discarded += chunk.size();
        }
        incoming.clear();
        return {};
    }
    modbus::Status Write(std::span<const std::uint8_t> bytes, modbus::Deadline) override {
        written.emplace_back(bytes.begin(), bytes.end());
        if (onWrite) {
            onWrite(bytes);
        }
        return {};
    }
    modbus::Status Read(std::span<std::uint8_t> into, std::size_t& got, modbus::Deadline) override {
        got = 0;
        if (incoming.empty()) {
            return modbus::Status::Failure(modbus::Reason::Timeout, {});
        }
        Bytes& next = incoming.front();
        got = std::min(next.size(), into.size());
        std::memcpy(into.data(), next.data(), got);
        next.erase(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(got));
        if (next.empty()) {
            incoming.pop_front();
        }
        return {};
    }
    std::size_t ReadNow(std::span<std::uint8_t> into) override {
        std::size_t got = 0;
        while (!incoming.empty() && got < into.size()) {
            std::size_t n = 0;
            Read(into.subspan(got), n, {});
            got += n;
        }
        return got;
    }
    void Discard() override {
        ++discards;
        open = false;
    }
    bool Echoes() const override { return echoes; }

private:
    std::string peer_;
};

}  // namespace zal::test_support
