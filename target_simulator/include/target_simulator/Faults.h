#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "access_library/symbols/Project.h"
#include "modbus/Framing.h"

// The faults the simulator can inject into its replies, as `--fault RULE` and the control line
// `fault RULE` give them: a kind with its value, then modifiers after commas, e.g.
// "delay=80,count=1" or "garbage=tid,area=HR,from=100,to=123".
namespace zal::sim {

enum class FaultKind {
    Delay,          // delay=MS: the reply MS milliseconds late
    Drop,           // drop: no reply
    Close,          // close: close the connection (FIN) instead of replying
    Reset,          // reset: close the connection with RST instead of replying
    Exception,      // exception=N: the exception reply N instead of the reply
    Garbage,        // garbage=WHAT: a reply with one field wrong, or random bytes
    Duplicate,      // duplicate: the reply twice, in one write
    Truncate,       // truncate=K: the reply's first K bytes, then nothing
    TruncateClose,  // truncate-close=K: the reply's first K bytes, then close
    Trickle,        // trickle=MS: one byte of the reply every MS milliseconds
    Hang,           // hang: no socket is read or written until `clear`
    Refuse,         // refuse: the listener is closed until `clear`
    Split,          // split=MS: the reply's first half, then the rest MS milliseconds later
    Echo,           // echo: the request sent back before the reply, as an echoing line does
};

// What garbage=WHAT puts wrong in a reply.
enum class GarbageKind {
    Tid,       // the transaction id plus one
    Protocol,  // protocol id 1
    Unit,      // another unit id
    Function,  // another function code
    Count,     // a wrong byte count (a read), or a wrong quantity (a write)
    Random,    // as many random bytes as the reply has
    Crc,       // RTU: a wrong CRC
};

struct FaultRule {
    FaultKind kind = FaultKind::Drop;
    // delay, trickle: milliseconds; exception: the code; truncate, truncate-close: bytes.
    std::uint32_t value = 0;
    GarbageKind garbage = GarbageKind::Tid;

    // Modifiers. Only requests to `unit` that match `area` and touch from..to count; of these
    // the fault skips the first `after`, then hits every `every`-th of the rest (every=3: the
    // 3rd, 6th, ...), each with `probability`, and ends after `count` hits.
    std::optional<std::uint32_t> count;
    std::uint32_t every = 1;
    std::uint32_t after = 0;
    double probability = 1.0;
    std::optional<access::RegisterArea> area;
    std::optional<std::uint8_t> unit;
    std::uint16_t from = 0;
    std::uint16_t to = 65535;

    // The text it was given as.
    std::string text;

    // Hang and Refuse change the whole server rather than one reply.
    bool Global() const { return kind == FaultKind::Hang || kind == FaultKind::Refuse; }
};

// Parses a fault rule; nothing, with the reason, for a text that is no valid fault.
std::optional<FaultRule> ParseFaultRule(std::string_view text, std::string& error);

// Whether a rule has a meaning in frames of `framing`: RTU frames have no transaction and
// protocol ids to put wrong, MBAP frames no CRC. False, with the reason, otherwise.
bool FaultFits(const FaultRule& rule, modbus::Framing framing, std::string& error);

// A decimal number, or hexadecimal after 0x, up to `max`.
std::optional<std::uint64_t> ParseNumber(std::string_view text, std::uint64_t max);

// What a request is, for the faults' modifiers: its area and first and last address, when it is
// a well-formed request of a supported function.
struct RequestTarget {
    access::RegisterArea area = access::RegisterArea::HoldingRegisters;
    std::uint16_t first = 0;
    std::uint16_t last = 0;
};

// The faults in force, in the order they were given. For each request the first one whose
// modifiers let it hit applies; every matching one counts the request.
class FaultEngine {
public:
    explicit FaultEngine(std::uint64_t seed) : random_(seed) {}

    // Hang and Refuse take effect at once; the others wait for the requests they hit.
    void Add(const FaultRule& fault);
    // Ends every fault, Hang and Refuse included.
    void Clear();

    bool Hanging() const { return hang_; }
    bool Refusing() const { return refuse_; }
    std::size_t Active() const { return faults_.size(); }

    // The fault to apply to the next request, to `unit`, if any. `target` is empty for a
    // request that is answered with an exception before its range is known: only faults
    // without an area or a range match it.
    std::optional<FaultRule> Next(const std::optional<RequestTarget>& target,
                                  std::uint8_t unit = 0);

    std::mt19937_64& Random() { return random_; }

private:
    struct Armed {
        FaultRule rule;
        std::uint64_t seen = 0;  // matching requests so far
        std::uint64_t hits = 0;
    };

    std::vector<Armed> faults_;
    bool hang_ = false;
    bool refuse_ = false;
    std::mt19937_64 random_;
};

}  // namespace zal::sim
