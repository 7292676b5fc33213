/*
 * Collects the calls of a poll and renders them as one HTML page with its style and SVG plots
 * inline. AddCall files each call's time in its item's series and in a histogram shared by the
 * items, and passes the values of successful calls to AddValue, which keeps the numeric ones. Html
 * reads this state without changing it and appends the summary, the distribution and the plots of
 * each item to one string. Axis turns values into pixels, and Plot writes the SVG element: its
 * constructor opens the element and its destructor closes it, so whatever belongs to a plot must
 * be appended while that object lives.
 */
#include "access_cli/PollReport.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <optional>
#include <tuple>

#include "access_cli/Csv.h"

#ifndef ZAL_VERSION
#define ZAL_VERSION "unknown"
#endif

namespace zal::cli {

using access::items::ItemKind;
using access::items::ItemText;
namespace {

using Nanoseconds = ColumnSeries::Nanoseconds;

// The colours of the lines; red is kept for failed calls.
constexpr const char* kPalette[PollReport::kMaxLines] = {
    "#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22",
    "#17becf", "#393b79", "#637939", "#8c6d31", "#843c39", "#7b4173", "#3182bd", "#31a354"};
// kStyle repeats this red in its rules for failed dots, strokes and bars, so a change here has to
// be made there too.
constexpr const char* kFailedColour = "#d62728";

// The plots' sizes in pixels: an item's two plots side by side, the distribution as wide as both.
constexpr double kPlotWidth = 560;
// The 16 is the gap that the .pair rule of kStyle puts between an item's two plots, which makes
// the wide plot 1136 pixels.
constexpr double kWideWidth = 2 * kPlotWidth + 16;
constexpr double kInnerHeight = 170;
// The left margin holds the tick labels and the turned title of the y axis. With the right margin
// it leaves 560 - 72 - 18 = 470 pixels inside an item's plot, hence 470 columns of one pixel each.
constexpr double kLeft = 72;
constexpr double kRight = 18;
constexpr double kBottom = 46;
constexpr double kLineHeight = 15;
// The pixel columns of an item's plots.
constexpr auto kItemColumns = static_cast<std::size_t>(kPlotWidth - kLeft - kRight);

// The attribute lets the compiler check the arguments against the format string, which is the
// second parameter, with its arguments from the third on.
void Appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Appendf(std::string& out, const char* format, ...) {
    // Longer output is cut at 511 characters without notice. Texts of free length, such as names,
    // titles and notes, are therefore appended to the string directly, and this function gets
    // markup with short numbers and words.
    char text[512];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length > 0) {
        // vsnprintf returns the length the whole text would have had, so it is limited to what
        // fits in the buffer. A negative result is an error and appends nothing.
        out.append(text, std::min(static_cast<std::size_t>(length), sizeof text - 1));
    }
}

// Appends "x,y" to one decimal, as the lines' points are written (many of them: faster than
// printf).
void AppendPoint(std::string& out, double x, double y) {
    const double both[2] = {x, y};
    for (int i = 0; i < 2; ++i) {
        // Rounded once to whole tenths, then split into digits: 12.34 becomes 123 and is written
        // as 12.3. A value such as -0.04 rounds to 0 and gets no minus sign.
        const long tenths = std::lround(both[i] * 10.0);
        const unsigned long magnitude = static_cast<unsigned long>(tenths < 0 ? -tenths : tenths);
        // The sign is written on its own because dividing would lose it: -0.5 is -5 tenths, and -5
        // / 10 is 0.
        if (tenths < 0) {
            out += '-';
        }
        char digits[24];
        const auto [end, error] = std::to_chars(digits, digits + sizeof digits, magnitude / 10);
        out.append(digits, end);
        out += '.';
        out += static_cast<char>('0' + magnitude % 10);
        // Every point ends in a space, the last one too; Plot::Lines takes that one off again.
        out += i == 0 ? ',' : ' ';
    }
}

// A text for HTML, between elements or in a quoted attribute.
std::string Escaped(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        // Going byte by byte is enough for UTF-8, since the bytes of a multi-byte character never
        // equal one of these ASCII characters.
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// "12,345"
std::string Grouped(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left, this one included, are a multiple of
        // three: in 12345 that is before the 3. The test for i keeps 123 from starting with a
        // comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += digits[i];
    }
    return grouped;
}

// A number as the library gives it, TRUE and FALSE as 1 and 0; nothing for any other text.
std::optional<double> NumberOf(const Text& text, bool& boolean) {
    boolean = false;
    const std::size_t size = text.size();
    char narrow[320];
    // A text that does not fit the buffer below counts as no number.
    if (size == 0 || size >= sizeof narrow) {
        return std::nullopt;
    }
    // A first letter T or F decides the matter here: TRUE gives 1 and FALSE gives 0, while a word
    // such as Tank gives nothing.
    if (text[0] == L'T' || text[0] == L'F') {
        boolean = text == L"TRUE" || text == L"FALSE";
        return boolean ? std::optional(text[0] == L'T' ? 1.0 : 0.0) : std::nullopt;
    }
    // Whole numbers (INT, DINT: most values) directly, up to 18 digits.
    const bool negative = text[0] == L'-';
    const std::size_t from = negative ? 1 : 0;
    // Eighteen digits stay below the limit of a 64-bit integer, so the loop needs no overflow
    // check. A text like 12.5 stops it at the point and goes on to the general parser below, as
    // does a longer number.
    if (size > from && size - from <= 18) {
        std::int64_t whole = 0;
        std::size_t i = from;
        for (; i < size && text[i] >= L'0' && text[i] <= L'9'; ++i) {
            whole = whole * 10 + (text[i] - L'0');
        }
        if (i == size) {
            return static_cast<double>(negative ? -whole : whole);
        }
    }
    // The check lets through only ASCII characters that occur in decimal numbers, so the cast to
    // char loses nothing. It also keeps out the words inf and nan, which from_chars would accept.
    for (std::size_t i = 0; i < size; ++i) {
        const wchar_t c = text[i];
        if (!((c >= L'0' && c <= L'9') || c == L'-' || c == L'+' || c == L'.' || c == L'e' ||
              c == L'E')) {
            return std::nullopt;
        }
        narrow[i] = static_cast<char>(c);
    }
    double value = 0;
    const char* end = narrow + size;
    const auto [stop, error] = std::from_chars(narrow, end, value);
    // The parser must use up the whole text: 1-2 stops after the 1 and is refused, and 1e999 is
    // refused as out of range.
    if (error != std::errc() || stop != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Tick label of a value axis: as few decimals as the step needs.
std::string TickText(double value, double step) {
    char text[48];
    // Fixed notation would give very long labels for large values, and nine decimals could not
    // tell very small steps apart, so both cases use four significant digits.
    if (std::fabs(value) >= 1e7 || (step < 1e-6 && value != 0)) {
        std::snprintf(text, sizeof text, "%.4g", value);
    } else {
        // The decimals come from the step's power of ten: 0.05 has a logarithm of about -1.3,
        // which rounds down to -2 and gives two decimals, while a step of 20 gives none. The small
        // addend keeps a step such as 0.001 from getting one decimal too many when its logarithm
        // comes out just below a whole number.
        const int decimals =
            std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 9);
        // Ticks are made by adding the step again and again, so the one at zero may come out as a
        // tiny remainder; it is printed as plain 0, without a minus sign.
        std::snprintf(text, sizeof text, "%.*f", decimals,
                      std::fabs(value) < step / 1e6 ? 0.0 : value);
    }
    return text;
}

// Ticks of 1, 2 or 5 times a power of ten over [low, high], about `wanted` of them.
double NiceStep(double low, double high, int wanted) {
    // `high` must lie above `low`, since the logarithm of 0 is not finite. The callers see to
    // that: Html gives the time span a least length, and WriteValues widens a constant.
    const double raw = (high - low) / std::max(wanted, 1);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    // Takes the first factor that reaches the raw step, so steps are rounded up. For 0 to 10 with
    // five wanted the raw step is 2 and stays 2; for 0 to 43 with six wanted it is about 7.2, none
    // of the three reaches it, and the result is 10.
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (factor * power >= raw) {
            return factor * power;
        }
    }
    return 10.0 * power;
}

// A time of the log axes, from microseconds: "100 ns", "1 µs", "10 ms", "1 s".
std::string DurationText(double us) {
    char text[32];
    if (us < 1.0) {
        std::snprintf(text, sizeof text, "%g ns", us * 1000.0);
    } else if (us < 1000.0) {
        std::snprintf(text, sizeof text, "%g µs", us);
    } else if (us < 1e6) {
        std::snprintf(text, sizeof text, "%g ms", us / 1000.0);
    } else {
        std::snprintf(text, sizeof text, "%g s", us / 1e6);
    }
    return text;
}

// A linear or decimal-log axis mapped onto pixels from `to0` (at low) to `to1` (at high).
struct Axis {
    // The two ends must differ, and on a log axis both must be above 0, because At divides by
    // their distance.
    double low = 0;
    double high = 1;
    bool log = false;
    // May be larger than to1: a y axis runs from the foot of the plot to its top, and SVG counts
    // pixels downwards.
    double to0 = 0;
    double to1 = 1;
    bool across = true;  // along the foot of the plot; else up its side

    double At(double v) const {
        // The share of the way from low to high, taken between logarithms on a log axis. On one
        // from 1 to 1000 over pixels 72 to 542, the value 10 gives a third and lands at about
        // 228.7. The tiny minimum keeps the logarithm finite for a value of 0.
        const double f = log ? (std::log10(std::max(v, 1e-300)) - std::log10(low)) /
                                   (std::log10(high) - std::log10(low))
                             : (v - low) / (high - low);
        // A value outside the axis is drawn on its border and not beyond the plot.
        return to0 + std::clamp(f, 0.0, 1.0) * (to1 - to0);
    }
};

// The decades of a log axis that hold [lowest, highest] (both above 0), at least one.
Axis LogAxis(double lowest, double highest) {
    Axis axis;
    axis.log = true;
    // Samples from 3 to 450 give an axis from 1 to 1000. The least value taken is 0.001, which in
    // microseconds is the one nanosecond that AddCall uses as its shortest time.
    axis.low = std::pow(10.0, std::floor(std::log10(std::max(lowest, 1e-3))));
    // The addend lifts an exact power of ten into the next decade: a highest sample of 100 gives
    // an axis up to 1000, so the sample does not lie on the upper border.
    axis.high = std::pow(10.0, std::ceil(std::log10(std::max(highest, 1e-3)) + 1e-12));
    if (axis.high <= axis.low) {
        axis.high = axis.low * 10.0;
    }
    return axis;
}

// The ticks of a time axis in seconds over [0, span].
std::vector<std::pair<double, std::string>> TimeTicks(double span) {
    const double step = NiceStep(0, span, 6);
    std::vector<std::pair<double, std::string>> ticks;
    // The slack keeps the tick at the end of the span when the repeated addition has drifted
    // slightly above it. A span of 60 seconds has a step of 10 and gets seven ticks, 0 to 60.
    for (double t = 0; t <= span * (1 + 1e-9); t += step) {
        ticks.emplace_back(t, TickText(t, step));
    }
    return ticks;
}

// One plot: its SVG element, the inner area, and what is drawn in it.
class Plot {
public:
    // The svg tag needs the height, which depends on the number of legend rows, so the rows are
    // laid out before anything is written. `out` is held by reference and must outlive the plot.
    // `kind` goes into its attribute unescaped and so has to be a plain word; the other texts are
    // escaped.
    Plot(std::string& out, double width, const std::string& kind, const std::string& item,
         const std::string& title, const std::vector<std::string>& notes,
         const std::vector<std::pair<std::string, const char*>>& legend)
        : out_(out), width_(width) {
        // The legend flows in rows under the title and the notes.
        std::vector<std::vector<std::size_t>> rows;
        double x = 0;
        for (std::size_t i = 0; i < legend.size(); ++i) {
            // A text's width is estimated at 6.5 pixels per byte, with room for the colour bar and
            // a gap: "ok" takes 22 + 13 + 14 = 49 pixels. The drawing loop below advances by the
            // same sum, and the two must stay equal or entries will run past their row.
            const double entry = 22 + 6.5 * static_cast<double>(legend[i].first.size()) + 14;
            if (rows.empty() || x + entry > width - kLeft) {
                rows.emplace_back();
                x = 0;
            }
            rows.back().push_back(i);
            x += entry;
        }
        // Two notes and one legend row put the top of the inner area at 24 + 45 + 10 = 79 and make
        // the plot 79 + 170 + 46 = 295 pixels high.
        top_ = 24 + kLineHeight * static_cast<double>(notes.size() + rows.size()) + 10;
        height_ = top_ + kInnerHeight + kBottom;
        out_ += "<svg class=\"plot\" data-plot=\"" + kind + "\"";
        if (!item.empty()) {
            out_ += " data-item=\"" + Escaped(item) + "\"";
        }
        Appendf(out_, " width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" role=\"img\">",
                width_, height_, width_, height_);
        out_ += "<title>" + Escaped(title) + "</title>\n";
        Appendf(out_, "<text class=\"title\" x=\"%.0f\" y=\"17\">", kLeft);
        out_ += Escaped(title) + "</text>\n";
        double y = 17 + kLineHeight;
        for (const std::string& note : notes) {
            Appendf(out_, "<text class=\"note\" x=\"%.0f\" y=\"%.0f\">", kLeft, y);
            out_ += Escaped(note) + "</text>\n";
            y += kLineHeight;
        }
        for (const auto& row : rows) {
            x = kLeft;
            for (const std::size_t i : row) {
                Appendf(out_,
                        "<rect x=\"%.1f\" y=\"%.1f\" width=\"16\" height=\"3\" fill=\"%s\"/>"
                        "<text class=\"legend\" x=\"%.1f\" y=\"%.1f\">",
                        x, y - 4, legend[i].second, x + 20, y);
                out_ += Escaped(legend[i].first) + "</text>\n";
                x += 22 + 6.5 * static_cast<double>(legend[i].first.size()) + 14;
            }
            y += kLineHeight;
        }
        Appendf(out_,
                "<rect class=\"area\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>\n",
                kLeft, top_, InnerWidth(), kInnerHeight);
    }
    // The methods that make a plot rely on it going out of scope when they return, so that the
    // element is closed before Html appends the next markup.
    ~Plot() { out_ += "</svg>\n"; }
    // A copy would write a second closing tag when it is destroyed.
    Plot(const Plot&) = delete;
    Plot& operator=(const Plot&) = delete;

    double InnerWidth() const { return width_ - kLeft - kRight; }
    double Top() const { return top_; }
    double Bottom() const { return top_ + kInnerHeight; }

    // Keeps the axis's range and kind and fills in the pixels of this plot, so an axis has to pass
    // through here or through YAxis before it is used to draw.
    Axis XAxis(Axis axis) const {
        axis.to0 = kLeft;
        axis.to1 = kLeft + InnerWidth();
        axis.across = true;
        return axis;
    }
    // The x axis of time since the start, drawn, over [0, span] seconds.
    Axis TimeAxis(double span) {
        // The grid is written at once. SVG paints in document order, so the axes must come before
        // the lines and dots that are to lie on top of them.
        const Axis x = XAxis(Axis{.low = 0, .high = span});
        Ticks(x, TimeTicks(span), "time since start (s)");
        return x;
    }
    Axis YAxis(Axis axis) const {
        axis.to0 = Bottom();
        axis.to1 = top_;
        axis.across = false;
        return axis;
    }

    // Grid lines and tick labels at `ticks` (value and text) along the x or the y axis, then the
    // axis's title.
    void Ticks(const Axis& axis, const std::vector<std::pair<double, std::string>>& ticks,
               const std::string& title) {
        const bool x = axis.across;
        for (const auto& [value, text] : ticks) {
            const double at = axis.At(value);
            // An x tick is a vertical line over the full height with its label centred below; a y
            // tick is a horizontal line over the full width with its label ending left of the
            // area.
            Appendf(out_,
                    "<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>"
                    "<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\">",
                    x ? at : kLeft, x ? top_ : at, x ? at : kLeft + InnerWidth(), x ? Bottom() : at,
                    x ? at : kLeft - 6, x ? Bottom() + 15 : at + 4, x ? "middle" : "end");
            out_ += Escaped(text) + "</text>\n";
        }
        const double middle = x ? kLeft + InnerWidth() / 2 : top_ + kInnerHeight / 2;
        if (x) {
            Appendf(out_, "<text class=\"axis\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">",
                    middle, Bottom() + 36);
        } else {
            // Turned about its own anchor point, so the title stays centred on the height of the
            // plot.
            Appendf(out_,
                    "<text class=\"axis\" x=\"16\" y=\"%.1f\" text-anchor=\"middle\" "
                    "transform=\"rotate(-90 16 %.1f)\">",
                    middle, middle);
        }
        out_ += Escaped(title) + "</text>\n";
    }

    // The columns of a series as lines through each column's first, lowest, highest and last
    // sample in their order; a lone point is a dot. The line is broken across columns with no
    // sample of its own but a failed call (`failures`, the same columns).
    void Lines(const std::vector<ColumnSeries::Column>& columns,
               const std::vector<ColumnSeries::Column>& failures, const Axis& x, const Axis& y,
               const char* colour) {
        // The pixel width of one column. Points are drawn at the middle of their column: with 470
        // columns in 470 pixels the first lies at 72.5.
        const double step = (x.to1 - x.to0) / static_cast<double>(columns.size());
        std::string points;
        std::size_t count = 0;
        double lastX = 0;
        double lastY = 0;
        bool failedSince = false;
        // Ends the current line: no point writes nothing, one writes a dot, more write a polyline.
        // Setting the count to 0 also makes the next point be kept without a comparison with the
        // old line's end.
        const auto flush = [&] {
            if (count == 1) {
                Appendf(out_,
                        "<circle class=\"dot\" cx=\"%.1f\" cy=\"%.1f\" r=\"2\" fill=\"%s\"/>\n",
                        lastX, lastY, colour);
            } else if (count > 1) {
                out_ += "<polyline class=\"line\" stroke=\"";
                out_ += colour;
                points.pop_back();  // the space after the last point
                out_ += "\" points=\"" + points + "\"/>\n";
            }
            points.clear();
            count = 0;
        };
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const ColumnSeries::Column& column = columns[c];
            if (column.count == 0) {
                // The failure is only remembered here, and the line breaks when a later column has
                // a sample. Empty columns without a failure leave the line joined across them, and
                // so does a column that has both a failure and a sample.
                failedSince = failedSince || (c < failures.size() && failures[c].count > 0);
                continue;
            }
            if (failedSince) {
                flush();
                failedSince = false;
            }
            const double px = x.to0 + (static_cast<double>(c) + 0.5) * step;
            // The two extremes are taken in the order they occurred, so the stroke inside a column
            // follows the course of its samples.
            const double first = column.minFirst ? column.min : column.max;
            const double second = column.minFirst ? column.max : column.min;
            for (const double v : {column.first, first, second, column.last}) {
                const double py = y.At(v);
                // Points that would fall on the same spot are dropped. A column with a single
                // sample has four equal values and so gives one point, which is how a lone sample
                // comes to be drawn as a dot. The horizontal position is computed once per column,
                // so the exact comparison holds within it.
                if (count > 0 && px == lastX && std::fabs(py - lastY) < 0.05) {
                    continue;
                }
                AppendPoint(points, px, py);
                lastX = px;
                lastY = py;
                ++count;
            }
        }
        flush();
    }

    // A red dot at the lowest and the highest failed call of each column.
    void Failures(const std::vector<ColumnSeries::Column>& columns, const Axis& x, const Axis& y) {
        const double step = (x.to1 - x.to0) / static_cast<double>(columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (columns[c].count == 0) {
                continue;
            }
            const double px = x.to0 + (static_cast<double>(c) + 0.5) * step;
            const double high = y.At(columns[c].max);
            const double low = y.At(columns[c].min);
            Appendf(out_, "<circle class=\"failed\" cx=\"%.1f\" cy=\"%.1f\" r=\"3\"/>\n", px, high);
            // Pixels grow downwards, so the lower value has the larger coordinate and the
            // difference is not negative. Dots closer than 3 pixels would mostly cover each other,
            // and a single failure has equal extremes; both cases get one dot.
            if (low - high >= 3) {
                Appendf(out_, "<circle class=\"failed\" cx=\"%.1f\" cy=\"%.1f\" r=\"3\"/>\n", px,
                        low);
            }
        }
    }

    // A short red stroke at the foot of the plot where calls failed.
    void FailureTicks(const std::vector<ColumnSeries::Column>& columns, const Axis& x) {
        const double step = (x.to1 - x.to0) / static_cast<double>(columns.size());
        std::string path;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (columns[c].count > 0) {
                Appendf(path, "M%.1f %.1fv-6", x.to0 + (static_cast<double>(c) + 0.5) * step,
                        Bottom());
            }
        }
        if (!path.empty()) {
            out_ += "<path class=\"failed-tick\" d=\"" + path + "\"/>\n";
        }
    }

    void Message(const std::string& text) {
        Appendf(out_, "<text class=\"note\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">",
                kLeft + InnerWidth() / 2, top_ + kInnerHeight / 2);
        out_ += Escaped(text) + "</text>\n";
    }

    std::string& out() { return out_; }

private:
    std::string& out_;
    double width_;
    double top_ = 0;
    double height_ = 0;
};

std::vector<std::pair<double, std::string>> DecadeTicks(const Axis& axis, bool durations) {
    std::vector<std::pair<double, std::string>> ticks;
    // The factor allows for rounding in the repeated multiplication, so the upper end gets its
    // tick. An axis from 1 to 1000 gives 1, 10, 100 and 1000.
    for (double v = axis.low; v <= axis.high * 1.000001; v *= 10) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", v);
        ticks.emplace_back(v, durations ? DurationText(v) : std::string(text));
    }
    return ticks;
}

// "12,345 calls in 484 columns: each keeps its first, last, lowest and highest" when a pixel
// column holds more than one sample.
std::optional<std::string> DecimationNote(
    const std::vector<std::vector<ColumnSeries::Column>>& drawn, std::uint64_t samples,
    const char* what) {
    // One column with two samples is enough for the note, since from then on the drawing may leave
    // samples out.
    for (const auto& columns : drawn) {
        for (const ColumnSeries::Column& column : columns) {
            if (column.count > 1) {
                return "decimated: " + Grouped(samples) + " " + what + " in " +
                       std::to_string(columns.size()) +
                       " pixel columns, each drawn by its first, last, lowest and highest";
            }
        }
    }
    return std::nullopt;
}

// The lowest and the highest sample of the series that have any.
std::pair<double, double> Extent(const std::vector<const ColumnSeries*>& all) {
    // The ends start out reversed, so the first sample replaces both. With no samples they are
    // returned that way, low above high, so callers have to check the sample counts before using
    // them.
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    for (const ColumnSeries* series : all) {
        if (series->Count() > 0) {
            low = std::min(low, series->Min());
            high = std::max(high, series->Max());
        }
    }
    return {low, high};
}

double Seconds(Nanoseconds ns) {
    return static_cast<double>(ns) / 1e9;
}

std::string Percent(std::uint64_t part, std::uint64_t whole) {
    char text[32];
    // With no calls at all the share is given as 0.00 instead of dividing by zero; 1 of 8 gives
    // 12.50.
    std::snprintf(
        text, sizeof text, "%.2f",
        whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

// The class names here are the ones Plot and the Write methods put into the markup, so renaming
// one means changing both places.
constexpr const char* kStyle = R"(<style>
body{font-family:sans-serif;color:#222;background:#fff;margin:24px;max-width:1160px}
h1{font-size:22px;margin:0 0 6px}
h2{font-size:17px;margin:28px 0 10px;padding-bottom:4px;border-bottom:1px solid #ddd}
p{margin:4px 0}
.run{color:#555}
table{border-collapse:collapse;font-size:13px}
th,td{padding:4px 9px;text-align:right;border-bottom:1px solid #e6e6e6;white-space:nowrap}
th{background:#f3f3f3}
th:first-child,td:first-child,th:last-child,td:last-child{text-align:left}
tr.all td{font-weight:bold;border-top:2px solid #bbb}
td.bad{color:#b01c1c}
.pair{display:flex;flex-wrap:wrap;gap:16px}
.textitem{color:#555;font-style:italic}
svg{background:#fff}
svg text{font-family:sans-serif;font-size:11px;fill:#333}
svg .title{font-size:13px;font-weight:bold;fill:#222}
svg .note{fill:#6a6a6a}
svg .axis{fill:#444}
svg .area{fill:#fbfbfb;stroke:#c8c8c8}
svg .grid{stroke:#e8e8e8}
svg .line{fill:none;stroke-width:1.25;stroke-linejoin:round}
svg .failed{fill:#d62728;fill-opacity:.85}
svg .failed-tick{stroke:#d62728;stroke-width:1.5}
svg .bar{fill:#8fb3d9}
svg .failed-bar{fill:#d62728}
svg .mark{stroke:#222;stroke-width:1.5;stroke-dasharray:5 3}
footer{margin-top:28px;color:#888;font-size:12px}
</style>
)";

}  // namespace

PollReport::PollReport(Run run, const std::vector<Item>& items)
    : run_(std::move(run)), okBins_(kBins, 0), failedBins_(kBins, 0) {
    // The order of the items is kept: AddCall's index and the tallies in End::perItem refer to it.
    items_.reserve(items.size());
    for (const Item& item : items) {
        Series series;
        series.name = ItemText(item);
        series.valueNames = ValueNames(item);
        series.range = item.kind == ItemKind::ArrayRange;
        // There is one series per drawn line, and no more lines than the palette has room for. The
        // names stay complete, which lets WriteValues say how many elements were left out.
        series.values.resize(std::min(series.valueNames.size(), kMaxLines));
        items_.push_back(std::move(series));
    }
}

void PollReport::AddValue(Series& item, std::size_t element, std::int64_t at, const Text& text) {
    // Counted before the checks, so texts and elements that are not drawn count too.
    ++item.valueCount;
    if (item.text || element >= item.values.size()) {
        return;
    }
    bool boolean = false;
    const std::optional<double> number = NumberOf(text, boolean);
    if (!number) {
        // One text that is not a number marks the whole item as text for good: later values are no
        // longer parsed, and WriteValues writes a sentence in place of the plot.
        item.text = true;
        return;
    }
    // Can only go from true to false: a single plain number among TRUE and FALSE values makes the
    // item an ordinary numeric one.
    item.boolean = item.boolean && boolean;
    item.values[element].Add(at, *number);
}

void PollReport::AddCall(std::size_t index, std::chrono::nanoseconds at,
                         std::chrono::nanoseconds time, ErrorCode code, const Text& value,
                         const Variant& range) {
    // The index is not checked; it must be a position in the list of items given to the
    // constructor.
    Series& item = items_[index];
    // A time of 0 has no place on a log axis, so the shortest time is one nanosecond.
    const auto ns = std::max<std::int64_t>(time.count(), 1);
    const double us = static_cast<double>(ns) / 1000.0;
    (code == 0 ? item.okTimes : item.failedTimes).Add(at.count(), us);
    // The bin's edges once, so that a call costs a search, not a logarithm.
    static const std::vector<double> edges = [] {
        std::vector<double> all;
        // Bin b starts at 10 to the power of b / kBinsPerDecade nanoseconds. The list leaves out
        // the start of bin 0, which is one nanosecond, the least time there is here.
        for (std::size_t b = 1; b < kBins; ++b) {
            all.push_back(std::pow(10.0, static_cast<double>(b) / kBinsPerDecade));
        }
        return all;
    }();
    // The number of edges at or below the time is its bin, so a time exactly on an edge belongs to
    // the bin above it. There is one edge fewer than there are bins, so a time beyond the last
    // edge falls into the last bin and the index stays in range.
    const auto bin = static_cast<std::size_t>(
        std::upper_bound(edges.begin(), edges.end(), static_cast<double>(ns)) - edges.begin());
    ++(code == 0 ? okBins_ : failedBins_)[bin];
    // A failed call leaves its time in the records but no value.
    if (code != 0) {
        return;
    }
    // The item's kind says which of the two holds its value: the other may still hold another
    // item's.
    if (!item.range) {
        AddValue(item, 0, at.count(), value);
        return;
    }
    // The position in the range is the position in the item's names and series; AddValue drops
    // those beyond the drawn lines.
    const std::vector<Variant>& elements = range.Elements();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        AddValue(item, i, at.count(), elements[i].TextValue());
    }
}

std::string PollReport::PlaceholderHtml() const {
    // Uses nothing but run_, so PollRecording::Start can write it before the first call. If the
    // process ends without reaching Finish, this page is what remains.
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Poll of " +
           Escaped(run_.resource) + "</title></head><body><p>The poll of " +
           Escaped(run_.resource) + " that started at " + UtcTimestamp(run_.start) +
           " is running, or ended before it could write its report; the report replaces this "
           "page when the poll ends.</p></body></html>\n";
}

std::string PollReport::Html(const End& end) const {
    // The cuts below depend on the form of this text: the date in its first ten characters, one
    // separator, then eight characters of time.
    const std::string started = UtcTimestamp(run_.start);
    // "2026-12-25 19:30:05 UTC" for the title.
    const std::string startedShort = started.substr(0, 10) + " " + started.substr(11, 8) + " UTC";
    // The time axes need a length above 0, so a poll that ended at once is drawn over one
    // microsecond. The heading still gives the elapsed time as it was.
    const Nanoseconds span = std::max<Nanoseconds>(end.elapsed.count(), 1000);

    std::string out;
    out.reserve(256 * 1024);
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    out += "<title>Poll of " + Escaped(run_.resource) + ", " + startedShort + "</title>\n";
    out += kStyle;
    out += "</head>\n<body>\n";
    out += "<h1>Poll of " + Escaped(run_.resource) + "</h1>\n";
    char interval[64];
    std::snprintf(interval, sizeof interval, "%g ms", run_.intervalMs);
    Appendf(out, "<p class=\"run\">Started %s · %s cycle%s of %zu item%s in %.3f s · interval %s",
            started.c_str(), Grouped(static_cast<std::uint64_t>(end.cycles)).c_str(),
            end.cycles == 1 ? "" : "s", items_.size(), items_.size() == 1 ? "" : "s",
            Seconds(end.elapsed.count()), interval);
    out += end.interrupted ? " · interrupted</p>\n" : "</p>\n";

    WriteSummary(out, end);
    out += "<h2>Call times of all items</h2>\n";
    WriteDistribution(out, end);
    for (const Series& item : items_) {
        // Both plots get the same span and have the same margins, so a moment lies at the same
        // horizontal place in each. For a text item a sentence stands where the value plot would
        // be, and the plot of call times still follows.
        out += "<h2>" + Escaped(item.name) + "</h2>\n<div class=\"pair\">\n";
        WriteValues(out, item, span);
        WriteCalls(out, item, span);
        out += "</div>\n";
    }
    // The version is joined to the text by the compiler, so ZAL_VERSION has to be defined as a
    // string literal.
    out += "<footer>Written by zolv-access " ZAL_VERSION
           " poll --report. Times are measured around each library call with a steady clock; "
           "the start is the system clock's, in UTC.</footer>\n</body>\n</html>\n";
    return out;
}

// The summary: the same figures as the plain summary.
void PollReport::WriteSummary(std::string& out, const End& end) const {
    out +=
        "<h2>Summary</h2>\n<table>\n<tr><th>item</th><th>calls</th><th>ok</th><th>failed</th>"
        "<th>failed %</th><th>min µs</th><th>median µs</th><th>p99 µs</th><th>max µs</th>"
        "<th>mean µs</th><th>failures by error</th></tr>\n";
    // The cells must keep the order of the headings above. The figures arrive as finished texts;
    // the name and the list of failures are escaped.
    const auto row = [&](const std::string& name, const Tally& tally, bool all) {
        const TallyFigures f = FiguresOf(tally);
        out += all ? "<tr class=\"all\">" : "<tr>";
        out += "<td>" + Escaped(name) + "</td><td>" + f.calls + "</td><td>" + f.ok + "</td>";
        out += (tally.Failed() > 0 ? "<td class=\"bad\">" : "<td>") + f.failed + "</td><td>" +
               f.failedPercent + "</td><td>" + f.min + "</td><td>" + f.median + "</td><td>" +
               f.p99 + "</td><td>" + f.max + "</td><td>" + f.mean + "</td><td class=\"failures\">" +
               Escaped(f.failures) + "</td></tr>\n";
    };
    // Without tallies the rows are left out. With them there must be one for each item, in the
    // same order.
    for (std::size_t i = 0; i < items_.size() && end.perItem != nullptr; ++i) {
        row(items_[i].name, (*end.perItem)[i], false);
    }
    if (end.total != nullptr) {
        row("all items", *end.total, true);
    }
    out += "</table>\n";
}

void PollReport::WriteDistribution(std::string& out, const End& end) const {
    std::uint64_t calls = 0;
    std::uint64_t failed = 0;
    // The two bounds start out reversed and mean something only once a bin with calls has been
    // found, which is why they are used only in the branch with calls.
    std::size_t lowBin = kBins;
    std::size_t highBin = 0;
    std::uint64_t most = 0;
    for (std::size_t b = 0; b < kBins; ++b) {
        const std::uint64_t inBin = okBins_[b] + failedBins_[b];
        calls += inBin;
        failed += failedBins_[b];
        if (inBin > 0) {
            lowBin = std::min(lowBin, b);
            highBin = b;
            most = std::max(most, inBin);
        }
    }
    // The bins count in nanoseconds and the axis in microseconds, hence the division: bin 0 starts
    // at 0.001.
    const auto binEdge = [](std::size_t b) {  // in microseconds
        return std::pow(10.0, static_cast<double>(b) / kBinsPerDecade) / 1000.0;
    };
    std::vector<std::string> notes = {Grouped(calls) + " calls, " + Grouped(failed) + " failed; " +
                                      std::to_string(kBinsPerDecade) +
                                      " bins per decade; both axes logarithmic"};
    std::vector<std::pair<std::string, const char*>> legend = {{"all calls", "#8fb3d9"},
                                                               {"failed calls", kFailedColour}};
    Plot plot(out, kWideWidth, "distribution", "", "Distribution of the call times", notes, legend);
    if (calls == 0) {
        plot.Message("no calls");
    } else {
        // The axis has to reach the right edge of the last used bin, which is the left edge of the
        // one after it.
        const Axis xs = plot.XAxis(LogAxis(binEdge(lowBin), binEdge(highBin + 1)));
        // The factor leaves room above the tallest bar: 60 calls ask for 90 and get an axis up to
        // 100, while 80 ask for 120 and get one up to 1000.
        const Axis y = plot.YAxis(LogAxis(1, static_cast<double>(most) * 1.5));
        plot.Ticks(xs, DecadeTicks(xs, true), "call time (log scale)");
        plot.Ticks(y, DecadeTicks(y, false), "calls per bin (log scale)");
        // A bar of one call starts above the axis's 1, so that it shows.
        const double base = y.At(y.low);
        const auto bar = [&](std::size_t b, std::uint64_t count, const char* cls, double inset) {
            const double x0 = xs.At(binEdge(b)) + inset;
            const double x1 = xs.At(binEdge(b + 1)) - inset;
            const double top = y.At(static_cast<double>(count) * 1.25);
            // The insets can take more than a narrow bar's width, and SVG does not allow a
            // negative size, so both sides are at least one pixel.
            Appendf(plot.out(),
                    "<rect class=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>\n",
                    cls, x0, top, std::max(x1 - x0, 1.0), std::max(base - top, 1.0));
        };
        for (std::size_t b = lowBin; b <= highBin; ++b) {
            if (okBins_[b] + failedBins_[b] > 0) {
                bar(b, okBins_[b] + failedBins_[b], "bar", 0.5);
            }
            // Drawn over the bar of all calls and narrower, so that one stays visible on both
            // sides. Both start from the foot, so on the log scale their heights compare as counts
            // and not as shares of a stack.
            if (failedBins_[b] > 0) {
                bar(b, failedBins_[b], "failed-bar", 2.5);
            }
        }
        if (end.total != nullptr) {
            // Taken from the latencies of the total tally and not from the bins, so the marks are
            // not tied to the bin edges.
            const std::optional<double> median = Microseconds(end.total->latency.Percentile(50));
            const std::optional<double> p99 = Microseconds(end.total->latency.Percentile(99));
            // The median's label ends left of its line and the p99's starts right of its own,
            // which keeps the two apart when the lines are close.
            for (const auto& [value, label, anchor, dx] :
                 {std::tuple{median, "median", "end", -4.0},
                  std::tuple{p99, "p99", "start", 4.0}}) {
                if (!value) {
                    continue;
                }
                const double at = xs.At(*value);
                Appendf(plot.out(),
                        "<line class=\"mark\" data-mark=\"%s\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" "
                        "y2=\"%.1f\"/><text class=\"mark-label\" x=\"%.1f\" y=\"%.1f\" "
                        "text-anchor=\"%s\">%s %s µs</text>\n",
                        label, at, plot.Top(), at, plot.Bottom(), at + dx, plot.Top() + 12, anchor,
                        label, MicrosecondsText(value).c_str());
            }
        }
    }
}

// An item's values over time: each element of a range a line of its own.
void PollReport::WriteValues(std::string& out, const Series& item, std::int64_t span) const {
    const double spanSeconds = Seconds(span);
    const std::uint64_t failedCalls = item.failedTimes.Count();
    if (item.text) {
        out += "<p class=\"textitem\">" + Escaped(item.name) +
               " gives text values: they are not drawn (the CSV of --csv holds them).</p>\n";
        return;
    }
    if (item.values.empty()) {
        return;  // a range without elements
    }
    std::uint64_t drawnValues = 0;
    std::vector<std::vector<ColumnSeries::Column>> drawn;
    for (const ColumnSeries& values : item.values) {
        drawnValues += values.Count();
        // The values and the failures are cut into the same number of columns over the same span,
        // because Lines matches them by position.
        drawn.push_back(values.Columns(kItemColumns, span));
    }
    const std::vector<ColumnSeries::Column> failures = item.failedTimes.Columns(kItemColumns, span);
    std::vector<std::string> notes;
    if (const auto note = DecimationNote(drawn, drawnValues, "values")) {
        notes.push_back(*note);
    }
    if (item.valueNames.size() > item.values.size()) {
        notes.push_back("the first " + std::to_string(item.values.size()) + " of " +
                        std::to_string(item.valueNames.size()) +
                        " elements drawn; the CSV holds them all");
    }
    if (failedCalls > 0) {
        notes.push_back("red strokes at the foot: failed calls, no value");
    }
    std::vector<std::pair<std::string, const char*>> legend;
    // A single line needs no legend, as the title already names the item. The colour is picked by
    // the position that the drawing loop below uses as well.
    for (std::size_t v = 0; item.values.size() > 1 && v < item.values.size(); ++v) {
        legend.emplace_back(item.valueNames[v], kPalette[v]);
    }
    Plot plot(out, kPlotWidth, "values", item.name, item.name + ": value", notes, legend);
    const Axis x = plot.TimeAxis(spanSeconds);
    if (drawnValues == 0) {
        plot.Message("no value was read");
    } else {
        std::vector<const ColumnSeries*> all;
        for (const ColumnSeries& values : item.values) {
            all.push_back(&values);
        }
        // The range covers all drawn elements, so their lines share one axis and can be compared.
        auto [low, high] = Extent(all);
        // A constant gets room above and below.
        if (high - low < 1e-9 * std::max(std::fabs(low), 1.0)) {
            // A constant 0 is shown from -1 to 1, and a constant 50 from 45 to 55.
            const double pad = std::max(std::fabs(low) * 0.1, 1.0);
            low -= pad;
            high += pad;
        }
        const double step = NiceStep(low, high, 5);
        // The ends move outwards to whole steps, so the ticks start and end on the borders: 45 to
        // 55 with a step of 2 becomes 44 to 56.
        const Axis y = plot.YAxis(
            Axis{.low = std::floor(low / step) * step, .high = std::ceil(high / step) * step});
        std::vector<std::pair<double, std::string>> ticks;
        // The slack is a small part of a step, so rounding in the repeated addition does not cost
        // the top tick.
        for (double v = y.low; v <= y.high + step * 1e-6; v += step) {
            ticks.emplace_back(v, TickText(v, step));
        }
        plot.Ticks(y, ticks, item.boolean ? "value (1 TRUE, 0 FALSE)" : "value");
        for (std::size_t v = 0; v < drawn.size(); ++v) {
            plot.Lines(drawn[v], failures, x, y, kPalette[v]);
        }
    }
    // Drawn even when no value was read, so a plot of nothing but failures still shows when they
    // happened.
    plot.FailureTicks(failures, x);
}

// An item's call times over time, the failed ones as red dots.
void PollReport::WriteCalls(std::string& out, const Series& item, std::int64_t span) const {
    const double spanSeconds = Seconds(span);
    const std::uint64_t failedCalls = item.failedTimes.Count();
    const std::vector<ColumnSeries::Column> ok = item.okTimes.Columns(kItemColumns, span);
    // Asks for as many columns as the successful calls got, since Lines compares the two by
    // position.
    const std::vector<ColumnSeries::Column> failed = item.failedTimes.Columns(ok.size(), span);
    std::vector<std::string> notes;
    const std::uint64_t calls = item.okTimes.Count() + failedCalls;
    notes.push_back(Grouped(calls) + " calls, " + Grouped(failedCalls) + " failed (" +
                    Percent(failedCalls, calls) + " %)");
    if (const auto note = DecimationNote({ok, failed}, calls, "calls")) {
        notes.push_back(*note);
    }
    std::vector<std::pair<std::string, const char*>> legend = {{"ok", kPalette[0]}};
    if (failedCalls > 0) {
        legend.emplace_back("failed", kFailedColour);
    }
    Plot plot(out, kPlotWidth, "calls", item.name, item.name + ": call time", notes, legend);
    const Axis x = plot.TimeAxis(spanSeconds);
    if (calls == 0) {
        plot.Message("no calls");
    } else {
        // The two series share an axis, so slow failures also stretch it. Its lower end is above 0
        // because AddCall stores no time below one nanosecond.
        const auto [low, high] = Extent({&item.okTimes, &item.failedTimes});
        const Axis y = plot.YAxis(LogAxis(low, high));
        plot.Ticks(y, DecadeTicks(y, true), "call time (log scale)");
        // The failed columns are passed along so that the line breaks where there were only
        // failures. The red dots come afterwards and so lie on top of the line.
        plot.Lines(ok, failed, x, y, kPalette[0]);
        plot.Failures(failed, x, y);
    }
}

}  // namespace zal::cli
