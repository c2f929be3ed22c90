// SPDX-License-Identifier: MIT
// The writing side: the two Tabrel::write overloads.
//
// A field is wrapped in double quotes, its own double quotes doubled, exactly
// when writing it raw could read back differently: when it holds a byte the
// reader treats specially (line feed, double quote, the separator) or one that
// other readers of delimited text commonly do (comma, vertical bar, carriage
// return). Everything else is written unchanged, so any table written with a
// one-byte separator other than line feed and double quote reads back as it
// was (a row with no fields reads back as one empty field).
//
// The bytes are checked 16 at a time with SSE2, and long fields and whole
// rows 32 at a time with AVX2 where the processor has it (hasAvx2): the row
// loop is compiled once for each.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <langinfo.h>

#include "cpu.hpp"
#include "file.hpp"
#include "number.hpp"
#include "tabrel.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(TABREL_AVX2_PATH)
#include <immintrin.h>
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

#if defined(TABREL_AVX2_PATH)
// The same checks 32 bytes at a time, for the writer's AVX2 instantiation.

/// Marks the bytes of `block` that always need a field wrapped, and with
/// `CheckSeparator` those equal to `separator`.
template <bool CheckSeparator>
__attribute__((target("avx2"))) inline __m256i specialsAvx2(__m256i block, __m256i separator) {
    __m256i hits = CheckSeparator ? _mm256_cmpeq_epi8(block, separator) : _mm256_setzero_si256();
    for (const char c : alwaysWrapped) {
        hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(block, _mm256_set1_epi8(c)));
    }
    return hits;
}

/// copyIfPlain for a field of at least 32 bytes: copies it to `out` 32 bytes
/// a step, the last step ending where the field ends; true when it holds no
/// byte that needs wrapping.
template <bool CheckSeparator>
__attribute__((target("avx2"))) inline bool copyIfPlainAvx2(char* out, const std::string& field, char separatorByte) {
    const char* const data = field.data();
    const std::size_t size = field.size();
    const __m256i separator = _mm256_set1_epi8(separatorByte);
    for (std::size_t i = 0;; i += 32) {
        const std::size_t at = size - i > 32 ? i : size - 32;
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), block);
        const __m256i hits = specialsAvx2<CheckSeparator>(block, separator);
        if (_mm256_testz_si256(hits, hits) == 0) {
            return false;
        }
        if (at == size - 32) {
            return true;
        }
    }
}

/// onlySeparators' count over the whole 32-byte blocks from `p`: false as
/// soon as a byte other than the separator needs wrapping, else adds the
/// separators to `found` and moves `p` past the blocks.
__attribute__((target("avx2"))) inline bool countSeparatorsAvx2(const char*& p, const char* end, bool hasSeparator,
                                                                char separator, std::size_t& found) {
    const __m256i separatorBytes = _mm256_set1_epi8(separator);
    const __m256i zero = _mm256_setzero_si256();
    while (end - p >= 32) {
        __m256i counts = zero;
        for (int block = 0; block < 255 && end - p >= 32; ++block, p += 32) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            const __m256i isSeparator = hasSeparator ? _mm256_cmpeq_epi8(bytes, separatorBytes) : zero;
            const __m256i others = _mm256_andnot_si256(isSeparator, specialsAvx2<false>(bytes, zero));
            if (_mm256_testz_si256(others, others) == 0) {
                return false;
            }
            counts = _mm256_sub_epi8(counts, isSeparator);
        }
        const __m256i sums = _mm256_sad_epu8(counts, zero);
        found += static_cast<std::size_t>(_mm256_extract_epi64(sums, 0)) +
                 static_cast<std::size_t>(_mm256_extract_epi64(sums, 1)) +
                 static_cast<std::size_t>(_mm256_extract_epi64(sums, 2)) +
                 static_cast<std::size_t>(_mm256_extract_epi64(sums, 3));
    }
    return true;
}
#endif

/// True when the 16 bytes from the start of the string's content lie within
/// its own handle: a short string keeps its bytes in a buffer there, and one
/// 16-byte move copies it whatever its length.
inline bool inHandle(const std::string& field) {
    const auto offset = reinterpret_cast<std::uintptr_t>(field.data()) - reinterpret_cast<std::uintptr_t>(&field);
    return offset <= sizeof(std::string) - 16 && field.size() <= 16;
}

/// Copies the field to `out`, which has room for 16 bytes more than the
/// field, and returns the end of the copy. A string held in its handle is
/// copied with one 16-byte move, with no branch on its length to mispredict;
/// the bytes moved past its end are overwritten by what follows or lie past
/// the row.
inline char* copyField(char* out, const std::string& field) {
    if (inHandle(field)) {
        std::memcpy(out, field.data(), 16);
        return out + field.size();
    }
    return std::copy_n(field.data(), field.size(), out);
}

enum ByteClass : unsigned char {
    Plain = 0,
    Special = 1,         // always needs wrapping
    SeparatorStart = 2,  // may start the separator
};

/// Writes the field wrapped in double quotes, its own double quotes doubled,
/// and returns the end of what it wrote: at most 2 * size + 2 bytes, and
/// `out` has room for 16 more.
inline char* copyWrapped(char* out, const std::string& field) {
    *out++ = '"';
    const char* p = field.data();
    const char* const end = p + field.size();
#if defined(__SSE2__)
    // 16 bytes at a time: each block is copied whole, then kept up to and
    // including its first double quote, which is written a second time.
    const __m128i quotes = _mm_set1_epi8('"');
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
        const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, quotes)));
        if (hits == 0) {
            p += 16;
            out += 16;
            continue;
        }
        const auto kept = static_cast<std::size_t>(__builtin_ctz(hits)) + 1;
        p += kept;
        out += kept;
        *out++ = '"';
    }
    // The last bytes: when the 16 bytes that end the field hold no double
    // quote, they are copied with one move that ends where the field's bytes
    // end; the bytes it rewrites before `out` were copied from those same
    // bytes, unchanged. A field held in its handle is read as 16 bytes there.
    const auto rest = static_cast<std::size_t>(end - p);
    if (rest != 0 && (field.size() >= 16 || inHandle(field))) {
        const char* const from = field.size() >= 16 ? end - 16 : field.data();
        const auto skipped = static_cast<std::size_t>(p - from);  // bytes before p in the block
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, quotes)));
        if (field.size() >= 16 ? hits == 0 : (hits & ((1U << rest) - 1)) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out - skipped), block);
            p = end;
            out += rest;
        }
    }
#endif
    for (; p < end; ++p) {
        *out++ = *p;
        if (*p == '"') {
            *out++ = '"';
        }
    }
    *out++ = '"';
    return out;
}

/// Decides per field whether it must be wrapped, looking at its bytes once.
/// With `Avx2` its long fields are checked 32 bytes at a time.
template <bool Avx2>
class FieldEncoder {
public:
    explicit FieldEncoder(const std::string& separator)
        : separator_(separator),
          firstByte_(separator.empty() ? ',' : separator[0]),
          separatorAlwaysWrapped_(isAlwaysWrapped(firstByte_)) {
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
        // Blocks holding no byte of interest are skipped 16 at a time, the
        // last one overlapping the one before it. A byte that always needs
        // wrapping settles it; a byte that may start a longer separator is
        // looked at, from its block on, one byte at a time.
        if (size >= 16) {
            const __m128i first = _mm_set1_epi8(firstByte_);
            for (;; i += 16) {
                const std::size_t at = std::min(i, size - 16);
                const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
                if (_mm_movemask_epi8(fixedSpecials(block)) != 0) {
                    return true;
                }
                if (_mm_movemask_epi8(_mm_cmpeq_epi8(block, first)) != 0) {
                    i = at;
                    break;
                }
                if (at == size - 16) {
                    return false;
                }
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

    /// The length of the field's written form.
    std::size_t encodedSize(const std::string& field) const {
        if (!needsWrapping(field)) {
            return field.size();
        }
        return field.size() + 2 + static_cast<std::size_t>(std::count(field.begin(), field.end(), '"'));
    }

    /// Writes the field's written form to `out`, which has room for it and
    /// 16 bytes more, and returns its end.
    char* encode(char* out, const std::string& field) const {
#if defined(__SSE2__)
        if (separator_.size() <= 1) {
            const bool plain = separatorAlwaysWrapped_ ? copyIfPlain<false>(out, field) : copyIfPlain<true>(out, field);
            return plain ? out + field.size() : copyWrapped(out, field);
        }
#endif
        return needsWrapping(field) ? copyWrapped(out, field) : copyField(out, field);
    }

private:
#if defined(__SSE2__)
    /// With a separator of at most one byte: copies the field to `out` and
    /// checks it on the way; true when the copy is its written form. With
    /// `CheckSeparator` false the separator is one of the always-wrapped
    /// bytes (or empty), and the blocks are not compared with it again.
    template <bool CheckSeparator>
    bool copyIfPlain(char* out, const std::string& field) const {
        const char* const data = field.data();
        const std::size_t size = field.size();
#if defined(TABREL_AVX2_PATH)
        if constexpr (Avx2) {
            if (size >= 32) {
                return copyIfPlainAvx2<CheckSeparator>(out, field, firstByte_);
            }
        }
#endif
        const __m128i separator = _mm_set1_epi8(firstByte_);
        // Copies the 16 bytes at `at` and marks those that need wrapping.
        const auto copy = [data, out, separator](std::size_t at) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), block);
            const __m128i hits = fixedSpecials(block);
            return CheckSeparator ? _mm_or_si128(hits, _mm_cmpeq_epi8(block, separator)) : hits;
        };
        if (size >= 16) {
            // 32 bytes a step. The last step's two blocks end where the field
            // ends, overlapping what came before (or each other).
            std::size_t i = 0;
            for (; size - i > 32; i += 32) {
                if (_mm_movemask_epi8(_mm_or_si128(copy(i), copy(i + 16))) != 0) {
                    return false;
                }
            }
            const __m128i last = _mm_or_si128(copy(std::min(i, size - 16)), copy(size - 16));
            return _mm_movemask_epi8(last) == 0;
        }
        if (inHandle(field)) {
            const auto hits = static_cast<unsigned>(_mm_movemask_epi8(copy(0)));
            return (hits & ((1U << size) - 1)) == 0;
        }
        std::copy_n(data, size, out);
        return !needsWrapping(field);
    }
#endif

    std::array<unsigned char, 256> classes_{};
    const std::string& separator_;
    // The separator's first byte, or for no separator a comma, which is
    // always wrapped anyway: the byte the blocks are compared with.
    const char firstByte_;
    const bool separatorAlwaysWrapped_;  // firstByte_ is always wrapped: no compare needed
};

/// Encodes whole rows into one buffer. With a separator of at most one byte,
/// a row is first copied out raw and checked in one pass: when it holds no
/// byte that needs wrapping other than its own separators, the raw copy is
/// its written form, which is the common case. Otherwise the row is encoded
/// field by field.
template <bool Avx2>
class RowEncoder {
public:
    explicit RowEncoder(const std::string& separator) : separator_(separator), fields_(separator) {}

    /// The row's written form, its line feed included.
    std::pair<const char*, std::size_t> encode(const std::vector<std::string>& row) {
        // Tables whose rows need wrapping tend to need it in most rows: after
        // a row that did, only every eighth row is tried raw first.
        if (separator_.size() <= 1 && !row.empty() && (rawWorked_ || ++rowsSinceRawTried_ % 8 == 0)) {
            rawWorked_ = encodeRaw(row);
            if (rawWorked_) {
                return {buffer_.get(), size_};
            }
        }
        encodeFields(row);
        return {buffer_.get(), size_};
    }

private:
    /// Makes room for `bytes` more at `out` and returns where `out` now is.
    /// At the start of a row the buffer is replaced by one of what is needed
    /// (4 KiB at least), the old one released first; within a row it grows
    /// to what is needed or to half as much again, whichever is more, so that
    /// a row of many fields is not copied at every field. The new bytes are
    /// not filled: every byte of a row is written before it is read.
    char* room(const char* out, std::size_t bytes) {
        const auto used = static_cast<std::size_t>(out - buffer_.get());
        if (capacity_ - used < bytes) {
            std::size_t capacity = used + bytes;
            if (used == 0) {
                buffer_.reset();
                capacity_ = 0;
                capacity = std::max(capacity, std::size_t{4096});
            } else {
                capacity = std::max(capacity, capacity_ + capacity_ / 2);
            }
            std::unique_ptr<char[]> grown(new char[capacity]);
            std::copy_n(buffer_.get(), used, grown.get());
            buffer_ = std::move(grown);
            capacity_ = capacity;
        }
        return buffer_.get() + used;
    }

    /// Copies the row raw; true when that copy is its written form.
    bool encodeRaw(const std::vector<std::string>& row) {
        // Locals, not members: the copies below could otherwise make the
        // compiler reload them for every field.
        const bool hasSeparator = !separator_.empty();
        const char separator = hasSeparator ? separator_[0] : '\0';
        const std::string* field = row.data();
        const std::string* const last = field + row.size();
        // Room for the row's bytes, a separator or the line feed after each
        // field, and the 16 bytes the last field's move may reach past it.
        std::size_t bytes = row.size() + 16;
        for (const std::string& each : row) {
            bytes += each.size();
        }
        char* out = room(buffer_.get(), bytes);
        for (; field != last; ++field) {
            out = copyField(out, *field);
            *out = separator;  // after the last field, replaced by the line feed
            out += hasSeparator ? 1 : 0;
        }
        if (hasSeparator) {
            --out;
        }
        const std::size_t separators = hasSeparator ? row.size() - 1 : 0;
        if (!onlySeparators(buffer_.get(), out, separators)) {
            return false;
        }
        *out++ = '\n';
        size_ = static_cast<std::size_t>(out - buffer_.get());
        return true;
    }

    /// True when [p, end) holds exactly `separators` bytes that would need a
    /// field wrapped, all of them the one-byte separator.
    bool onlySeparators(const char* p, const char* end, std::size_t separators) const {
        const bool hasSeparator = !separator_.empty();
        const char separator = hasSeparator ? separator_[0] : '\0';
        std::size_t found = 0;
#if defined(TABREL_AVX2_PATH)
        if constexpr (Avx2) {
            if (!countSeparatorsAvx2(p, end, hasSeparator, separator, found)) {
                return false;
            }
        }
#endif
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

    /// Writes the row field by field, wrapping the fields that need it.
    void encodeFields(const std::vector<std::string>& row) {
        char* out = buffer_.get();
        for (std::size_t i = 0; i < row.size(); ++i) {
            const std::string& field = row[i];
            // The separator, the field at its longest wrapped, a line feed
            // and the 16 bytes copyField may move. When that does not fit, a
            // long field makes room for its exact written form instead.
            std::size_t bytes = separator_.size() + 2 * field.size() + 19;
            const auto used = static_cast<std::size_t>(out - buffer_.get());
            if (capacity_ - used < bytes && field.size() > 4096) {
                bytes = separator_.size() + fields_.encodedSize(field) + 17;
            }
            out = room(out, bytes);
            if (i != 0) {
                out = std::copy(separator_.begin(), separator_.end(), out);
            }
            out = fields_.encode(out, field);
        }
        out = room(out, 1);
        *out++ = '\n';
        size_ = static_cast<std::size_t>(out - buffer_.get());
    }

    const std::string& separator_;
    FieldEncoder<Avx2> fields_;
    std::unique_ptr<char[]> buffer_;  // grown to the longest row
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    bool rawWorked_ = true;
    unsigned rowsSinceRawTried_ = 0;
};

/// Encodes and writes the table's rows, each handed to the system before the
/// next is encoded; false when a write fails.
template <bool Avx2>
inline bool writeRows(File& file, const Tabrel::StringTable& table, const std::string& separator) {
    RowEncoder<Avx2> encoder(separator);
    std::size_t whole = 0;  // bytes of the rows written so far
    for (const std::vector<std::string>& row : table) {
        const auto line = encoder.encode(row);
        if (!file.writeAll(line.first, line.second)) {
            // Part of the row may have reached the file: cut it back to the
            // rows before, so that what it holds reads back as whole rows.
            // Where that fails too (a pipe, a device), the failure is
            // reported all the same.
            file.truncate(whole);
            return false;
        }
        whole += line.second;
    }
    return true;
}

// The row loop with the encoders inlined into it: once for every processor,
// once for those with AVX2.
#if defined(__GNUC__)
[[gnu::flatten]]
#endif
bool writeRowsBaseline(File& file, const Tabrel::StringTable& table, const std::string& separator) {
    return writeRows<false>(file, table, separator);
}

#if defined(TABREL_AVX2_PATH)
[[gnu::flatten]] __attribute__((target("avx2"))) bool writeRowsAvx2(File& file, const Tabrel::StringTable& table,
                                                                    const std::string& separator) {
    return writeRows<true>(file, table, separator);
}
#endif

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
    // The calling thread's locale (uselocale's, else the global one), read
    // from the locale's own data: localeconv would fill one structure that
    // every thread shares.
    const char* point = ::nl_langinfo(RADIXCHAR);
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
#if defined(TABREL_AVX2_PATH)
    const bool written = tabrel_detail::hasAvx2() ? tabrel_detail::writeRowsAvx2(file, table, separator)
                                                  : tabrel_detail::writeRowsBaseline(file, table, separator);
#else
    const bool written = tabrel_detail::writeRowsBaseline(file, table, separator);
#endif
    if (!written) {
        tabrel_detail::reportFailure("Unable to write file: ", path, "");
        return false;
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
