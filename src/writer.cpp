// The writing side: the two Tabrel::write overloads.
//
// A field is wrapped in double quotes, its own double quotes doubled, exactly
// when writing it raw could read back differently: when it holds a byte the
// reader treats specially (line feed, double quote, the separator) or one that
// other readers of delimited text commonly do (comma, vertical bar, carriage
// return). Everything else is written unchanged, so any table written with a
// one-byte separator other than line feed and double quote reads back as it
// was (a row with no fields reads back as one empty field).

#include <algorithm>
#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "file.hpp"
#include "number.hpp"
#include "tabrel.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tabrel_detail {
namespace {

/// The bytes that always need a field wrapped, whatever the separator.
constexpr std::array<char, 5> alwaysWrapped = {',', '|', '\r', '\n', '"'};

inline bool isAlwaysWrapped(char c) {
    return std::find(alwaysWrapped.begin(), alwaysWrapped.end(), c) != alwaysWrapped.end();
}

#if defined(__SSE2__)
/// Marks the bytes of `block` that always need a field wrapped.
inline __m128i fixedSpecials(__m128i block) {
    __m128i hits = _mm_setzero_si128();
    for (const char c : alwaysWrapped) {
        hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(c)));
    }
    return hits;
}
#endif

/// Copies `size` bytes, sizeof(Word) <= size <= 2 * sizeof(Word), as two
/// word moves that may overlap.
template <typename Word>
inline void copyTwoWords(char* out, const char* in, std::size_t size) {
    Word head = 0;
    Word tail = 0;
    std::memcpy(&head, in, sizeof head);
    std::memcpy(&tail, in + size - sizeof tail, sizeof tail);
    std::memcpy(out, &head, sizeof head);
    std::memcpy(out + size - sizeof tail, &tail, sizeof tail);
}

/// Copies `size` bytes to `out` and returns the end of the copy. Short fields,
/// the common case, take fixed-size moves rather than a call to memcpy; every
/// byte read lies within the field.
inline char* copyBytes(char* out, const char* in, std::size_t size) {
    if (size > 16) {
        return std::copy_n(in, size, out);
    }
    if (size >= 8) {
        copyTwoWords<std::uint64_t>(out, in, size);
    } else if (size >= 4) {
        copyTwoWords<std::uint32_t>(out, in, size);
    } else if (size > 0) {
        out[0] = in[0];
        out[size / 2] = in[size / 2];
        out[size - 1] = in[size - 1];
    }
    return out + size;
}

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
        for (const char c : alwaysWrapped) {
            classes_[static_cast<unsigned char>(c)] = Special;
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
        std::size_t i = 0;
#if defined(__SSE2__)
        // Blocks holding no byte of interest are skipped 16 at a time.
        const __m128i first = _mm_set1_epi8(separator_.empty() ? ',' : separator_[0]);
        for (; size - i >= 16; i += 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            if (_mm_movemask_epi8(_mm_or_si128(fixedSpecials(block), _mm_cmpeq_epi8(block, first))) != 0) {
                break;
            }
        }
#endif
        for (; i < size; ++i) {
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

/// Encodes whole rows. With a separator of at most one byte, a row is first
/// copied out raw and checked in one pass: when it holds no byte that needs
/// wrapping other than its own separators, the raw copy is its written form,
/// which is the common case. Otherwise the row is encoded field by field.
class RowEncoder {
public:
    explicit RowEncoder(const std::string& separator) : separator_(separator), fields_(separator) {}

    /// The row's written form, its line feed included.
    std::pair<const char*, std::size_t> encode(const std::vector<std::string>& row) {
        if (separator_.size() <= 1 && !row.empty() && encodeRaw(row)) {
            return {raw_.data(), rawSize_};
        }
        line_.clear();
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i != 0) {
                line_ += separator_;
            }
            fields_.append(line_, row[i]);
        }
        line_ += '\n';
        return {line_.data(), line_.size()};
    }

private:
    /// Copies the row raw into raw_; true when that copy is its written form.
    bool encodeRaw(const std::vector<std::string>& row) {
        // Locals, not members: the copies below could otherwise make the
        // compiler reload them for every field.
        const bool hasSeparator = !separator_.empty();
        const char separator = hasSeparator ? separator_[0] : '\0';
        const std::string* field = row.data();
        const std::string* const last = field + row.size();
        char* base = raw_.data();
        char* out = base;
        char* limit = base + raw_.size();
        for (; field != last; ++field) {
            const std::size_t size = field->size();
            if (static_cast<std::size_t>(limit - out) < size + 2) {  // the field, a separator, a line feed
                const auto used = static_cast<std::size_t>(out - base);
                raw_.resize(2 * (used + size + 2));
                base = raw_.data();
                out = base + used;
                limit = base + raw_.size();
            }
            out = copyBytes(out, field->data(), size);
            *out = separator;  // after the last field, replaced by the line feed
            out += hasSeparator ? 1 : 0;
        }
        if (hasSeparator) {
            --out;
        }
        const std::size_t separators = hasSeparator ? row.size() - 1 : 0;
        if (!onlySeparators(base, out, separators)) {
            return false;
        }
        *out++ = '\n';
        rawSize_ = static_cast<std::size_t>(out - base);
        return true;
    }

    /// True when [p, end) holds exactly `separators` bytes that would need a
    /// field wrapped, all of them the one-byte separator.
    bool onlySeparators(const char* p, const char* end, std::size_t separators) const {
        const bool hasSeparator = !separator_.empty();
        const char separator = hasSeparator ? separator_[0] : '\0';
        std::size_t found = 0;
#if defined(__SSE2__)
        // Separators are counted per byte lane (each match subtracts -1) and
        // the lanes summed every 255 blocks, before any of them can overflow.
        const __m128i separatorBytes = _mm_set1_epi8(separator);
        const __m128i zero = _mm_setzero_si128();
        while (end - p >= 16) {
            __m128i counts = zero;
            for (int block = 0; block < 255 && end - p >= 16; ++block, p += 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const __m128i isSeparator = hasSeparator ? _mm_cmpeq_epi8(bytes, separatorBytes) : zero;
                if (_mm_movemask_epi8(_mm_andnot_si128(isSeparator, fixedSpecials(bytes))) != 0) {
                    return false;
                }
                counts = _mm_sub_epi8(counts, isSeparator);
            }
            const __m128i sums = _mm_sad_epu8(counts, zero);
            found += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                     static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
        }
#endif
        for (; p < end; ++p) {
            const char c = *p;
            if (hasSeparator && c == separator) {
                ++found;
            } else if (isAlwaysWrapped(c)) {
                return false;
            }
        }
        return found == separators;
    }

    const std::string& separator_;
    FieldEncoder fields_;
    std::string raw_ = std::string(4096, '\0');  // grown to the longest row, written through data()
    std::size_t rawSize_ = 0;
    std::string line_;
};

/// Asks for the memory of the rows after `row` ahead of time, so that it
/// arrives while the current row is in the system's hands: the handles of
/// the row after next, and the bytes of the next row's fields (whose handles
/// were asked for one row earlier).
inline void prefetchAhead(const Tabrel::StringTable& table, std::size_t row) {
    if (row + 2 < table.size()) {
        const auto* handles = reinterpret_cast<const char*>(table[row + 2].data());
        const std::size_t bytes = table[row + 2].size() * sizeof(std::string);
        for (std::size_t at = 0; at < bytes; at += 64) {
            __builtin_prefetch(handles + at);
        }
    }
    if (row + 1 < table.size()) {
        for (const std::string& field : table[row + 1]) {
            if (field.size() > 15) {  // stored apart from its handle
                for (std::size_t at = 0; at < field.size(); at += 64) {
                    __builtin_prefetch(field.data() + at);
                }
            }
        }
    }
}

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
    tabrel_detail::RowEncoder encoder(separator);
    for (std::size_t r = 0; r < table.size(); ++r) {
        tabrel_detail::prefetchAhead(table, r);
        const auto line = encoder.encode(table[r]);
        // Each row reaches the system before the next one is encoded.
        if (!file.writeAll(line.first, line.second)) {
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
