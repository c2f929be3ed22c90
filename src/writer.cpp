// The writing side: the two Tabrel::write overloads.
//
// A field is wrapped in double quotes, its own double quotes doubled, exactly
// when writing it raw could read back differently: when it holds a byte the
// reader treats specially (line feed, double quote, the separator) or one that
// other readers of delimited text commonly do (comma, vertical bar, carriage
// return). Everything else is written unchanged, so any table written with a
// one-byte separator other than line feed and double quote reads back as it
// was (a row with no fields reads back as one empty field).

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <string>

#include "file.hpp"
#include "number.hpp"
#include "tabrel.hpp"

namespace tabrel_detail {
namespace {

enum ByteClass : unsigned char {
    Plain = 0,
    Special = 1,         // always needs wrapping
    SeparatorStart = 2,  // may start the separator
};

/// Decides per field whether it must be wrapped, looking at its bytes once.
class FieldEncoder {
public:
    explicit FieldEncoder(const std::string& separator) : separator_(separator) {
        classes_.fill(Plain);
        for (const unsigned char c : {',', '|', '\r', '\n', '"'}) {
            classes_[c] = Special;
        }
        if (!separator.empty()) {
            const auto first = static_cast<unsigned char>(separator[0]);
            if (classes_[first] == Plain) {
                classes_[first] = SeparatorStart;
            }
        }
    }

    bool needsWrapping(const std::string& field) const {
        const auto* bytes = reinterpret_cast<const unsigned char*>(field.data());
        const std::size_t size = field.size();
        for (std::size_t i = 0; i < size; ++i) {
            const unsigned char k = classes_[bytes[i]];
            if (k == Plain) {
                continue;
            }
            if (k == Special ||
                (size - i >= separator_.size() && std::memcmp(bytes + i, separator_.data(), separator_.size()) == 0)) {
                return true;
            }
        }
        return false;
    }

    /// Appends the field's written form to `line`.
    void append(std::string& line, const std::string& field) const {
        if (!needsWrapping(field)) {
            line += field;
            return;
        }
        line += '"';
        const char* p = field.data();
        const char* const end = p + field.size();
        while (p < end) {
            const void* hit = std::memchr(p, '"', static_cast<std::size_t>(end - p));
            const char* run = hit != nullptr ? static_cast<const char*>(hit) + 1 : end;
            line.append(p, run);
            if (hit != nullptr) {
                line += '"';  // the quote just copied, written twice
            }
            p = run;
        }
        line += '"';
    }

private:
    std::array<unsigned char, 256> classes_{};
    const std::string& separator_;
};

}  // namespace

void appendNumber(std::string& out, double value, const std::string& decimalPoint) {
    if (!std::isfinite(value)) {
        // to_string goes through printf's %f, which spells these in lower case
        // with a minus sign for negative values, NaNs included.
        if (std::signbit(value)) {
            out += '-';
        }
        out += std::isnan(value) ? "nan" : "inf";
        return;
    }
    // The largest finite double has 309 integer digits; with a sign, the
    // decimal point and six decimals it fits in 317 bytes.
    std::array<char, 320> text;
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 6);
    const char* const begin = text.data();
    const char* const stop = result.ptr;
    const char* const point = stop - 7;  // six decimals follow the point
    if (decimalPoint.size() == 1 && decimalPoint[0] == '.') {
        out.append(begin, stop);
    } else {
        out.append(begin, point);
        out += decimalPoint;
        out.append(point + 1, stop);
    }
}

std::string currentDecimalPoint() {
    const char* point = std::localeconv()->decimal_point;
    return point != nullptr ? std::string(point) : std::string(".");
}

}  // namespace tabrel_detail

// NOLINTNEXTLINE(performance-unnecessary-value-param): the public declaration takes it by value
bool Tabrel::write(const std::string& path, StringTable& table, std::string separator) {
    tabrel_detail::File file;
    if (!file.openForWriting(path)) {
        tabrel_detail::reportFailure("Unable to open file: ", path, " for writing.");
        return false;
    }
    const tabrel_detail::FieldEncoder encoder(separator);
    std::string line;
    for (const std::vector<std::string>& row : table) {
        line.clear();
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i != 0) {
                line += separator;
            }
            encoder.append(line, row[i]);
        }
        line += '\n';
        // Each row reaches the system before the next one is encoded.
        if (!file.writeAll(line.data(), line.size())) {
            tabrel_detail::reportFailure("Unable to write file: ", path, "");
            return false;
        }
    }
    if (!file.close()) {
        tabrel_detail::reportFailure("Unable to write file: ", path, "");
        return false;
    }
    return true;
}

bool Tabrel::write(const std::string& path, NumberTable& table, std::string separator) {
    // The whole table is rendered before the file is opened, so running out
    // of memory leaves an existing file as it was.
    const std::string decimalPoint = tabrel_detail::currentDecimalPoint();
    StringTable rendered;
    rendered.reserve(table.size());
    for (const std::vector<double>& values : table) {
        std::vector<std::string>& row = rendered.emplace_back();
        row.reserve(values.size());
        for (const double value : values) {
            tabrel_detail::appendNumber(row.emplace_back(), value, decimalPoint);
        }
    }
    return write(path, rendered, std::move(separator));
}
