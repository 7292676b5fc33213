#pragma once

// The CSV record of a poll: RFC 4180 text (fields quoted where they need it, records ending in
// CRLF), a header row naming every column, then one row per cycle.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "access_library/items/Item.h"
#include "library_interface/ErrorCode.h"
#include "library_interface/Text.h"
#include "library_interface/Variant.h"

namespace zal::cli {

using access::items::Item;

// Appends `field` to `record` as one RFC 4180 field: as it is, or between double quotes with every
// double quote doubled when it holds a comma, a double quote, a CR or an LF.
void AppendCsvField(std::string& record, std::string_view field);

// "2026-12-25T19:30:05.123456Z": the time in UTC, ISO 8601, to the microsecond (rounded down).
std::string UtcTimestamp(std::chrono::system_clock::time_point time);

// The names of an item's values: the item itself ("Seconds", "Offset[2,1]"), or for a range one
// per element ("Pieces[1]" ... "Pieces[8]"); none for a range whose first index lies above its
// last.
std::vector<std::string> ValueNames(const Item& item);

// The rows of a poll's CSV, built in memory for the caller to write out:
//   time,cycle,<values of item 1>,<item 1> call_us,<item 1> error,<values of item 2>,...
// `time` is the cycle's start in UTC (UtcTimestamp), `cycle` counts from 1, a value is exactly as
// --format json gives it, call_us is the call's time in microseconds to the nanosecond
// ("6.312"). A failed call leaves its values empty and names its error ("IndexOutOfBounds"); an
// item the cycle did not reach (the poll ended during the cycle) leaves all its cells empty.
class PollCsv {
public:
    // The header row goes into Pending() at once.
    explicit PollCsv(const std::vector<Item>& items);

    void BeginRow(std::chrono::system_clock::time_point start, std::int64_t cycle);
    // Item `index`'s call in the row begun last; items come in order, each at most once.
    void AddCall(std::size_t index, ErrorCode code, std::chrono::nanoseconds time,
                 const Text& value, const Variant& range);
    // Ends the row, with empty cells for the items it did not reach.
    void EndRow();

    // The text not yet written out, whole rows only between EndRow and BeginRow.
    std::string& Pending() { return pending_; }

private:
    void AddEmptyCells(std::size_t upTo);

    std::vector<Item> items_;
    std::vector<std::size_t> valueCount_;
    std::size_t next_ = 0;  // the next item of the current row
    std::string pending_;
    std::int64_t second_ = 0;  // the second of the last row's time, and its text
    std::string secondText_;
};

}  // namespace zal::cli
