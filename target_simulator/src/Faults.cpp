/*
 * Reads fault rules from text and decides, request by request, which of them strikes. A rule is
 * one kind with an optional value, then modifiers that narrow or ration it; parsing checks the
 * ranges up front because the engine relies on them. FaultFits is a separate step that needs the
 * transport's framing. The engine keeps armed rules in the order they were added, each with its
 * own counters, and Next both picks a rule and advances those counters, so calling it twice for
 * one request would count that request twice.
 */
#include "target_simulator/Faults.h"

#include <array>
#include <charconv>
#include <utility>

#include "access_library/text/AsciiText.h"

namespace zal::sim {
namespace {

using access::text::IsAsciiDigit;
using access::text::LowerAsciiCopy;

struct KindName {
    const char* name;
    FaultKind kind;
    bool takesValue;
};

// Names must be in lower case, since the text is lowered before it is compared. The array size has
// to equal the number of rows: a larger one would leave rows with a null name, which the
// comparison in ParseFaultRule would read.
constexpr std::array<KindName, 14> kKinds{{
    {"delay", FaultKind::Delay, true},
    {"drop", FaultKind::Drop, false},
    {"close", FaultKind::Close, false},
    {"reset", FaultKind::Reset, false},
    {"exception", FaultKind::Exception, true},
    {"garbage", FaultKind::Garbage, true},
    {"duplicate", FaultKind::Duplicate, false},
    {"truncate", FaultKind::Truncate, true},
    {"truncate-close", FaultKind::TruncateClose, true},
    {"trickle", FaultKind::Trickle, true},
    {"hang", FaultKind::Hang, false},
    {"refuse", FaultKind::Refuse, false},
    {"split", FaultKind::Split, true},
    {"echo", FaultKind::Echo, false},
}};

constexpr std::array<std::pair<const char*, GarbageKind>, 7> kGarbage{{
    {"tid", GarbageKind::Tid},
    {"protocol", GarbageKind::Protocol},
    {"unit", GarbageKind::Unit},
    {"function", GarbageKind::Function},
    {"count", GarbageKind::Count},
    {"random", GarbageKind::Random},
    {"crc", GarbageKind::Crc},
}};

// Splits "name=value" at the first '='.
std::pair<std::string_view, std::optional<std::string_view>> SplitAssignment(
    std::string_view part) {
    // No '=' and nothing after '=' stay distinct: "drop" has no value, while "drop=" has an empty
    // one and is refused as a value the fault does not take.
    const auto eq = part.find('=');
    if (eq == std::string_view::npos) {
        return {part, std::nullopt};
    }
    return {part.substr(0, eq), part.substr(eq + 1)};
}

// Code 0 must stay out, because ReplyTo takes an exception of 0 to mean that there is none.
bool ValidException(std::uint64_t code) {
    return (code >= 1 && code <= 8) || code == 10 || code == 11;
}

std::optional<double> ParseProbability(std::string_view text) {
    // Digits with at most one decimal point, 0 to 1.
    if (text.empty() || text.size() > 20) {
        return std::nullopt;
    }
    double value = 0;
    double scale = 0;  // 0 until the decimal point
    for (char c : text) {
        // A second point finds `scale` already set, falls through to the digit test and is refused
        // there.
        if (c == '.' && scale == 0) {
            scale = 1;
        } else if (IsAsciiDigit(c)) {
            if (scale == 0) {
                value = value * 10 + (c - '0');
            } else {
                // Each decimal counts a tenth of the one before: "0.25" adds 2 * 0.1, then 5 *
                // 0.01.
                scale /= 10;
                value += (c - '0') * scale;
            }
        } else {
            return std::nullopt;
        }
    }
    // A lone point passes the loop without a digit, so it is refused here; "1." and ".5" are
    // accepted.
    if (text == "." || value > 1.0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// Decimal, or hexadecimal after 0x; a leading zero alone does not change the base, so "010" is 10.
// Signs and blanks are refused, as from_chars skips neither for an unsigned value.
std::optional<std::uint64_t> ParseNumber(std::string_view text, std::uint64_t max) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The end check refuses trailing text: "12ab" stops after 12, and a bare "0x" stops after its
    // 0. A number too large for 64 bits comes back as an error in `ec`, not as a wrapped value.
    if (ec != std::errc{} || end != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return value;
}

// Takes "KIND[=VALUE][,MODIFIER=VALUE...]", such as "delay=200,unit=1,count=3". `error` is written
// only on failure, and quotes the names and values as they were typed.
std::optional<FaultRule> ParseFaultRule(std::string_view text, std::string& error) {
    FaultRule rule;
    rule.text = std::string(text);
    std::vector<std::string_view> parts;
    // Yields at least one part even for an empty text, so parts[0] exists. A trailing comma yields
    // an empty last part, which the modifier loop then refuses.
    for (std::size_t start = 0;;) {
        const auto comma = text.find(',', start);
        parts.push_back(
            text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }

    const auto [kindText, valueText] = SplitAssignment(parts[0]);
    const std::string kindName = LowerAsciiCopy(kindText);
    const KindName* kind = nullptr;
    for (const KindName& k : kKinds) {
        if (kindName == k.name) {
            kind = &k;
        }
    }
    if (kind == nullptr) {
        error = "unknown fault '" + std::string(kindText) +
                "'; faults: delay=MS, drop, close, reset, exception=N, "
                "garbage=tid|protocol|unit|function|count|random|crc, duplicate, truncate=K, "
                "truncate-close=K, trickle=MS, split=MS, echo, hang, refuse";
        return std::nullopt;
    }
    rule.kind = kind->kind;
    if (kind->takesValue && !valueText) {
        error = std::string("the fault '") + kind->name + "' needs a value (" + kind->name +
                (rule.kind == FaultKind::Garbage ? "=tid|protocol|unit|function|count|random|crc)"
                                                 : "=N)");
        return std::nullopt;
    }
    if (!kind->takesValue && valueText) {
        error = std::string("the fault '") + kind->name + "' takes no value";
        return std::nullopt;
    }
    if (valueText) {
        if (rule.kind == FaultKind::Garbage) {
            const std::string what = LowerAsciiCopy(*valueText);
            bool found = false;
            for (const auto& [name, garbage] : kGarbage) {
                if (what == name) {
                    rule.garbage = garbage;
                    found = true;
                }
            }
            if (!found) {
                error = "garbage=" + std::string(*valueText) +
                        ": say what is wrong: tid, protocol, unit, function, count, random or crc";
                return std::nullopt;
            }
        } else {
            // Milliseconds up to ten minutes; byte counts up to a whole frame.
            const bool bytes =
                rule.kind == FaultKind::Truncate || rule.kind == FaultKind::TruncateClose;
            const std::uint64_t max = bytes ? 259 : 600000;
            const auto number = ParseNumber(*valueText, max);
            // The shared upper limit is too wide for an exception code, so ValidException narrows
            // it. A trickle of 0 ms is refused, while delay and split accept 0.
            if (!number || (rule.kind == FaultKind::Exception && !ValidException(*number)) ||
                (rule.kind == FaultKind::Trickle && *number == 0)) {
                const char* range = rule.kind == FaultKind::Exception ? "1-8, 10 or 11"
                                    : bytes                           ? "0-259 bytes"
                                    : rule.kind == FaultKind::Trickle ? "1-600000 ms"
                                                                      : "0-600000 ms";
                error = std::string(kind->name) + "=" + std::string(*valueText) +
                        ": the value must be " + range;
                return std::nullopt;
            }
            rule.value = static_cast<std::uint32_t>(*number);
        }
    }

    bool fromGiven = false;
    bool toGiven = false;
    // Modifiers may come in any order, and a repeated one overwrites the earlier:
    // "count=2,count=5" means 5.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto [nameText, modifierValue] = SplitAssignment(parts[i]);
        const std::string name = LowerAsciiCopy(nameText);
        // Add keeps hang and refuse as plain flags, where a modifier would be lost.
        if (rule.Global()) {
            error = std::string("the fault '") + kind->name +
                    "' acts on the whole simulator at once and takes no modifiers";
            return std::nullopt;
        }
        if (!modifierValue) {
            error = "modifier '" + std::string(nameText) + "' needs a value (" +
                    std::string(nameText) + "=...)";
            return std::nullopt;
        }
        const std::string_view v = *modifierValue;
        // Where a value is bad, the branches below store a placeholder; it never gets out, because
        // the `ok` check returns nothing.
        bool ok = true;
        if (name == "count") {
            const auto n = ParseNumber(v, 0xFFFFFFFFu);
            // Zero is refused because Next compares with the limit only after a hit, so a count of
            // 0 would still strike once.
            ok = n && *n >= 1;
            rule.count = ok ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*n)) : 0;
        } else if (name == "every") {
            const auto n = ParseNumber(v, 0xFFFFFFFFu);
            // Next takes a remainder by `every`, so 0 would divide by zero.
            ok = n && *n >= 1;
            rule.every = ok ? static_cast<std::uint32_t>(*n) : 1;
        } else if (name == "after") {
            const auto n = ParseNumber(v, 0xFFFFFFFFu);
            ok = n.has_value();
            rule.after = ok ? static_cast<std::uint32_t>(*n) : 0;
        } else if (name == "probability") {
            const auto p = ParseProbability(v);
            ok = p.has_value();
            rule.probability = p.value_or(1.0);
        } else if (name == "unit") {
            const auto n = ParseNumber(v, 255);
            ok = n.has_value();
            rule.unit = static_cast<std::uint8_t>(n.value_or(0));
        } else if (name == "area") {
            rule.area = access::RegisterAreaFromName(v);
            ok = rule.area.has_value();
        } else if (name == "from" || name == "to") {
            const auto n = ParseNumber(v, 65535);
            ok = n.has_value();
            (name == "from" ? rule.from : rule.to) = static_cast<std::uint16_t>(n.value_or(0));
            (name == "from" ? fromGiven : toGiven) = true;
        } else {
            error = "unknown modifier '" + std::string(nameText) +
                    "'; modifiers: count=N, every=N, after=N, probability=P, unit=N, "
                    "area=HR|IR|CO|DI, from=ADDRESS, to=ADDRESS";
            return std::nullopt;
        }
        if (!ok) {
            const char* expected = name == "count" || name == "every" ? "a whole number from 1"
                                   : name == "after"                  ? "a whole number from 0"
                                   : name == "probability"            ? "a number from 0 to 1"
                                   : name == "area"                   ? "HR, IR, CO or DI"
                                   : name == "unit"                   ? "a unit from 0 to 255"
                                                    : "an address from 0 to 65535";
            error = std::string(nameText) + "=" + std::string(v) + ": expected " + expected;
            return std::nullopt;
        }
    }
    // Checked after the loop because the two ends can come in either order, as in "to=10,from=20".
    if ((fromGiven || toGiven) && rule.from > rule.to) {
        error = "from=" + std::to_string(rule.from) + " lies above to=" + std::to_string(rule.to);
        return std::nullopt;
    }
    return rule;
}

// Only garbage faults depend on the framing, as they name a field to spoil that the other framing
// may not have.
bool FaultFits(const FaultRule& rule, modbus::Framing framing, std::string& error) {
    if (rule.kind != FaultKind::Garbage) {
        return true;
    }
    const bool rtu = framing == modbus::Framing::Rtu;
    if (rtu && (rule.garbage == GarbageKind::Tid || rule.garbage == GarbageKind::Protocol)) {
        error = std::string("garbage=") + (rule.garbage == GarbageKind::Tid ? "tid" : "protocol") +
                ": RTU frames have no transaction or protocol id";
        return false;
    }
    if (!rtu && rule.garbage == GarbageKind::Crc) {
        error = "garbage=crc: Modbus TCP frames have no CRC";
        return false;
    }
    return true;
}

// Hang and refuse do not enter the list, so Next never returns them and no count ends them; they
// last until Clear. For the others the position matters, since the earliest rule due wins a
// request.
void FaultEngine::Add(const FaultRule& fault) {
    if (fault.kind == FaultKind::Hang) {
        hang_ = true;
    } else if (fault.kind == FaultKind::Refuse) {
        refuse_ = true;
    } else {
        faults_.push_back(Armed{fault});
    }
}

void FaultEngine::Clear() {
    faults_.clear();
    hang_ = false;
    refuse_ = false;
}

// Gives the first rule that is due, at most one for a request. The loop still runs to the end
// after that, because later rules must count the request too.
std::optional<FaultRule> FaultEngine::Next(const std::optional<RequestTarget>& target,
                                           std::uint8_t unit) {
    std::optional<FaultRule> chosen;
    for (auto it = faults_.begin(); it != faults_.end();) {
        const FaultRule& rule = it->rule;
        // The full range counts as no range, so such a rule also matches requests that have no
        // target.
        const bool ranged = rule.from != 0 || rule.to != 65535;
        bool matches = !rule.unit || *rule.unit == unit;
        if (matches && (rule.area || ranged)) {
            // Any overlap is enough: a rule for 10-20 matches a request for 18-25. A request
            // without a target never matches a rule that names an area or a range.
            matches = target.has_value() && (!rule.area || *rule.area == target->area) &&
                      target->first <= rule.to && target->last >= rule.from;
        }
        if (!matches) {
            ++it;
            continue;
        }
        ++it->seen;
        // With after=2 and every=3 the rule is due at its 5th, 8th and 11th matching request. If
        // an earlier rule has already been chosen, this turn is lost and not made up later.
        bool hit = !chosen && it->seen > rule.after && (it->seen - rule.after) % rule.every == 0;
        if (hit && rule.probability < 1.0) {
            // The draw lies in [0, 1), so a probability of 0 never strikes. A failed draw leaves
            // the request open to later rules.
            hit = std::uniform_real_distribution<double>(0.0, 1.0)(random_) < rule.probability;
        }
        if (hit) {
            // Has to be a copy made before the erase below, which destroys the element `rule`
            // refers to.
            chosen = rule;
            ++it->hits;
            if (rule.count && it->hits >= *rule.count) {
                // The erase already gives the next element, so the increment at the end of the
                // loop must be skipped, or a rule would miss this request.
                it = faults_.erase(it);
                continue;
            }
        }
        ++it;
    }
    return chosen;
}

}  // namespace zal::sim
