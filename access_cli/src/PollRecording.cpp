/*
 * Keeps the CSV and the HTML report of a poll while it runs. Open claims the files the options
 * name, Start sets the time origin and creates the report, the cycle methods pass each call on to
 * both records, and Finish writes what is left. CSV rows gather in memory and go out by size or by
 * age, while the report is collected in memory and put in place at the end. A failed open or write
 * sets failed_, which stays set and keeps Flush from writing again.
 */
#include "PollRecording.h"

#include "access_library/symbols/SymbolsParser.h"
#include "access_library/text/TextConvert.h"

namespace zal::cli {

bool PollRecording::Open(const PollOptions& poll, const std::vector<Item>& items,
                         const Text& resource, ToolIo& io, int& exit) {
    io_ = &io;
    intervalMs_ = poll.intervalMs;
    items_ = items;
    resource_ = Utf8(resource);
    if (!poll.csv && !poll.report) {
        return true;
    }
    // A column or a line per element: a range longer than any project's is refused here, since no
    // read of it can succeed.
    for (const Item& item : items) {
        // Both bounds belong to the range, so 3 to 7 is five elements; the sum is done in 64 bits.
        const std::int64_t elements = std::int64_t{item.second} - item.first + 1;
        if (item.kind == ItemKind::ArrayRange && elements > access::kMaxProjectElements) {
            exit = UsageError(io, ItemText(item) + " has " + std::to_string(elements) +
                                      " elements; a project has at most " +
                                      std::to_string(access::kMaxProjectElements) +
                                      ", so it cannot be recorded");
            return false;
        }
    }
    const auto open = [&](const char* option, const std::string& name, RecordFile& file) {
        if (file.Open(name, io.out)) {
            return true;
        }
        Fail(option, name, file.Error());
        exit = kExitAccessFailed;
        return false;
    };
    if (poll.csv) {
        csvName_ = *poll.csv;
        if (!open("--csv", csvName_, csvFile_)) {
            return false;
        }
        // Created once its file is open, so the other methods test csv_ alone.
        csv_.emplace(items_);
    }
    if (poll.report) {
        reportName_ = *poll.report;
        if (!open("--report", reportName_, reportFile_)) {
            return false;
        }
        reportWanted_ = true;
    }
    // Asks the opened files and not their names, so it has to follow both opens.
    if (csvFile_.SameFileAs(reportFile_)) {
        exit = UsageError(io, "--report and --csv name the same file");
        return false;
    }
    return true;
}

void PollRecording::Start(Clock::time_point start,
                          std::chrono::system_clock::time_point wallStart) {
    start_ = start;
    if (csv_) {
        // Also sets lastFlush_, so the first flush period counts from the start of the poll.
        Flush(start);
    }
    if (reportWanted_) {
        report_.emplace(
            PollReport::Run{.resource = resource_, .start = wallStart, .intervalMs = intervalMs_},
            items_);
        // Where the report can be replaced, a page says so until it comes.
        if (reportFile_.IsRegular() && !reportFile_.Replace(report_->PlaceholderHtml())) {
            Fail("--report", reportName_, reportFile_.Error());
            // Finish then leaves this file alone, though report_ goes on collecting.
            reportWanted_ = false;
        }
    }
}

void PollRecording::BeginCycle(std::int64_t cycle) {
    if (csv_) {
        csv_->BeginRow(std::chrono::system_clock::now(), cycle);
    }
}

void PollRecording::AddCall(std::size_t index, Clock::time_point before,
                            std::chrono::nanoseconds time, ErrorCode code, const Text& value,
                            const Variant& range) {
    if (csv_) {
        csv_->AddCall(index, code, time, value, range);
    }
    if (report_) {
        report_->AddCall(index, before - start_, time, code, value, range);
    }
}

void PollRecording::EndCycle(Clock::time_point now) {
    if (!csv_) {
        return;
    }
    csv_->EndRow();
    if (csv_->Pending().size() >= kFlushBytes) {
        Flush(now);
    } else {
        Tick(now);
    }
}

void PollRecording::Tick(Clock::time_point now) {
    // With nothing pending lastFlush_ stays old, so the next row after a long pause goes out at
    // once.
    if (csv_ && !csv_->Pending().empty() && now - lastFlush_ >= kFlushPeriod) {
        Flush(now);
    }
}

bool PollRecording::Flush(Clock::time_point now) {
    // Callers check csv_ first, since it is used here without a test.
    lastFlush_ = now;
    if (failed_ || csv_->Pending().empty()) {
        return !failed_;
    }
    if (!csvFile_.Write(csv_->Pending())) {
        Fail("--csv", csvName_, csvFile_.Error() + "; the poll stops");
        return false;
    }
    // Cleared only after a successful write; after a failure the rows stay, but failed_ stops a
    // second attempt.
    csv_->Pending().clear();
    return true;
}

bool PollRecording::Finish(const PollReport::End& end) {
    bool ok = !failed_;
    if (csv_ && !failed_) {
        ok = Flush(Clock::now()) && ok;
    }
    // Tried even when the CSV has failed, so the calls up to that point still get their report.
    if (report_ && reportWanted_ && !reportFile_.Replace(report_->Html(end))) {
        Fail("--report", reportName_, reportFile_.Error());
        ok = false;
    }
    return ok && !failed_;
}

void PollRecording::Fail(const char* option, const std::string& name, const std::string& error) {
    failed_ = true;
    io_->err << "zolv-access: " << option << ' ' << access::text::QuotedUtf8(name, 260) << ": "
             << error << '\n';
}

}  // namespace zal::cli
