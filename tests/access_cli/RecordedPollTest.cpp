// zolv-access poll --csv and --report as a user runs them: the CSV read back with Python's csv
// module (an independent RFC 4180 reader) against the built-in target's known values and against
// the simulator failing known requests; written as the poll runs (a killed tool keeps whole
// rows), and both records complete after Ctrl-C.

#include <signal.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ToolProcess.h"
#include "test_support/SimulatorProcess.h"

namespace zal::cli::test {
namespace {

using nlohmann::json;
using test_support::ReadWholeFile;

// The file read by Python's csv module: {"header": [...], "rows": [[...], ...]}; a failed test
// when the reader refuses it.
json ReadCsv(const std::filesystem::path& file) {
    // The reader's standard error joins its output (2>&1), so a refusal's message ends up in the
    // failure text. The single quotes keep a path with spaces in one argument.
    const std::string command =
        std::string(ZAL_SYSTEM_PYTHON) + " '" ZAL_CSV_READER "' '" + file.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    // This path and the refusal below both add a failure and return an object without "rows",
    // which ExpectWholeRows then stops on.
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return json::object();
    }
    std::string out;
    char buffer[65536];
    // Drained to the end before pclose: closing the pipe early could end the reader by SIGPIPE,
    // which would look like a refusal.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        out.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    // pclose gives a wait status, nonzero both for a nonzero exit code and for death by a signal.
    if (status != 0) {
        ADD_FAILURE() << "the CSV reader refused " << file << ": " << out;
        return json::object();
    }
    return json::parse(out);
}

// Every row has as many fields as the header, and the file ends each record with CRLF.
void ExpectWholeRows(const json& csv, const std::string& text) {
    // Stops here when ReadCsv gave its empty object, before the missing keys are indexed; the
    // start of the raw text shows what was there instead.
    ASSERT_TRUE(csv.contains("rows")) << text.substr(0, 400);
    for (const json& row : csv["rows"]) {
        EXPECT_EQ(row.size(), csv["header"].size()) << row.dump();
    }
    EXPECT_TRUE(text.ends_with("\r\n"));
    // The first line feed must belong to the first CRLF. For "a,b\r\n" the LF is at 4 and the CRLF
    // at 3, so both sides are 4. With neither present the right side wraps to 0 and the check
    // fails.
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
}

// The column of `name`, which must be there.
std::size_t Column(const json& csv, const std::string& name) {
    const json& header = csv["header"];
    // The first of equal names wins. That matters when a range and one of its elements are polled
    // together, as both then have a column such as "Pieces[3]".
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (header[i] == name) {
            return i;
        }
    }
    ADD_FAILURE() << "no column " << name << " in " << header.dump();
    // Column 0 exists in any non-empty row, so the caller can go on indexing after the failure is
    // noted.
    return 0;
}

// "2026-12-25T19:30:05.123456Z" as microseconds since 1970; -1 for any other text.
std::int64_t Microseconds(const std::string& text) {
    // Static, so the pattern is compiled once and not for each row. It insists on six fraction
    // digits and the Z, so a shorter or local timestamp gives -1.
    static const std::regex iso(
        "([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})"
        "\\.([0-9]{6})Z");
    std::smatch m;
    if (!std::regex_match(text, m, iso)) {
        return -1;
    }
    std::tm utc{};
    // std::tm counts years from 1900 and months from 0: December 2026 is stored as 126 and 11.
    utc.tm_year = std::stoi(m[1]) - 1900;
    utc.tm_mon = std::stoi(m[2]) - 1;
    utc.tm_mday = std::stoi(m[3]);
    utc.tm_hour = std::stoi(m[4]);
    utc.tm_min = std::stoi(m[5]);
    utc.tm_sec = std::stoi(m[6]);
    // timegm reads the fields as UTC whatever the machine's time zone; mktime would shift them by
    // the local offset. The example above gives 1798227005 seconds, hence 1798227005123456.
    return static_cast<std::int64_t>(::timegm(&utc)) * 1'000'000 + std::stoll(m[7]);
}

// Same unit and epoch as Microseconds, so a timestamp from the CSV can be compared with the
// moments taken around a run.
std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The search resumes one character after a match, so overlapping matches would count too; "\r\n"
// cannot overlap itself, so for it the result is the number of record ends.
std::size_t CountOf(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// Microseconds with exactly three decimals, which is nanosecond resolution. Used with regex_match,
// so an empty cell does not pass.
const std::regex kCallTime("[0-9]+\\.[0-9]{3}");

// Polls the built-in target 25 times and checks each cell twice over where it can: against
// constants, and against a separate read of the same items. The timestamps are held between clock
// readings taken around the run.
TEST(RecordedPoll, CsvOfTheBuiltInTargetHoldsItsKnownValuesAsJsonGivesThem) {
    TempDir folder;
    const std::filesystem::path file = folder.path() / "poll.csv";
    // Seconds must stay first, because the later read skips the first item. Offset[2,1] has a
    // comma in its name, so its header cells need quoting, and Pieces[9] lies outside the array,
    // so it fails in each cycle.
    const std::vector<std::string> items = {"Seconds",     "Pieces[1..8]", "Pieces[9]",
                                            "Offset[2,1]", "Position@2",   "OS.par01"};
    std::vector<std::string> args = {"--format",   "json", "poll",  "--count",    "25",
                                     "--interval", "100",  "--csv", file.string()};
    args.insert(args.end(), items.begin(), items.end());
    const std::int64_t before = Now();
    const ToolRun run = RunTool(args);
    const std::int64_t after = Now();
    ASSERT_EQ(run.exitCode, 1) << run.err;  // Pieces[9] fails
    const json summary = json::parse(run.out);

    // The raw text is kept beside the parsed form because the line ends are gone once the csv
    // module has split the records.
    const std::string text = ReadWholeFile(file);
    const json csv = ReadCsv(file);
    ExpectWholeRows(csv, text);
    // A range has a column per element but one call time and one error, since it is one call. That
    // makes 2 + 3 + 10 + 4 * 3 = 27 columns.
    EXPECT_EQ(csv["header"],
              json::parse(R"(["time","cycle","Seconds","Seconds call_us","Seconds error",
                "Pieces[1]","Pieces[2]","Pieces[3]","Pieces[4]","Pieces[5]","Pieces[6]",
                "Pieces[7]","Pieces[8]","Pieces[1..8] call_us","Pieces[1..8] error",
                "Pieces[9]","Pieces[9] call_us","Pieces[9] error",
                "Offset[2,1]","Offset[2,1] call_us","Offset[2,1] error",
                "Position@2","Position@2 call_us","Position@2 error",
                "OS.par01","OS.par01 call_us","OS.par01 error"])"));
    const json& rows = csv["rows"];
    ASSERT_EQ(rows.size(), 25u);

    // The values as a read with --format json gives them.
    std::vector<std::string> readArgs = {"--format", "json", "read"};
    // Seconds is left out because its value moves between the two runs. The results are therefore
    // Pieces[1..8] at 0, Pieces[9] at 1, then Offset, Position and OS.par01 at 2 to 4.
    readArgs.insert(readArgs.end(), items.begin() + 1, items.end());
    const json read = json::parse(RunTool(readArgs).out)["results"];
    ASSERT_EQ(read.size(), 5u);
    EXPECT_EQ(read[1]["error"], "IndexOutOfBounds");

    std::int64_t lastTime = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const json& row = rows[r];
        EXPECT_EQ(row[1], std::to_string(r + 1));
        const std::int64_t time = Microseconds(row[0]);
        // A timestamp may lie up to one second before the run began but not after it ended. The -1
        // of an unreadable text fails here as well.
        EXPECT_GE(time, before - 1'000'000) << row[0];
        EXPECT_LE(time, after) << row[0];
        // Equal times are accepted; a step back between rows is not.
        EXPECT_GE(time, lastTime) << row[0];
        lastTime = time;
        for (std::size_t piece = 1; piece <= 8; ++piece) {
            EXPECT_EQ(row[Column(csv, "Pieces[" + std::to_string(piece) + "]")],
                      std::to_string(piece));
            // Elements are numbered from 1 but the JSON array from 0, so Pieces[1] is compared
            // with value[0]. The cell is a string, so read must give strings too.
            EXPECT_EQ(row[Column(csv, "Pieces[" + std::to_string(piece) + "]")],
                      read[0]["value"][piece - 1]);
        }
        EXPECT_EQ(row[Column(csv, "Pieces[9]")], "");
        EXPECT_EQ(row[Column(csv, "Pieces[9] error")], read[1]["error"]);
        EXPECT_EQ(row[Column(csv, "Offset[2,1]")], "21");
        EXPECT_EQ(row[Column(csv, "Position@2")], "-2.25");
        EXPECT_EQ(row[Column(csv, "OS.par01")], "42");
        // Starts at 2: result 0 is the range, which has no single column of its own name, and
        // result 1 is the failed read, already checked.
        for (std::size_t i = 2; i < read.size(); ++i) {
            EXPECT_EQ(row[Column(csv, read[i]["item"])], read[i]["value"]);
        }
        // A failed call has a call time too, so Pieces[9] is left out of the empty-error check
        // alone.
        for (const std::string& item : items) {
            EXPECT_TRUE(
                std::regex_match(row[Column(csv, item + " call_us")].get<std::string>(), kCallTime))
                << row.dump();
            if (item != "Pieces[9]") {
                EXPECT_EQ(row[Column(csv, item + " error")], "") << item;
            }
        }
    }
    // Seconds counts the seconds: over the rows it grows as their timestamps do, within one.
    const std::size_t seconds = Column(csv, "Seconds");
    // From row 1 to row 25 lie 24 intervals of 100 ms, so elapsed is near 2.4, and Seconds may
    // then have grown by about 1.4 to 3.4.
    const double elapsed =
        static_cast<double>(Microseconds(rows.back()[0]) - Microseconds(rows.front()[0])) / 1e6;
    const double counted = std::stod(rows.back()[seconds].get<std::string>()) -
                           std::stod(rows.front()[seconds].get<std::string>());
    EXPECT_GE(counted, elapsed - 1.0) << elapsed;
    EXPECT_LE(counted, elapsed + 1.0) << elapsed;
    // 25 cycles 100 ms apart by the steady clock: well over two seconds by the system clock too.
    EXPECT_GE(elapsed, 2.0);
    // The summary's counts are the CSV's.
    EXPECT_EQ(summary["cycles"], 25);
    // Items keep their command-line order, so index 2 is Pieces[9]: one failure in each of the 25
    // cycles.
    EXPECT_EQ(summary["items"][2]["failed"]["IndexOutOfBounds"], 25);
}

// Predicts from the request numbers alone which cell of which cycle must be empty, then checks the
// CSV and the summary against that prediction.
TEST(RecordedPoll, CsvLeavesEmptyTheCellsOfTheCallsTheSimulatorRefused) {
    // Every third request that touches Pieces (HR 102..109) answered with exception 2: the range
    // read is the cycle's first such request, the element read its second (--no-merge: each item
    // with its own request).
    zal::test_support::SimulatorProcess sim(
        {"--fault", "exception=2,area=HR,from=102,to=109,every=3"});
    ASSERT_TRUE(sim.Start()) << sim.Error();
    TempDir folder;
    const std::filesystem::path file = folder.path() / "faults.csv";
    const ToolRun run =
        RunTool({"--modbus", "127.0.0.1:" + std::to_string(sim.Port()), "--identity", "IR 0",
                 "--format", "json", "poll", "--no-merge", "--count", "30", "--interval", "0.001",
                 "--csv", file.string(), "Seconds", "Pieces[1..8]", "Pieces[3]"});
    ASSERT_EQ(run.exitCode, 1) << run.err;
    const json summary = json::parse(run.out);
    const std::string text = ReadWholeFile(file);
    const json csv = ReadCsv(file);
    ExpectWholeRows(csv, text);
    const json& rows = csv["rows"];
    // A cycle with a refused call still writes its row.
    ASSERT_EQ(rows.size(), 30u);

    int failedRange = 0;
    int failedElement = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const json& row = rows[r];
        // Two requests per cycle touch the faulty registers, counted from 1. Row 0 sends requests
        // 1 and 2 and loses none; row 1 sends 3 and 4 and loses the range; row 2 sends 5 and 6 and
        // loses the element; then the pattern repeats.
        const std::size_t rangeRequest = 2 * r + 1;
        const std::size_t elementRequest = 2 * r + 2;
        EXPECT_NE(row[Column(csv, "Seconds")], "");
        EXPECT_EQ(row[Column(csv, "Seconds error")], "");
        const bool rangeFailed = rangeRequest % 3 == 0;
        failedRange += rangeFailed;
        // One refused request empties all eight element cells, while the error is named once, in
        // the range's own error column.
        for (int piece = 1; piece <= 8; ++piece) {
            EXPECT_EQ(row[Column(csv, "Pieces[" + std::to_string(piece) + "]")],
                      rangeFailed ? "" : std::to_string(piece))
                << "cycle " << r + 1;
        }
        EXPECT_EQ(row[Column(csv, "Pieces[1..8] error")], rangeFailed ? "TargetRefused" : "")
            << "cycle " << r + 1;
        const bool elementFailed = elementRequest % 3 == 0;
        failedElement += elementFailed;
        // The element's column comes after the range's of the same name.
        const std::size_t element = Column(csv, "Pieces[3] call_us") - 1;
        // Searching for "Pieces[3]" would find the range's third element at column 7. The call_us
        // name is unique at 16, so the value is at 15 and the error at 17.
        EXPECT_EQ(row[element], elementFailed ? "" : "3") << "cycle " << r + 1;
        EXPECT_EQ(row[element + 2], elementFailed ? "TargetRefused" : "") << "cycle " << r + 1;
        for (const char* item : {"Seconds", "Pieces[1..8]", "Pieces[3]"}) {
            EXPECT_TRUE(std::regex_match(
                row[Column(csv, std::string(item) + " call_us")].get<std::string>(), kCallTime));
        }
    }
    // 30 cycles send 60 such requests, of which 20 are refused: the range's in rows 1, 4, ... 28,
    // the element's in rows 2, 5, ... 29.
    EXPECT_EQ(failedRange, 10);
    EXPECT_EQ(failedElement, 10);
    EXPECT_EQ(summary["items"][1]["failed"]["TargetRefused"], failedRange);
    EXPECT_EQ(summary["items"][2]["failed"]["TargetRefused"], failedElement);
    // An item without failures has an empty object here, not null.
    EXPECT_EQ(summary["items"][0]["failed"], json::object());
}

TEST(RecordedPoll, CsvReachesStandardOutputWhileThePollWaitsAndAKillLeavesWholeRows) {
    // A cycle an hour: only the flush while the poll waits can bring the first row out.
    TempDir folder;
    const std::filesystem::path report = folder.path() / "report.html";
    std::string placeholder;
    ToolRunOptions options;
    options.onOutput = [&](pid_t pid, const std::string& out) {
        // Two CRLFs mean the header and the first row are out. The placeholder text also serves as
        // the flag that the kill has been sent.
        if (placeholder.empty() && CountOf(out, "\r\n") >= 2) {
            // Read before the kill, while the tool is still waiting, so this is what a user would
            // see who opened the report during the poll.
            placeholder = ReadWholeFile(report);
            ::kill(pid, SIGKILL);
        }
    };
    const ToolRun run = RunTool({"poll", "--interval", "3600000", "--csv", "-", "--report",
                                 report.string(), "Seconds", "Pieces[1..8]"},
                                options);
    ASSERT_FALSE(run.timedOut) << "no row came while the poll waited: " << run.out;
    EXPECT_EQ(run.signal, SIGKILL);
    const std::filesystem::path file = folder.path() / "out.csv";
    // ReadCsv takes a path, so the captured output is first put into a file.
    folder.Write("out.csv", run.out);
    const json csv = ReadCsv(file);
    ExpectWholeRows(csv, run.out);
    // time and cycle, three columns for Seconds, and eight elements with a call time and an error
    // for the range.
    EXPECT_EQ(csv["header"].size(), 2u + 3 + 10);
    ASSERT_EQ(csv["rows"].size(), 1u);
    EXPECT_EQ(csv["rows"][0][1], "1");
    // No summary on standard output; the report, not yet written, says so.
    EXPECT_EQ(run.out.find("---"), std::string::npos);
    EXPECT_NE(placeholder.find("is running, or ended before it could write its report"),
              std::string::npos)
        << placeholder;
}

TEST(RecordedPoll, CtrlCEndsBothRecordsWithEveryCycle) {
    TempDir folder;
    const std::filesystem::path report = folder.path() / "report.html";
    ToolRunOptions options;
    bool sent = false;
    options.onOutput = [&](pid_t pid, const std::string& out) {
        // Four CRLFs are the header and three rows, which is why at least three cycles are
        // expected below. The flag keeps it to one signal although this function can be called
        // again as output goes on.
        if (!sent && CountOf(out, "\r\n") >= 4) {
            ::kill(pid, SIGINT);
            sent = true;
        }
    };
    const ToolRun run = RunTool({"--format", "json", "poll", "--interval", "20", "--csv", "-",
                                 "--report", report.string(), "Seconds", "Pieces[9]"},
                                options);
    ASSERT_TRUE(sent) << run.err;
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // The summary is on standard error, after the failure's line.
    const std::string lastLine = run.err.substr(run.err.rfind("\n{") + 1);
    // When nothing precedes the summary, rfind gives npos, the + 1 wraps to 0, and the whole text
    // is parsed.
    const json summary = json::parse(lastLine);
    EXPECT_EQ(summary["interrupted"], true);
    folder.Write("out.csv", run.out);
    const json csv = ReadCsv(folder.path() / "out.csv");
    ExpectWholeRows(csv, run.out);
    EXPECT_GE(summary["cycles"].get<int>(), 3);
    // The cycle the signal fell into must be counted in both records or in neither.
    EXPECT_EQ(csv["rows"].size(), summary["cycles"].get<std::size_t>());

    // The report has replaced its placeholder, with the summary's figures.
    const std::string html = ReadWholeFile(report);
    EXPECT_EQ(html.find("is running"), std::string::npos);
    EXPECT_NE(html.find(" · interrupted</p>"), std::string::npos);
    EXPECT_EQ(CountOf(html, "<svg class=\"plot\""), 5u)
        << "the distribution, and each item's values and call times";
    // Name, calls and successes must stand in adjacent cells in this order, so equal numbers
    // elsewhere in the page cannot satisfy the check.
    for (const json& item : summary["items"]) {
        char figures[160];
        std::snprintf(figures, sizeof figures, "<td>%s</td><td>%d</td><td>%d</td>",
                      item["item"].get<std::string>().c_str(), item["calls"].get<int>(),
                      item["ok"].get<int>());
        EXPECT_NE(html.find(figures), std::string::npos) << figures;
        char median[64];
        // The page shows the median with one decimal, so the JSON figure is rounded alike before
        // the search. Pieces[9] has a median although its calls fail, as failed calls are timed
        // too.
        std::snprintf(median, sizeof median, "<td>%.1f</td>",
                      item["latency_us"]["median"].get<double>());
        EXPECT_NE(html.find(median), std::string::npos) << median;
    }
}

}  // namespace
}  // namespace zal::cli::test
