/*
 * Builds the CSV text of a poll in one growing string, which the caller takes through Pending().
 * The constructor writes the header and stores how many value columns each item has; every row is
 * then padded from the same counts, which keeps cells under their names. A row is made by
 * BeginRow, AddCall in item order and EndRow, with next_ marking the first item whose cells are
 * still missing.
 */
#include "access_cli/Csv.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "Session.h"
#include "access_library/text/Errors.h"

namespace zal::cli {

using access::items::ItemKind;
using access::items::ItemText;

namespace {

// Appends a value as AppendCsvField does with its UTF-8: at once when it is ASCII that needs no
// quotes, as the numbers and TRUE/FALSE the library gives are.
void AppendValue(std::string& record, const Text& value) {
    // The old length is kept because the first character that needs quotes or UTF-8 may follow
    // others already appended: for "1,5" the 1 is taken back and the whole value goes through
    // AppendCsvField.
    const std::size_t start = record.size();
    for (const wchar_t c : value) {
        if (c >= 0x80 || c == L',' || c == L'"' || c == L'\r' || c == L'\n') {
            record.resize(start);
            AppendCsvField(record, Utf8(value));
            return;
        }
        record += static_cast<char>(c);
    }
}

// Appends `n` in decimal, at least `digits` of them.
void AppendDecimal(std::string& record, std::uint64_t n, int digits = 1) {
    // The largest 64-bit number has 20 digits, so the conversion always fits and its error is not
    // looked at.
    char text[24];
    const auto [end, error] = std::to_chars(text, text + sizeof text, n);
    // With digits 3, 42 gets one zero and becomes "042"; a number longer than that is kept whole,
    // as the maximum stops the padding at none.
    record.append(static_cast<std::size_t>(std::max<std::ptrdiff_t>(digits - (end - text), 0)),
                  '0');
    record.append(text, end);
}

}  // namespace

void AppendCsvField(std::string& record, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        record.append(field);
        return;
    }
    record += '"';
    for (const char c : field) {
        if (c == '"') {
            record += '"';
        }
        record += c;
    }
    record += '"';
}

std::string UtcTimestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(time.time_since_epoch()).count();
    // Rounded down, also before 1970, so that the fraction is never negative.
    auto seconds = us / 1'000'000;
    auto fraction = us % 1'000'000;
    // One microsecond before 1970 gives second 0 and fraction -1, which becomes second -1 and
    // fraction 999999.
    if (fraction < 0) {
        fraction += 1'000'000;
        --seconds;
    }
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm utc{};
    ::gmtime_r(&whole, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<long long>(fraction));
    return text;
}

std::vector<std::string> ValueNames(const Item& item) {
    if (item.kind != ItemKind::ArrayRange) {
        return {ItemText(item)};
    }
    std::vector<std::string> names;
    Item element = item;
    element.kind = ItemKind::ArrayElement;
    // The counter is wider than the 32-bit index, so a range ending at the largest index still
    // ends the loop.
    for (std::int64_t i = item.first; i <= item.second; ++i) {
        element.first = static_cast<std::int32_t>(i);
        names.push_back(ItemText(element));
    }
    return names;
}

PollCsv::PollCsv(const std::vector<Item>& items) : items_(items) {
    pending_ = "time,cycle";
    for (const Item& item : items_) {
        const std::vector<std::string> names = ValueNames(item);
        // A range without elements counts 0 here but still gets its call_us and error columns.
        valueCount_.push_back(names.size());
        for (const std::string& name : names) {
            pending_ += ',';
            AppendCsvField(pending_, name);
        }
        const std::string text = ItemText(item);
        pending_ += ',';
        AppendCsvField(pending_, text + " call_us");
        pending_ += ',';
        AppendCsvField(pending_, text + " error");
    }
    pending_ += "\r\n";
}

void PollCsv::BeginRow(std::chrono::system_clock::time_point start, std::int64_t cycle) {
    // The date and time to the second are made again only when the second changes.
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(start.time_since_epoch()).count();
    // Division truncates towards zero, so negative times are shifted to round down: -1 and
    // -1000000 both give second -1. This keeps the fraction below within 0 to 999999.
    const std::int64_t second = us >= 0 ? us / 1'000'000 : (us + 1) / 1'000'000 - 1;
    // The empty text marks the first row, whose second could equal the initial 0 of second_.
    if (second != second_ || secondText_.empty()) {
        second_ = second;
        const std::string text = UtcTimestamp(start);
        secondText_ = text.substr(0, text.size() - 8);  // without ".123456Z"
    }
    pending_ += secondText_;
    pending_ += '.';
    AppendDecimal(pending_, static_cast<std::uint64_t>(us - second * 1'000'000), 6);
    pending_ += "Z,";
    AppendDecimal(pending_, static_cast<std::uint64_t>(std::max<std::int64_t>(cycle, 0)));
    next_ = 0;
}

void PollCsv::AddCall(std::size_t index, ErrorCode code, std::chrono::nanoseconds time,
                      const Text& value, const Variant& range) {
    // Items skipped since the last call get their empty cells first, so this one starts in its own
    // column.
    AddEmptyCells(index);
    const std::size_t values = valueCount_[index];
    if (code != 0) {
        // Each comma opens a cell, so a failed range of 8 appends 8 commas.
        pending_.append(values, ',');
    } else if (items_[index].kind != ItemKind::ArrayRange) {
        pending_ += ',';
        AppendValue(pending_, value);
    } else {
        // The elements the call gave, one per column; a column it gave nothing for stays empty.
        const std::vector<Variant>& elements = range.Elements();
        for (std::size_t i = 0; i < values; ++i) {
            pending_ += ',';
            if (i < elements.size()) {
                AppendValue(pending_, elements[i].TextValue());
            }
        }
    }
    const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(time.count(), 0));
    pending_ += ',';
    // 5042 ns becomes "5", "." and "042"; without the padding it would read 5.42.
    AppendDecimal(pending_, ns / 1000);
    pending_ += '.';
    AppendDecimal(pending_, ns % 1000, 3);
    pending_ += ',';
    if (code != 0) {
        pending_ += access::ErrorName(code);
    }
    next_ = index + 1;
}

void PollCsv::EndRow() {
    AddEmptyCells(items_.size());
    pending_ += "\r\n";
}

// Does nothing when next_ has already reached `upTo`, so a row whose items were all added gains no
// cells in EndRow.
void PollCsv::AddEmptyCells(std::size_t upTo) {
    for (; next_ < upTo; ++next_) {
        // The 2 stands for the call_us and error cells.
        pending_.append(valueCount_[next_] + 2, ',');
    }
}

}  // namespace zal::cli
