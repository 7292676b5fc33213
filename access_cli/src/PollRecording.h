#pragma once

// What a poll records besides its summary: the CSV of its cycles (--csv) and its report
// (--report), each opened before the first call and finished at the end, on Ctrl-C too.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "RecordFile.h"
#include "Session.h"
#include "access_cli/Csv.h"
#include "access_cli/PollReport.h"

namespace zal::cli {

class PollRecording {
public:
    using Clock = std::chrono::steady_clock;

    // The CSV's rows reach its file at least this often while the poll runs.
    static constexpr auto kFlushPeriod = std::chrono::milliseconds(500);
    // ... and whenever this much is waiting.
    static constexpr std::size_t kFlushBytes = 1 << 20;

    // Opens the files the poll's options name; on failure writes why and gives false, with the
    // exit code in `exit`.
    bool Open(const PollOptions& poll, const std::vector<Item>& items, const Text& resource,
              ToolIo& io, int& exit);
    bool CsvOnStandardOutput() const { return csv_ && csvFile_.IsStandardOutput(); }

    void Start(Clock::time_point start, std::chrono::system_clock::time_point wallStart);
    void BeginCycle(std::int64_t cycle);
    void AddCall(std::size_t index, Clock::time_point before, std::chrono::nanoseconds time,
                 ErrorCode code, const Text& value, const Variant& range);
    void EndCycle(Clock::time_point now);
    // Writes out what the CSV holds when it is due.
    void Tick(Clock::time_point now);
    // True once a record could not be written: the poll stops.
    bool Failed() const { return failed_; }

    // Writes out the rest of the CSV and the report; false when either could not be written
    // (the reason is on stderr).
    bool Finish(const PollReport::End& end);

private:
    bool Flush(Clock::time_point now);
    void Fail(const char* option, const std::string& name, const std::string& error);

    ToolIo* io_ = nullptr;
    double intervalMs_ = 1.0;
    std::vector<Item> items_;
    std::string resource_;
    std::string csvName_;
    std::string reportName_;
    std::optional<PollCsv> csv_;
    RecordFile csvFile_;
    Clock::time_point lastFlush_{};
    bool reportWanted_ = false;
    std::optional<PollReport> report_;
    RecordFile reportFile_;
    Clock::time_point start_{};
    bool failed_ = false;
};

}  // namespace zal::cli
