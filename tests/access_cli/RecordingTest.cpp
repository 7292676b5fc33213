// A poll's records built in the test process: the CSV's fields, timestamps and rows; the
// decimation that keeps a plot's extremes in bounded memory; and the HTML report drawn from known
// calls (a stall every ten seconds, failures at known times, text values, hostile names).

#include <algorithm>
#include <chrono>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "access_cli/Csv.h"
#include "access_cli/Decimation.h"
#include "access_cli/PollReport.h"

namespace zal::cli::test {
namespace {

using namespace std::chrono_literals;
using Column = ColumnSeries::Column;
using access::items::ParseItem;

// --- CSV ---------------------------------------------------------------------------------------

struct FieldCase {
    // The text as a caller hands it over, before any quoting.
    std::string field;
    // The exact characters expected in the record, including the enclosing quotes where there are
    // any.
    std::string written;
};

class CsvFieldTest : public testing::TestWithParam<FieldCase> {};

// The record already holds "x,", which shows that AppendCsvField appends without clearing and
// leaves the separator to its caller.
TEST_P(CsvFieldTest, IsQuotedOnlyWhereRfc4180NeedsIt) {
    std::string record = "x,";
    AppendCsvField(record, GetParam().field);
    EXPECT_EQ(record, "x," + GetParam().written);
}

// A comma, a quote, a line feed or a carriage return forces quoting; spaces, a tab and an escape
// character do not. Inner quotes are doubled, so a field that is a single quote is written as
// four: two enclosing it and two for itself.
INSTANTIATE_TEST_SUITE_P(
    Fields, CsvFieldTest,
    testing::Values(FieldCase{"-2.25", "-2.25"}, FieldCase{"", ""},
                    FieldCase{" spaced ", " spaced "}, FieldCase{"Offset[2,1]", "\"Offset[2,1]\""},
                    FieldCase{"say \"hi\"", "\"say \"\"hi\"\"\""}, FieldCase{"\"", "\"\"\"\""},
                    FieldCase{"two\nlines", "\"two\nlines\""}, FieldCase{"cr\r", "\"cr\r\""},
                    FieldCase{"\x1b[31mred\t", "\x1b[31mred\t"}));

struct TimeCase {
    std::int64_t microseconds;  // since 1970 in UTC
    std::string text;
};

class UtcTimestampTest : public testing::TestWithParam<TimeCase> {};

// The cast is needed because system_clock's own tick differs between standard libraries and need
// not be a microsecond.
TEST_P(UtcTimestampTest, IsIso8601InUtcToTheMicrosecond) {
    const std::chrono::system_clock::time_point time(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::microseconds(GetParam().microseconds)));
    EXPECT_EQ(UtcTimestamp(time), GetParam().text);
}

// The edges: the epoch, a leap day, and a fraction of .999999 that must not round up into the next
// second. The -1 case needs rounding down: it is second -1 plus 999999 microseconds, whereas
// truncation toward zero would give second 0 with a negative fraction.
INSTANTIATE_TEST_SUITE_P(Times, UtcTimestampTest,
                         testing::Values(TimeCase{0, "1970-01-01T00:00:00.000000Z"},
                                         TimeCase{1798227005123456, "2026-12-25T19:30:05.123456Z"},
                                         TimeCase{1709251199999999, "2024-02-29T23:59:59.999999Z"},
                                         TimeCase{946684800000000, "2000-01-01T00:00:00.000000Z"},
                                         TimeCase{-1, "1969-12-31T23:59:59.999999Z"}));

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. On a parse error
// the test is marked failed and goes on with an empty Item instead of reading an empty optional.
Item Parsed(const char* text) {
    std::string error;
    std::optional<Item> item = ParseItem(text, error);
    EXPECT_TRUE(item) << error;
    return item.value_or(Item{});
}

// Builds the array value that a range call gives: text elements, with `first` as the index of the
// first one. Range(2, {L"20"}) holds one element, at index 2.
Variant Range(std::int32_t first, const std::vector<std::wstring>& texts) {
    std::vector<Variant> elements;
    for (const std::wstring& text : texts) {
        elements.push_back(Variant::FromText(text));
    }
    return Variant::FromArray(first, std::move(elements));
}

// Drives PollCsv through its sequence of BeginRow, AddCall per item and EndRow, with calls that
// give too little, fail or never come. Each row must still have 13 fields: 2 + 3 + 5 + 3.
TEST(PollCsvTest, NamesEveryColumnAndFillsEachRowWhateverTheCallsGave) {
    PollCsv csv({Parsed("Seconds"), Parsed("Pieces[2..4]"), Parsed("Offset[2,1]")});
    // The header is pending as soon as the object is built. Where a name needs quoting, the suffix
    // goes inside the quotes with it.
    EXPECT_EQ(csv.Pending(),
              "time,cycle,Seconds,Seconds call_us,Seconds error,Pieces[2],Pieces[3],Pieces[4],"
              "Pieces[2..4] call_us,Pieces[2..4] error,\"Offset[2,1]\",\"Offset[2,1] call_us\","
              "\"Offset[2,1] error\"\r\n");
    // The caller empties the buffer after taking its text; from here on it holds rows alone.
    csv.Pending().clear();

    const auto at = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::microseconds(1798227005123456)));
    const Text noValue;
    // Every call succeeds; the range call gives one element fewer than its bounds.
    csv.BeginRow(at, 1);
    // Seconds is a single value, so its cell comes from the text L"7", and the elements passed
    // beside it must not show up. 1234 ns is written as 1.234 microseconds.
    csv.AddCall(0, 0, 1234ns, L"7", Range(2, {L"2,0", L"x"}));
    // Here it is the other way round: a range takes its cells from the array and ignores the text
    // "stale". Two elements for the three columns 2 to 4 leave the last cell empty, and 9 ns keeps
    // its leading zeros as 0.009.
    csv.AddCall(1, 0, 9ns, L"stale", Range(2, {L"20", L"say \"30\""}));
    csv.AddCall(2, 0, 1000000ns, L"21", Range(2, {L"20"}));
    csv.EndRow();
    // A failure, and an item the cycle did not reach.
    csv.BeginRow(at + 1ms, 2);
    csv.AddCall(0, 0, 2ns, L"8", Range(1, {}));
    // With a nonzero code the elements are dropped although they were passed in: the three cells
    // stay empty, and the call time and the error's name are written.
    csv.AddCall(1, 10, 50000123ns, noValue, Range(2, {L"20", L"30", L"40"}));
    // Item 2 had no AddCall in this row, so EndRow has to fill in its three empty cells.
    csv.EndRow();
    // A cycle stopped before its first call.
    csv.BeginRow(at + 2ms, 3);
    // No call at all: time and cycle are followed by eleven empty cells.
    csv.EndRow();
    EXPECT_EQ(
        csv.Pending(),
        "2026-12-25T19:30:05.123456Z,1,7,1.234,,20,\"say \"\"30\"\"\",,0.009,,21,1000.000,\r\n"
        "2026-12-25T19:30:05.124456Z,2,8,0.002,,,,,50000.123,TargetUnavailable,,,\r\n"
        "2026-12-25T19:30:05.125456Z,3,,,,,,,,,,,\r\n");
}

// --- Decimation --------------------------------------------------------------------------------

Column Lowest(const std::vector<Column>& columns) {
    // Columns without samples are skipped, because their min is not a measured value. If all are
    // empty the result has count 0; among equal minima the earliest column wins.
    Column found;
    for (const Column& c : columns) {
        if (c.count > 0 && (found.count == 0 || c.min < found.min)) {
            found = c;
        }
    }
    return found;
}

// Feeds far more samples than there are buckets and checks that memory stays bounded while one
// outlier among a million survives with its exact value.
TEST(ColumnSeriesTest, KeepsEveryExtremeInBoundedBuckets) {
    // A million samples 1 ms apart (over 16 minutes): a ripple, one spike and one dip.
    ColumnSeries series;
    constexpr std::int64_t kSamples = 1'000'000;
    constexpr std::int64_t kSpike = 123'457;
    constexpr std::int64_t kDip = 654'321;
    for (std::int64_t i = 0; i < kSamples; ++i) {
        // The ripple runs through 10 to 16 with a period of 7 samples, so both outliers lie
        // clearly outside it.
        const double value = i == kSpike ? 1000.0
                             : i == kDip ? -50.0
                                         : 10.0 + static_cast<double>(i % 7);
        // Times are in nanoseconds, so a step of 1,000,000 is one millisecond.
        series.Add(i * 1'000'000, value);
    }
    const std::int64_t span = kSamples * 1'000'000;
    EXPECT_EQ(series.Count(), static_cast<std::uint64_t>(kSamples));
    EXPECT_EQ(series.Min(), -50.0);
    EXPECT_EQ(series.Max(), 1000.0);
    // At most 2048 buckets cover the span.
    EXPECT_GE(series.BucketWidth() * 2048, span);
    // The lower limit on resolution: more than 1024 buckets are needed to cover the span. For
    // 10^12 ns the width must thus be at least 488,281,250 ns and below 976,562,500 ns.
    EXPECT_LT(series.BucketWidth() * 1024, span);

    const std::vector<Column> columns = series.Columns(470, span);
    ASSERT_EQ(columns.size(), 470u);
    std::uint64_t counted = 0;
    // The sum proves that no sample is lost or counted twice when buckets are shared out to
    // columns. None may be empty, as there are over two buckets per column.
    for (const Column& c : columns) {
        counted += c.count;
        EXPECT_GT(c.count, 0u);
    }
    EXPECT_EQ(counted, static_cast<std::uint64_t>(kSamples));
    // The spike and the dip are drawn in (or beside) their own columns, exactly.
    const auto columnOf = [&](std::int64_t i) {
        // The column a sample would fall into without any buckets: 123,457 * 470 / 1,000,000 gives
        // 58 for the spike.
        return static_cast<std::size_t>(i * 470 / kSamples);
    };
    const auto highest =
        std::max_element(columns.begin(), columns.end(),
                         [](const Column& a, const Column& b) { return a.max < b.max; });
    EXPECT_EQ(highest->max, 1000.0);
    // A neighbouring column is accepted because a bucket can straddle the border of two columns
    // and goes to one of them whole.
    EXPECT_LE(std::abs(static_cast<long>(highest - columns.begin()) -
                       static_cast<long>(columnOf(kSpike))),
              1);
    EXPECT_EQ(Lowest(columns).min, -50.0);
    // Elsewhere the ripple's own extremes.
    EXPECT_EQ(columns[10].min, 10.0);
    EXPECT_EQ(columns[10].max, 16.0);
}

TEST(ColumnSeriesTest, FewSamplesKeepAColumnEach) {
    ColumnSeries series;
    for (int i = 0; i < 10; ++i) {
        series.Add(i * 1'000'000, i * 1.5);
    }
    // Ten samples 1 ms apart over 10 ms in 100 columns: 90 columns stay empty with count 0, and
    // each sample must keep one to itself.
    const std::vector<Column> columns = series.Columns(100, 10'000'000);
    std::vector<double> drawn;
    for (const Column& c : columns) {
        if (c.count > 0) {
            EXPECT_EQ(c.count, 1u);
            drawn.push_back(c.first);
        }
    }
    EXPECT_EQ(drawn, (std::vector<double>{0, 1.5, 3, 4.5, 6, 7.5, 9, 10.5, 12, 13.5}));
    EXPECT_EQ(Lowest(series.Columns(4, -5)).min, 0.0) << "a span below 1 counts as 1";
}

struct OrderCase {
    // Added in this order, so the position in the list stands for the time.
    std::vector<double> values;
    double first, last, min, max;
    // True when the lowest value came before the highest; it decides which of the two extremes a
    // line visits first.
    bool minFirst;
};

// GoogleTest finds this by argument-dependent lookup and prints the values in a failure; without
// it the parameter would appear as raw bytes.
void PrintTo(const OrderCase& c, std::ostream* os) {
    for (const double v : c.values) {
        *os << v << ' ';
    }
}

class ColumnOrderTest : public testing::TestWithParam<OrderCase> {};

// The four points a column is drawn by, in their order: within a bucket, and across the merges of
// a widening (the samples 1024 ns apart in buckets of 1024 ns at first, then one column of 8
// buckets merged three times).
TEST_P(ColumnOrderTest, KeepsFirstLastAndWhetherTheLowestCameFirst) {
    const OrderCase& c = GetParam();
    // Spacing 0 puts all values at the same time and so into one bucket, which tests the order
    // kept while adding. Spacing 1024 gives each value its own bucket, which tests the order kept
    // while merging.
    for (const std::int64_t spacing : {0, 1024}) {
        // Eight buckets of 1024 ns cover 8192 ns at first, enough for the longest case of eight
        // values.
        ColumnSeries series(8, 1024);
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            series.Add(static_cast<std::int64_t>(i) * spacing, c.values[i]);
        }
        // Far later, so that everything before falls into the first column of two.
        series.Add(1'000'000, 0.0);
        // The span is one more than the last time, so that sample lies inside it. Each column is
        // about 500,000 ns wide, which leaves the late 0.0 in the second column and just the
        // case's own values in the first.
        const Column column = series.Columns(2, 1'000'001)[0];
        EXPECT_EQ(column.count, c.values.size()) << spacing;
        EXPECT_EQ(column.first, c.first) << spacing;
        EXPECT_EQ(column.last, c.last) << spacing;
        EXPECT_EQ(column.min, c.min) << spacing;
        EXPECT_EQ(column.max, c.max) << spacing;
        EXPECT_EQ(column.minFirst, c.minFirst) << spacing;
    }
}

// The cases have the highest first, the lowest first, all values equal (which counts as lowest
// first), repeated extremes, and one value for each of the eight buckets.
INSTANTIATE_TEST_SUITE_P(Orders, ColumnOrderTest,
                         testing::Values(OrderCase{{5, 9, 1, 4}, 5, 4, 1, 9, false},
                                         OrderCase{{5, 1, 9, 4}, 5, 4, 1, 9, true},
                                         OrderCase{{3, 3, 3}, 3, 3, 3, 3, true},
                                         OrderCase{{2, 7, 7, 1, 1, 6}, 2, 6, 1, 7, false},
                                         OrderCase{{8, 6, 4, 2, 3, 5, 7, 9}, 8, 9, 2, 9, true}));

// --- Report ------------------------------------------------------------------------------------

// The SVG element of one plot of the report; empty when there is none.
std::string PlotOf(const std::string& html, const std::string& kind, const std::string& item = "") {
    // Relies on the order of the attributes in the page: class, data-plot, then data-item. Without
    // an item the first plot of that kind is returned.
    std::string opening = "<svg class=\"plot\" data-plot=\"" + kind + "\"";
    if (!item.empty()) {
        opening += " data-item=\"" + item + "\"";
    }
    const std::size_t start = html.find(opening + " ");
    if (start == std::string::npos) {
        return {};
    }
    // The 6 is the length of "</svg>", so the closing tag is included.
    return html.substr(start, html.find("</svg>", start) + 6 - start);
}

// Lives in an unnamed namespace, so it does not clash at link time with the function of the same
// name in RecordedPollTest.cpp.
std::size_t CountOf(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// The labels of the plot's y axis, and where each is.
std::vector<std::pair<std::string, double>> YTicks(const std::string& svg) {
    // Labels of the y axis are recognised by their end anchor. The first group is the position,
    // the second the label's text.
    static const std::regex tick(
        "<text class=\"tick\" x=\"[0-9.]+\" y=\"([0-9.]+)\" text-anchor=\"end\">([^<]*)</text>");
    std::vector<std::pair<std::string, double>> ticks;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tick); it != std::sregex_iterator();
         ++it) {
        // A label's baseline is taken to lie 4 units below its grid line, so subtracting 4 gives
        // the line's own y, comparable with the points of LineYs.
        ticks.emplace_back((*it)[2].str(), std::stod((*it)[1].str()) - 4);
    }
    return ticks;
}

// The y of every point the plot's lines pass through.
std::vector<double> LineYs(const std::string& svg) {
    // Two passes: the outer pattern finds each points list, the inner one picks the second number
    // of each x,y pair. In SVG y grows downward, so a larger value has a smaller y.
    static const std::regex points("points=\"([^\"]*)\"");
    static const std::regex point("[0-9.]+,([0-9.]+)");
    std::vector<double> ys;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), points);
         it != std::sregex_iterator(); ++it) {
        // Needs a name of its own: the inner iterator refers into this string, and a temporary
        // would be gone before the loop body runs.
        const std::string list = (*it)[1].str();
        for (auto p = std::sregex_iterator(list.begin(), list.end(), point);
             p != std::sregex_iterator(); ++p) {
            ys.push_back(std::stod((*p)[1].str()));
        }
    }
    return ys;
}

struct ReportRun {
    // Declared first on purpose: members are initialised in the order of declaration, and both
    // perItem and report are built from items.
    std::vector<Item> items;
    std::vector<Tally> perItem;
    Tally total;
    PollReport report;

    // `polled` is moved into items, so the later initialisers must read items and not the
    // parameter. The start is 2026-12-25T19:30:05.123456Z, which the page tests look for.
    explicit ReportRun(std::vector<Item> polled, std::string resource = "{REPORT-TEST}")
        : items(std::move(polled)),
          perItem(items.size()),
          report({.resource = std::move(resource),
                  .start = std::chrono::system_clock::time_point(
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(
                          std::chrono::microseconds(1798227005123456))),
                  .intervalMs = 1},
                 items) {}

    // Feeds the same call to the report and to both tallies, so that the plots and the summary
    // figures in the page describe the same calls.
    void Call(std::size_t i, std::chrono::nanoseconds at, std::chrono::nanoseconds time,
              ErrorCode code, const Text& value, const Variant& range = {}) {
        report.AddCall(i, at, time, code, value, range);
        perItem[i].Add(time, code);
        total.Add(time, code);
    }
    // The cycle count and the elapsed time are taken as given, not derived from the recorded
    // calls, so a test must pass figures that match its calls. The tallies are passed by pointer
    // and stay owned by this struct.
    std::string Html(std::int64_t cycles, std::chrono::nanoseconds elapsed) const {
        return report.Html({.cycles = cycles,
                            .interrupted = false,
                            .elapsed = elapsed,
                            .total = &total,
                            .perItem = &perItem});
    }
};

// A resource name full of markup goes in, and the page must show it as text. The title gives the
// start to the second, the body to the microsecond.
TEST(PollReportTest, IsOnePageThatNeedsNothingFromOutsideWithEveryNameEscaped) {
    ReportRun run({Parsed("Seconds")}, "<script>alert(\"x\")</script>&{ID}");
    run.Call(0, 0ms, 5us, 0, L"1");
    const std::string html = run.Html(1, 1ms);
    EXPECT_TRUE(html.starts_with("<!DOCTYPE html>\n")) << html.substr(0, 100);
    EXPECT_NE(
        html.find("<title>Poll of &lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&amp;{ID}, "
                  "2026-12-25 19:30:05 UTC</title>"),
        std::string::npos);
    EXPECT_NE(html.find("Started 2026-12-25T19:30:05.123456Z"), std::string::npos);
    // Anything here could load or link to something outside the page. "<script" also proves that
    // the resource's name was escaped wherever it appears, and "//" rules out addresses without a
    // scheme.
    for (const char* outside : {"<script", "http:", "https:", "//", "url(", "@import", "<link",
                                "src=", "href=", "<img", "<iframe", "<object"}) {
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;
    }
    EXPECT_TRUE(html.ends_with("</html>\n"));
}

TEST(PollReportTest, DrawsEachItemsOwnValuesInCommandLineOrder) {
    // The tool reuses one range variable for every item: a value item after a range must not be
    // drawn from it.
    ReportRun run({Parsed("Pieces[1..3]"), Parsed("Seconds"), Parsed("Flag"), Parsed("Label")});
    // The values around 100 are far from the 5 of Seconds, so an axis drawn from the wrong source
    // would be noticed.
    const Variant pieces = Range(1, {L"100", L"104", L"108"});
    for (int cycle = 0; cycle < 50; ++cycle) {
        const auto at = cycle * 1ms;
        run.Call(0, at, 4us, 0, L"", pieces);
        run.Call(1, at + 5us, 3us, 0, L"5", pieces);
        run.Call(2, at + 9us, 3us, 0, cycle % 2 ? L"TRUE" : L"FALSE", pieces);
        run.Call(3, at + 12us, 3us, 0, L"a, \"text\"", pieces);
    }
    const std::string html = run.Html(50, 50ms);

    std::vector<std::size_t> headings;
    for (const char* name : {"Pieces[1..3]", "Seconds", "Flag", "Label"}) {
        headings.push_back(html.find("<h2>" + std::string(name) + "</h2>"));
        ASSERT_NE(headings.back(), std::string::npos) << name;
    }
    // Rising positions of the headings in the page mean that the items stand in the order they
    // were given.
    EXPECT_TRUE(std::is_sorted(headings.begin(), headings.end()));

    // Reads the axis labels of an item's value plot back as numbers; front() is used below as the
    // lowest and back() as the highest.
    const auto ticks = [&](const char* item) {
        std::vector<double> values;
        for (const auto& [text, y] : YTicks(PlotOf(html, "values", item))) {
            values.push_back(std::stod(text));
        }
        return values;
    };
    const std::vector<double> seconds = ticks("Seconds");
    ASSERT_FALSE(seconds.empty());
    // Seconds is constantly 5, so its axis should stay close around it. Had the range been used,
    // the labels would be near 100.
    EXPECT_GE(seconds.front(), 4.0);
    EXPECT_LE(seconds.back(), 6.0);
    const std::vector<double> range = ticks("Pieces[1..3]");
    ASSERT_FALSE(range.empty());
    // The axis has to enclose all elements, from 100 to 108, and not merely the first.
    EXPECT_LE(range.front(), 100.0);
    EXPECT_GE(range.back(), 108.0);
    // A line per element, with its name in the legend.
    const std::string piecesPlot = PlotOf(html, "values", "Pieces[1..3]");
    EXPECT_EQ(CountOf(piecesPlot, "<polyline"), 3u);
    EXPECT_NE(piecesPlot.find(">Pieces[3]</text>"), std::string::npos);
    // TRUE and FALSE as 1 and 0, said on the axis; text is not drawn, but said.
    EXPECT_NE(PlotOf(html, "values", "Flag").find("value (1 TRUE, 0 FALSE)"), std::string::npos);
    EXPECT_TRUE(PlotOf(html, "values", "Label").empty());
    EXPECT_NE(html.find("Label gives text values: they are not drawn"), std::string::npos);
    // Every item has its call-time plot, and there is one distribution.
    for (const char* name : {"Pieces[1..3]", "Seconds", "Flag", "Label"}) {
        EXPECT_NE(PlotOf(html, "calls", name), "") << name;
    }
    EXPECT_EQ(CountOf(html, "data-plot=\"distribution\""), 1u);
    EXPECT_EQ(html.find("decimated"), std::string::npos) << "50 cycles need no decimation";
}

TEST(PollReportTest, ShowsAStallEveryTenSecondsAndTheFailuresInASmallPage) {
    // 200,000 calls 1 ms apart, 5 µs each but 50 ms every ten seconds; three failed calls.
    ReportRun run({Parsed("Seconds")});
    constexpr int kCalls = 200'000;
    for (int i = 0; i < kCalls; ++i) {
        // Stalls fall on 5,000, 15,000, ... 195,000, twenty in all. The failures are at multiples
        // of 10,000, so no call is both.
        const bool stall = i % 10'000 == 5'000;
        const bool failed = i == 20'000 || i == 100'000 || i == 180'000;
        run.Call(0, i * 1ms,
                 stall    ? 50ms
                 : failed ? 50us
                          : 5us,
                 failed ? 10 : 0, std::to_wstring(i / 1000));
    }
    // One call per cycle, 1 ms apart, so the number of calls is also the number of cycles and the
    // run lasts 200 seconds.
    const std::string html = run.Html(kCalls, kCalls * 1ms);
    // Undecimated, the lines alone would take megabytes.
    EXPECT_LT(html.size(), 300'000u);
    const std::string calls = PlotOf(html, "calls", "Seconds");
    // The call times count all 200,000 calls, the values only the 199,997 that succeeded.
    EXPECT_NE(calls.find("decimated: 200,000 calls in 470 pixel columns"), std::string::npos);
    EXPECT_NE(PlotOf(html, "values", "Seconds").find("decimated: 199,997 values"),
              std::string::npos);

    // Each stall is a point above the 10 ms grid line, and nothing else is.
    double tenMs = 0;
    // tenMs stays 0 when no label reads "10 ms", and the ASSERT below then stops the test before
    // the comparison.
    for (const auto& [text, y] : YTicks(calls)) {
        if (text == "10 ms") {
            tenMs = y;
        }
    }
    ASSERT_GT(tenMs, 0.0) << calls.substr(0, 2000);
    const std::vector<double> ys = LineYs(calls);
    // Smaller y is higher up. A column spans about 0.43 s and the stalls are 10 s apart, so each
    // has its own column and gives one point; the 5 and 50 microsecond calls stay below the line.
    EXPECT_EQ(std::count_if(ys.begin(), ys.end(), [&](double y) { return y < tenMs; }), 20)
        << "twenty stalls";
    // The failed calls are red dots, apart from the line, and marked under the values.
    EXPECT_EQ(CountOf(calls, "<circle class=\"failed\""), 3u);
    // "v-6" is a path step of 6 units straight up, found here once for each failed call.
    EXPECT_EQ(CountOf(PlotOf(html, "values", "Seconds"), "v-6"), 3u);

    // The distribution has its median and p99, at the summary's figures.
    const std::string distribution = PlotOf(html, "distribution");
    // Twenty stalls in 200,000 calls are 0.01 percent, too few to move the 99th percentile; they
    // show in the table's 50000.0 instead.
    EXPECT_NE(distribution.find("median 5.0 µs"), std::string::npos);
    EXPECT_NE(distribution.find("p99 5.0 µs"), std::string::npos);
    // All three failures took 50 microseconds, so they share one bar.
    EXPECT_EQ(CountOf(distribution, "class=\"failed-bar\""), 1u);
    // The summary table: the same figures as the plain summary.
    EXPECT_NE(html.find("<td>Seconds</td><td>200000</td><td>199997</td><td class=\"bad\">3</td>"
                        "<td>0.00</td><td>5.0</td><td>5.0</td><td>5.0</td><td>50000.0</td>"),
              std::string::npos);
    EXPECT_NE(html.find("TargetUnavailable (10) 3"), std::string::npos);
}

// With no samples there is no minimum, median or axis range to work from. Each plot must still be
// present and say that it is empty.
TEST(PollReportTest, RunWithoutCallsStillGivesEveryPlot) {
    ReportRun run({Parsed("Seconds"), Parsed("Pieces[1..8]")});
    const std::string html = run.Html(0, 0ns);
    EXPECT_NE(PlotOf(html, "distribution").find(">no calls</text>"), std::string::npos);
    EXPECT_NE(PlotOf(html, "values", "Pieces[1..8]").find(">no value was read</text>"),
              std::string::npos);
    EXPECT_NE(PlotOf(html, "calls", "Seconds").find(">no calls</text>"), std::string::npos);
    EXPECT_NE(html.find("0 cycles of 2 items"), std::string::npos);
}

TEST(PollReportTest, LongRangeDrawsItsFirstElementsAndSaysSo) {
    ReportRun run({Parsed("Big[1..40]")});
    std::vector<std::wstring> texts;
    for (int i = 1; i <= 40; ++i) {
        texts.push_back(std::to_wstring(i));
    }
    // The value text is empty because a range is drawn from its elements. Two calls at different
    // times give each element two samples.
    run.Call(0, 0ms, 5us, 0, L"", Range(1, texts));
    run.Call(0, 1ms, 5us, 0, L"", Range(1, texts));
    const std::string plot = PlotOf(run.Html(2, 2ms), "values", "Big[1..40]");
    // Ties the number of lines drawn to the report's own limit, while the note below fixes that
    // limit at 16 for the reader.
    EXPECT_EQ(CountOf(plot, "<polyline"), PollReport::kMaxLines);
    EXPECT_NE(plot.find("the first 16 of 40 elements drawn; the CSV holds them all"),
              std::string::npos);
}

}  // namespace
}  // namespace zal::cli::test
