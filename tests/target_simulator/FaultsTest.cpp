/*
 * Checks the two halves of fault injection: the parser that turns a line of text into a rule, and
 * the engine that decides, request by request, which rule hits. The parser tests compare the
 * fields of accepted rules and the reason given for refused ones. The engine tests add parsed
 * rules to an engine with a fixed seed and feed it a sequence of request targets. The engine keeps
 * counts between requests, so the order of the calls is part of what is tested and each scenario
 * starts with an engine of its own.
 */
#include <gtest/gtest.h>

#include <string>

#include "target_simulator/Faults.h"

namespace zal::sim {
namespace {

using access::RegisterArea;

// A refused rule is reported with its text and reason, and a default rule is returned in its
// place. The test then goes on to its other checks instead of reading an empty optional.
FaultRule Parse(const std::string& text) {
    std::string error;
    auto rule = ParseFaultRule(text, error);
    EXPECT_TRUE(rule) << text << ": " << error;
    return rule.value_or(FaultRule{});
}

TEST(FaultRuleTest, KindsValuesAndModifiers) {
    struct Case {
        const char* text;
        FaultKind kind;
        std::uint32_t value;
    };
    // Kinds that take no value must parse to 0. The number may be hexadecimal, so 0x0B gives 11,
    // and REFUSE shows that the case of the letters does not matter.
    for (const Case c :
         {Case{"delay=80", FaultKind::Delay, 80}, Case{"drop", FaultKind::Drop, 0},
          Case{"close", FaultKind::Close, 0}, Case{"reset", FaultKind::Reset, 0},
          Case{"exception=6", FaultKind::Exception, 6},
          Case{"exception=0x0B", FaultKind::Exception, 11},
          Case{"duplicate", FaultKind::Duplicate, 0}, Case{"truncate=5", FaultKind::Truncate, 5},
          Case{"truncate-close=0", FaultKind::TruncateClose, 0},
          Case{"trickle=20", FaultKind::Trickle, 20}, Case{"hang", FaultKind::Hang, 0},
          Case{"REFUSE", FaultKind::Refuse, 0}}) {
        const FaultRule rule = Parse(c.text);
        EXPECT_EQ(rule.kind, c.kind) << c.text;
        EXPECT_EQ(rule.value, c.value) << c.text;
        // The rule keeps its text as it was written, so REFUSE stays in capitals.
        EXPECT_EQ(rule.text, c.text);
        // Without modifiers a rule applies to every request: no limit on the count, every 1, after
        // 0, probability 1 and no area.
        EXPECT_FALSE(rule.count) << c.text;
        EXPECT_EQ(rule.every, 1u);
        EXPECT_EQ(rule.after, 0u);
        EXPECT_EQ(rule.probability, 1.0);
        EXPECT_FALSE(rule.area);
    }
    // Only the first entry spells out the pair type; the others take it from there. One value has
    // a capital letter, because the names of values ignore case too.
    for (const auto& [text, garbage] : {std::pair{"garbage=tid", GarbageKind::Tid},
                                        {"garbage=protocol", GarbageKind::Protocol},
                                        {"garbage=unit", GarbageKind::Unit},
                                        {"garbage=Function", GarbageKind::Function},
                                        {"garbage=count", GarbageKind::Count},
                                        {"garbage=random", GarbageKind::Random}}) {
        EXPECT_EQ(Parse(text).garbage, garbage) << text;
    }

    const FaultRule full =
        Parse("garbage=tid,count=3,every=2,after=1,probability=0.25,area=ir,from=100,to=123");
    EXPECT_EQ(full.count, 3u);
    EXPECT_EQ(full.every, 2u);
    EXPECT_EQ(full.after, 1u);
    EXPECT_DOUBLE_EQ(full.probability, 0.25);
    EXPECT_EQ(full.area, RegisterArea::InputRegisters);
    EXPECT_EQ(full.from, 100);
    EXPECT_EQ(full.to, 123);
    // A range given at one end only stays open at the other.
    EXPECT_EQ(Parse("drop,from=200").to, 65535);
    EXPECT_EQ(Parse("drop,to=5").from, 0);
}

TEST(FaultRuleTest, BadRulesSayWhatIsWrong) {
    struct Case {
        const char* text;
        const char* error;  // a part of the reason
    };
    // Numbers are tried just past their limits, such as 600001 ms, and in the gap between
    // exceptions 8 and 10. Trailing characters spoil a number, as in 8o, and a comma at the end
    // counts as a modifier with an empty name.
    for (const Case c : {
             Case{"", "unknown fault ''"},
             Case{"slow", "unknown fault 'slow'; faults: delay=MS"},
             Case{"delay", "'delay' needs a value"},
             Case{"garbage", "garbage=tid|protocol|unit|function|count|random|crc"},
             Case{"drop=1", "'drop' takes no value"},
             Case{"delay=-1", "0-600000 ms"},
             Case{"delay=600001", "0-600000 ms"},
             Case{"delay=8o", "0-600000 ms"},
             Case{"trickle=0", "1-600000 ms"},
             Case{"exception=0", "1-8, 10 or 11"},
             Case{"exception=9", "1-8, 10 or 11"},
             Case{"exception=12", "1-8, 10 or 11"},
             Case{"truncate=260", "0-259 bytes"},
             Case{"garbage=checksum", "tid, protocol, unit, function, count, random or crc"},
             Case{"split", "'split' needs a value"},
             Case{"echo=1", "'echo' takes no value"},
             Case{"drop,unit=256", "unit=256: expected a unit from 0 to 255"},
             Case{"drop,count=0", "count=0: expected a whole number from 1"},
             Case{"drop,every=0", "every=0: expected a whole number from 1"},
             Case{"drop,after=x", "after=x: expected a whole number from 0"},
             Case{"drop,probability=1.5", "probability=1.5: expected a number from 0 to 1"},
             Case{"drop,probability=.", "expected a number from 0 to 1"},
             Case{"drop,area=XX", "area=XX: expected HR, IR, CO or DI"},
             Case{"drop,from=65536", "from=65536: expected an address from 0 to 65535"},
             Case{"drop,from=200,to=100", "from=200 lies above to=100"},
             Case{"drop,count", "modifier 'count' needs a value"},
             Case{"drop,", "modifier '' needs a value"},
             Case{"drop,colour=red", "unknown modifier 'colour'; modifiers: count=N"},
             Case{"hang,count=1", "'hang' acts on the whole simulator at once"},
             Case{"refuse,after=2", "'refuse' acts on the whole simulator at once"},
         }) {
        // A fresh string for each case, so that the reason for an earlier rule cannot satisfy the
        // check of a later one.
        std::string error;
        EXPECT_FALSE(ParseFaultRule(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
    }
}

// A holding-register read of `first`..`last`.
std::optional<RequestTarget> Hr(std::uint16_t first, std::uint16_t last) {
    // Both ends belong to the range, so Hr(99, 99) is a single register.
    return RequestTarget{RegisterArea::HoldingRegisters, first, last};
}

// Which of `requests` requests the engine hits, as a string of '.' and 'x'.
std::string Hits(FaultEngine& engine, int requests,
                 const std::optional<RequestTarget>& target = Hr(100, 101)) {
    std::string hits;
    for (int i = 0; i < requests; ++i) {
        // Next both decides and advances the counts of the rules, so it must be called exactly
        // once per request.
        hits += engine.Next(target) ? 'x' : '.';
    }
    return hits;
}

TEST(FaultEngineTest, CountEveryAndAfterPickTheRequests) {
    struct Case {
        const char* rule;
        const char* hits;
    };
    // The first `after` requests are passed over, then every `every`-th of the rest is hit. With
    // after=2 and every=3 the hits fall on requests 5 and 8, since counting starts at request 3.
    for (const Case c : {Case{"drop", "xxxxxxxxx"}, Case{"drop,count=2", "xx......."},
                         Case{"drop,every=3", "..x..x..x"}, Case{"drop,after=2", "..xxxxxxx"},
                         Case{"drop,after=2,every=3,count=2", "....x..x."},
                         Case{"drop,after=1,count=1", ".x......."}}) {
        FaultEngine engine(1);
        engine.Add(Parse(c.rule));
        EXPECT_EQ(Hits(engine, 9), c.hits) << c.rule;
    }
    FaultEngine engine(1);
    engine.Add(Parse("drop,count=1"));
    engine.Next(Hr(0, 0));
    EXPECT_EQ(engine.Active(), 0u) << "a fault that has had its count ends";
}

TEST(FaultEngineTest, AreaAndRangeChooseWhichRequestsCount) {
    FaultEngine engine(1);
    engine.Add(Parse("drop,area=HR,from=100,to=123,every=2"));
    const RequestTarget identity{RegisterArea::InputRegisters, 0, 81};
    std::string hits;
    // Overlap is enough for a match: 98..100 and 123..124 each touch the range at one end. The
    // matching targets are the first, fourth, sixth and eighth, and every=2 hits the second and
    // fourth of these.
    for (const auto& target :
         {Hr(100, 101), std::optional(identity), Hr(99, 99), Hr(98, 100), Hr(124, 130),
          Hr(123, 124), std::optional<RequestTarget>{}, Hr(110, 110)}) {
        hits += engine.Next(target) ? 'x' : '.';
    }
    // Only the reads touching HR 100..123 count, and every second of them is hit; a request
    // answered before its range is known matches no ranged fault.
    EXPECT_EQ(hits, "...x...x");

    FaultEngine unranged(1);
    unranged.Add(Parse("exception=4"));
    // A rule without area or range also hits a request whose target is unknown.
    EXPECT_TRUE(unranged.Next(std::nullopt));
}

// The delay is due on requests 2, 4 and 6 and the drop on 3 and 6. On request 6 both are due and
// the delay wins because it was added first. The drop also counts requests the delay took; if it
// did not, its hit would move from request 3 to request 5.
TEST(FaultEngineTest, TheFirstFaultThatHitsAppliesAndEveryMatchingOneCounts) {
    FaultEngine engine(1);
    engine.Add(Parse("delay=10,every=2"));
    engine.Add(Parse("drop,every=3"));
    std::string kinds;
    for (int i = 0; i < 6; ++i) {
        const auto fault = engine.Next(Hr(100, 101));
        kinds += !fault ? '.' : fault->kind == FaultKind::Delay ? 'd' : 'x';
    }
    EXPECT_EQ(kinds, ".dxd.d");
}

TEST(FaultEngineTest, ProbabilityFollowsTheSeed) {
    // Each run builds a new engine, so the random sequence starts again from the seed.
    const auto run = [](std::uint64_t seed) {
        FaultEngine engine(seed);
        engine.Add(Parse("drop,probability=0.3"));
        return Hits(engine, 1000);
    };
    const std::string first = run(7);
    EXPECT_EQ(first, run(7));
    EXPECT_NE(first, run(8));
    const auto hits = std::count(first.begin(), first.end(), 'x');
    // About 300 hits are expected from 1000 requests at 0.3. The standard deviation is about 14.5,
    // so the bounds of 80 either side leave more than five of them.
    EXPECT_GT(hits, 220);
    EXPECT_LT(hits, 380);
    FaultEngine never(1);
    never.Add(Parse("drop,probability=0"));
    EXPECT_EQ(Hits(never, 50), std::string(50, '.'));
}

TEST(FaultEngineTest, HangAndRefuseLastUntilClear) {
    FaultEngine engine(1);
    engine.Add(Parse("hang"));
    engine.Add(Parse("refuse"));
    engine.Add(Parse("drop"));
    EXPECT_TRUE(engine.Hanging());
    EXPECT_TRUE(engine.Refusing());
    // Only the drop is counted as active; the other two are states of the whole simulator, asked
    // for separately.
    EXPECT_EQ(engine.Active(), 1u) << "hang and refuse hit no request";
    engine.Clear();
    EXPECT_FALSE(engine.Hanging());
    EXPECT_FALSE(engine.Refusing());
    // The drop would hit any request, so an empty result shows that Clear removed the request
    // rules as well.
    EXPECT_FALSE(engine.Next(Hr(100, 101)));
}

}  // namespace
}  // namespace zal::sim
