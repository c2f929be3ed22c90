// SPDX-License-Identifier: MIT
// The writing core: rows in, bytes handed to the system row by row.
//
// A field is wrapped in double quotes, its own double quotes doubled, exactly
// when writing it raw could read back differently: when it holds a byte the
// reader treats specially (line feed, double quote, the separator) or one that
// other readers of delimited text commonly do (comma, vertical bar, carriage
// return). Everything else is written unchanged, so any table written with a
// one-byte separator other than line feed and double quote reads back as it
// was (a row with no fields reads back as one empty field).
//
// Each field is copied to the row's buffer and checked in the same pass, a
// vector of bytes at a time: a byte that is always wrapped settles it, and
// the separator is found by its first byte and a compare. A field that needs
// wrapping is then written again, wrapped.
//
// A NumberTable is rendered first, whole, into one buffer that holds the
// file's bytes and nothing else (its size counted before, from each value's
// number of integer digits); both tables' lines then go to the system
// through one loop, writeLines, which also cuts a failed write back to
// whole lines, a NumberTable's each found in the buffer by its line feeds.
//
// Memory: the row's buffer is sized for the row as if no field needed
// wrapping; a field that does makes room for exactly what it adds, and when
// that outgrows the buffer the rest of the row is measured first, so that
// the buffer grows once, to the row's exact written size. It keeps its size
// for the next rows and is never filled with anything but the row.

#include "writer.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bytes.hpp"
#include "file.hpp"
#include "number.hpp"
#include "simd_scalar.hpp"
#include "simd_sse2.hpp"

namespace tabrel_detail {
namespace {

/// The byte a field's bytes are compared with when there is no separator:
/// one that is always wrapped anyway, so that it wraps no other field.
constexpr char noSeparatorStandIn = comma;

/// The separator, and the byte a field's bytes are compared with to find it:
/// its first, or the stand-in for no separator.
struct Separator {
    explicit Separator(const std::string& separator)
        : text(separator), first(separator.empty() ? noSeparatorStandIn : separator[0]) {}
    const std::string& text;
    const char first;
};

/// Fields shorter than a vector are read as words of this many bytes, and
/// the row's buffer keeps this many to spare after the row.
constexpr std::size_t wordSize = 8;

/// a + b, or the largest size where that does not fit a std::size_t: a
/// buffer of that size cannot be allocated (std::bad_alloc), where a wrapped
/// sum would allocate too little and be overrun. Only a 32-bit system's
/// sizes come near it: a long separator between many fields, or a field of
/// more than 2 GiB of double quotes, each of which is written twice.
std::size_t sizeSum(std::size_t a, std::size_t b) {
    return a > SIZE_MAX - b ? SIZE_MAX : a + b;
}

/// Whether the field [data, data + size), whose byte at `at` is always
/// wrapped or the separator's first byte, must be wrapped for it.
inline bool wrapsAt(const char* data, std::size_t size, std::size_t at, const Separator& separator) {
    return isAlwaysWrapped(data[at]) || (separator.text.size() <= size - at &&
                                         std::memcmp(data + at, separator.text.data(), separator.text.size()) == 0);
}

/// Whether any of the bytes that `hits` marks, counted from `at`, makes the
/// field need wrapping.
template <typename Mask>
bool wrapsAtAny(Mask hits, std::size_t at, const char* data, std::size_t size, const Separator& separator) {
    for (; hits != 0; hits &= hits - 1) {
        if (wrapsAt(data, size, at + static_cast<std::size_t>(__builtin_ctz(hits)), separator)) {
            return true;
        }
    }
    return false;
}

/// The bytes of a field shorter than a vector that may need it wrapped,
/// read as one or two words with no branch on its length: below a word each
/// byte from its length on reads as the string's terminating NUL; from a
/// word on, the second word ends where the field ends. With `Copy` the words
/// are stored whole at `out`, which has room.
template <typename Simd, bool Copy>
typename Simd::Mask shortFieldHits(char* out, const char* data, std::size_t size, char separatorStart) {
    if (size < wordSize) {
        std::uint64_t word = 0;
        for (std::size_t k = 0; k < wordSize; ++k) {
            word |= std::uint64_t{static_cast<unsigned char>(data[std::min(k, size)])} << (CHAR_BIT * k);
        }
        if (Copy) {
            storeWord(out, word);
        }
        return Simd::wordWrapMask(word, separatorStart) & ((typename Simd::Mask{1} << size) - 1);
    }
    const std::uint64_t low = loadWord(data);
    const std::uint64_t high = loadWord(data + size - wordSize);
    if (Copy) {
        storeWord(out + size - wordSize, high);
        storeWord(out, low);
    }
    return Simd::wordWrapMask(low, separatorStart) | Simd::wordWrapMask(high, separatorStart) << (size - wordSize);
}

/// Whether the field needs wrapping, looking at each of its bytes once; with
/// `Copy` the field is copied to `out` on the way (a copy to be overwritten
/// when the answer is yes), and `out` has room for wordSize bytes more.
/// Fields of a vector or more are taken a vector at a time, the last vector
/// ending where the field ends; shorter ones a word or two at a time.
template <typename Simd, bool Copy>
bool needsWrapping(char* out, const char* data, std::size_t size, const Separator& separator) {
    constexpr std::size_t width = Simd::width;
    if (size < width) {
        return wrapsAtAny(shortFieldHits<Simd, Copy>(out, data, size, separator.first), 0, data, size, separator);
    }
    for (std::size_t at = 0;;) {  // the bytes before `at` are checked
        const std::size_t step = std::min(at, size - width);
        if (Copy) {
            Simd::copy(out + step, data + step);
        }
        const auto hits = Simd::wrapMask(data + step, separator.first) & (~typename Simd::Mask{0} << (at - step));
        if (wrapsAtAny(hits, step, data, size, separator)) {
            return true;
        }
        if (step == size - width) {
            return false;
        }
        at = step + width;
    }
}

/// The number of double quotes in [data, data + size).
template <typename Simd>
std::size_t countQuotes(const char* data, std::size_t size) {
    std::size_t count = 0;
    std::size_t at = 0;
    for (; size - at >= Simd::width; at += Simd::width) {
        count += static_cast<std::size_t>(__builtin_popcount(Simd::stepMask(data + at, quote)));
    }
    return count + static_cast<std::size_t>(std::count(data + at, data + size, quote));
}

/// Writes the field wrapped in double quotes, its own double quotes doubled,
/// to `out`, which has room for exactly that, and returns its end.
template <typename Simd>
char* copyWrapped(char* out, const char* data, std::size_t size) {
    constexpr std::size_t width = Simd::width;
    *out++ = quote;
    const char* p = data;
    const char* const end = data + size;
    // A vector at a time: each is copied whole, then kept up to and
    // including its first double quote, which is written a second time.
    while (static_cast<std::size_t>(end - p) >= width) {
        Simd::copy(out, p);
        const auto quotes = Simd::stepMask(p, quote);
        const std::size_t kept = quotes == 0 ? width : static_cast<std::size_t>(__builtin_ctz(quotes)) + 1;
        p += kept;
        out += kept;
        if (quotes != 0) {
            *out++ = quote;
        }
    }
    // The last bytes: when the vector that ends the field holds no double
    // quote, it is copied with one move ending where the field ends; the
    // bytes it rewrites before `out` were copied from those same bytes.
    if (p != end && size >= width && Simd::stepMask(end - width, quote) == 0) {
        const auto skipped = static_cast<std::size_t>(p - (end - width));
        Simd::copy(out - skipped, end - width);
        out += end - p;
        p = end;
    }
    for (; p < end; ++p) {
        *out++ = *p;
        if (*p == quote) {
            *out++ = quote;
        }
    }
    *out++ = quote;
    return out;
}

/// Encodes whole rows into one buffer.
template <typename Simd>
class RowEncoder {
public:
    explicit RowEncoder(const std::string& separator) : separator_(separator) {}

    /// The row's written form, its line feed included.
    std::pair<const char*, std::size_t> encode(const std::vector<std::string>& row) {
        const std::string& separator = separator_.text;
        // The bytes still to come if no field needed wrapping: the fields,
        // the separators between them, the line feed and the spare bytes.
        // (Summing the sizes first also brings the row's strings into the
        // cache before the loop below needs them.)
        // The fields' sizes add up to what they take of memory, which cannot
        // overflow; the separators between them can.
        std::size_t rest = 1 + wordSize;
        for (const std::string& field : row) {
            rest += field.size();
        }
        if (row.size() > 1) {
            const std::size_t separators = row.size() - 1;
            rest = separator.size() > (SIZE_MAX - rest) / separators ? SIZE_MAX : rest + separator.size() * separators;
        }
        if (buffer_ == nullptr || capacity_ < rest) {
            buffer_.reset();  // nothing in it to keep: the old buffer goes first
            buffer_.reset(new char[rest]);
            capacity_ = rest;
        }
        char* out = buffer_.get();
        for (std::size_t i = 0; i < row.size(); ++i) {
            const std::string& field = row[i];
            if (i != 0) {
                // A one-byte separator, the usual one, is stored, not copied.
                out = separator.size() == 1 ? (*out = separator[0], out + 1)
                                            : std::copy(separator.begin(), separator.end(), out);
                rest -= separator.size();
            }
            rest -= field.size();
            if (!needsWrapping<Simd, true>(out, field.data(), field.size(), separator_)) {
                out += field.size();
                continue;
            }
            // Wrapped, the field takes more than the room kept for it: when
            // the buffer is short of that, it grows to the rest of the row's
            // exact written size.
            const std::size_t wrapped = sizeSum(field.size() + 2, countQuotes<Simd>(field.data(), field.size()));
            const auto used = static_cast<std::size_t>(out - buffer_.get());
            if (capacity_ - used < sizeSum(wrapped, rest)) {
                out = grow(out, sizeSum(wrapped, writtenSize(row, i + 1)));
            }
            out = copyWrapped<Simd>(out, field.data(), field.size());
        }
        *out++ = lineFeed;
        return {buffer_.get(), static_cast<std::size_t>(out - buffer_.get())};
    }

private:
    /// The written size of the row from its field `from` on, the separator
    /// before each field, the line feed and the spare bytes included.
    std::size_t writtenSize(const std::vector<std::string>& row, std::size_t from) const {
        std::size_t size = 1 + wordSize;
        for (std::size_t i = from; i < row.size(); ++i) {
            const std::string& field = row[i];
            size = sizeSum(size, separator_.text.size() + field.size());
            if (needsWrapping<Simd, false>(nullptr, field.data(), field.size(), separator_)) {
                size = sizeSum(size, 2 + countQuotes<Simd>(field.data(), field.size()));
            }
        }
        return size;
    }

    /// Makes the buffer hold the row so far, which ends at `rowEnd`, and
    /// `needed` bytes more; returns where the row now ends.
    char* grow(const char* rowEnd, std::size_t needed) {
        const auto used = static_cast<std::size_t>(rowEnd - buffer_.get());
        if (used == 0) {
            buffer_.reset();  // nothing to keep: the old buffer goes first
        }
        std::unique_ptr<char[]> larger(new char[sizeSum(used, needed)]);
        if (used != 0) {
            std::memcpy(larger.get(), buffer_.get(), used);
        }
        buffer_ = std::move(larger);
        capacity_ = sizeSum(used, needed);
        return buffer_.get() + used;
    }

    const Separator separator_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
};

/// The one loop behind both writers: hands `count` lines to the system one
/// at a time, line(i) giving the bytes of line i, each written before the
/// next is asked for. False when a write fails.
template <typename Line>
bool writeLines(File& file, std::size_t count, const Line& line) {
    std::uint64_t whole = 0;  // bytes of the lines written so far, past 4 GiB on a 32-bit system too
    for (std::size_t i = 0; i < count; ++i) {
        const std::pair<const char*, std::size_t> bytes = line(i);
        if (!file.writeAll(bytes.first, bytes.second)) {
            // Part of the line may have reached the file: cut it back to the
            // lines before, so that what it holds reads back as whole rows.
            // Where that fails too (a pipe, a device), the failure is
            // reported all the same, and errno keeps the write's reason.
            const int reason = errno;
            file.truncate(whole);
            errno = reason;
            return false;
        }
        whole += bytes.second;
    }
    return true;
}

/// Values as fields of a file: the text std::to_string gives, wrapped as
/// the string writer wraps a field.
///
/// A finite value's bytes are digits, a minus sign and the decimal point's.
/// So when the point holds a byte that is always wrapped (a comma), every
/// finite value is wrapped; otherwise one can hold the separator only when
/// every byte of the separator is one of those, and then whether it does
/// depends on its digits.
class NumberFields {
public:
    explicit NumberFields(const std::string& separator)
        : point_(currentDecimalPoint()),
          rounding_(currentRounding()),
          separator_(separator),
          pointWraps_(std::any_of(point_.begin(), point_.end(), isAlwaysWrapped)),
          wrapping_(pointWraps_ ? 2 + static_cast<std::size_t>(std::count(point_.begin(), point_.end(), quote)) : 0),
          separatorInDigits_(!pointWraps_ && !separator.empty() &&
                             std::all_of(separator.begin(), separator.end(), [&](char c) {
                                 return (c >= '0' && c <= '9') || c == '-' || point_.find(c) != std::string::npos;
                             })) {}

    /// At least as many bytes as append() adds for the value, and at most
    /// one more. An infinity or a NaN (whose spelling is the platform's),
    /// and a finite value whose digits decide whether it is wrapped, are
    /// rendered to be counted.
    std::size_t sizeAtMost(double value) {
        if (std::isfinite(value) && !separatorInDigits_) {
            return finiteNumberSizeAtMost(value, point_.size(), rounding_) + wrapping_;
        }
        counted_.clear();
        append(counted_, value);
        return counted_.size();
    }

    const std::string& point() const { return point_; }

    void append(std::string& out, double value) {
        const std::size_t start = out.size();
        appendNumber(out, value, point_, rounding_);
        // The scalar primitives serve whatever the chosen implementation: a
        // value's text is at most about 317 bytes, and checked only where it
        // can wrap.
        if ((pointWraps_ || separatorInDigits_ || !std::isfinite(value)) &&
            needsWrapping<Scalar, false>(nullptr, out.data() + start, out.size() - start, separator_)) {
            // Wrapped where it stands, from a copy of its text, as the
            // string writer wraps a field.
            text_.assign(out.data() + start, out.size() - start);
            out.resize(start + text_.size() + 2 + countQuotes<Scalar>(text_.data(), text_.size()));
            copyWrapped<Scalar>(&out[start], text_.data(), text_.size());
        }
    }

private:
    const std::string point_;
    const Rounding rounding_;
    const Separator separator_;
    const bool pointWraps_;         // every finite value is wrapped
    const std::size_t wrapping_;    // what wrapping adds to it: two double quotes, the point's doubled
    const bool separatorInDigits_;  // a finite value may be wrapped, by its digits
    std::string counted_;           // a value's field, while it is counted
    std::string text_;              // a value's text, while it is wrapped
};

}  // namespace

RenderedLines renderNumbers(const Tabrel::NumberTable& table, const std::string& separator) {
    NumberFields fields(separator);
    // The file's size, counted first, so that its buffer is allocated once.
    std::size_t size = 0;
    for (const std::vector<double>& values : table) {
        size += 1 + (values.empty() ? 0 : separator.size() * (values.size() - 1));
        for (const double value : values) {
            size += fields.sizeAtMost(value);
        }
    }
    RenderedLines lines{table, std::string(),
                        static_cast<std::size_t>(std::count(separator.begin(), separator.end(), lineFeed)),
                        static_cast<std::size_t>(std::count(fields.point().begin(), fields.point().end(), lineFeed))};
    lines.bytes.reserve(size);
    for (const std::vector<double>& values : table) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i != 0) {
                lines.bytes += separator;
            }
            fields.append(lines.bytes, values[i]);
        }
        lines.bytes += lineFeed;
    }
    return lines;
}

namespace {

/// The line feeds in the line of a row of `values`, the one that ends it
/// included: where the separator or the decimal point holds any, theirs too.
std::size_t lineFeedsIn(const RenderedLines& lines, const std::vector<double>& values) {
    std::size_t feeds = 1;
    if (lines.separatorFeeds != 0 && !values.empty()) {
        feeds += lines.separatorFeeds * (values.size() - 1);
    }
    if (lines.pointFeeds != 0) {
        feeds +=
            lines.pointFeeds * static_cast<std::size_t>(std::count_if(
                                   values.begin(), values.end(), [](double value) { return std::isfinite(value); }));
    }
    return feeds;
}

}  // namespace

bool writeRendered(File& file, const RenderedLines& lines) {
    // Each line is found in the bytes: it ends at its row's last line feed.
    const char* next = lines.bytes.data();
    const char* const end = next + lines.bytes.size();
    return writeLines(file, lines.table.size(), [&](std::size_t i) {
        std::size_t feeds = lineFeedsIn(lines, lines.table[i]);
        const char* const start = next;
        for (; feeds != 0; --feeds) {
            next = static_cast<const char*>(std::memchr(next, lineFeed, static_cast<std::size_t>(end - next))) + 1;
        }
        return std::pair<const char*, std::size_t>(start, static_cast<std::size_t>(next - start));
    });
}

// The row loop, with the encoder inlined into it, once per instruction set
// for the table of implementations.
template <typename Simd>
[[gnu::flatten]] bool writeRows(File& file, const Tabrel::StringTable& table, const std::string& separator) {
    RowEncoder<Simd> encoder(separator);
    return writeLines(file, table.size(), [&](std::size_t i) { return encoder.encode(table[i]); });
}

template bool writeRows<Scalar>(File& file, const Tabrel::StringTable& table, const std::string& separator);

#if defined(TABREL_HAVE_SSE2)
template bool writeRows<Sse2>(File& file, const Tabrel::StringTable& table, const std::string& separator);
#endif

}  // namespace tabrel_detail
