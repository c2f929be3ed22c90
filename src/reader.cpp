// The reading side: Tabrel::parse and Tabrel::parseFromFile.
//
// The dialect, for the next maintainer:
//   - a line feed outside a quoted section ends the row; the delimiter (any
//     byte) ends the field; a double quote opens a quoted section anywhere in
//     a field, and the field goes on after the section closes;
//   - inside a quoted section every byte is content except the double quote:
//     two of them stand for one, a lone one closes the section;
//   - outside a quoted section a byte is tested as a line feed first, then
//     against the delimiter, then as a double quote: with the delimiter set to
//     a line feed every line is one field, and with the delimiter set to a
//     double quote no quoted section ever opens;
//   - carriage returns, NUL and all other bytes are content;
//   - at the end of the text a last line that holds any byte is a row, as if
//     a line feed followed it, even inside an unclosed quoted section.
//
// The reader is a machine of three states (Reader::State). Rather than
// stepping byte by byte it jumps to the next byte that matters in its state
// (outside a quoted section: line feed, delimiter, double quote; inside one:
// the double quote) and takes the run of ordinary bytes before it as one
// piece. The jumps use bit masks of those bytes, made 64 bytes at a time
// (with SSE2, or with AVX2 where the processor has it).
//
// Memory: every field and row is allocated once at its exact size, and the
// table's row array is reserved from the expected text size after a sample,
// so the loader's peak is the table itself plus one chunk.

#include "reader.hpp"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

#include "file.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(TABREL_AVX2_PATH)
#include <immintrin.h>
#endif

namespace tabrel_detail {

#if defined(TABREL_AVX2_PATH)
struct BlockMasks {
    std::uint64_t specials;  // line feeds, delimiters and double quotes
    std::uint64_t quotes;    // double quotes
};

/// The two masks of a 64-byte block for Scanner, 32 bytes at a time. Called
/// only where hasAvx2() holds.
__attribute__((target("avx2"))) inline BlockMasks scanAvx2(const char* block, char delimiter) {
    const __m256i lineFeeds = _mm256_set1_epi8('\n');
    const __m256i quoteBytes = _mm256_set1_epi8('"');
    const __m256i delimiters = _mm256_set1_epi8(delimiter);
    std::uint64_t specialBits = 0;
    std::uint64_t quoteBits = 0;
    for (std::size_t i = 0; i < 2; ++i) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * i));
        const __m256i quote = _mm256_cmpeq_epi8(bytes, quoteBytes);
        const __m256i special = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(bytes, lineFeeds), _mm256_cmpeq_epi8(bytes, delimiters)), quote);
        specialBits |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(special)))
                       << (32 * i);
        quoteBits |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(quote))) << (32 * i);
    }
    return {specialBits, quoteBits};
}
#endif

/// Finds the bytes that matter in one chunk: for each 64-byte block, one bit
/// mask of its line feeds, delimiters and double quotes, and one of its
/// double quotes alone. With `Avx2` the masks are made 32 bytes at a time.
template <bool Avx2>
class Scanner {
public:
    Scanner(const char* begin, const char* end, char delimiter) : base_(begin), end_(end), delimiter_(delimiter) {
        load();
    }

    /// The first byte at or after `from` that is a line feed, delimiter or
    /// double quote (or, with `quotesOnly`, a double quote), or the end.
    const char* next(const char* from, bool quotesOnly) {
        while (from < end_) {
            if (from < base_ || from - base_ >= 64) {  // outside the block scanned
                base_ = from;
                load();
            }
            const auto offset = static_cast<std::size_t>(from - base_);
            const std::uint64_t bits = (quotesOnly ? quotes_ : specials_) >> offset;
            if (bits != 0) {
                return from + __builtin_ctzll(bits);
            }
            if (end_ - base_ <= 64) {  // the last block: nothing after it
                break;
            }
            from = base_ + 64;
        }
        return end_;
    }

private:
    void load() {
        const auto left = static_cast<std::size_t>(end_ - base_);
        if (left >= 64) {
            scan(base_);
            return;
        }
        // The last, partial block: scanned from a copy, its missing bytes
        // masked off.
        char tail[64] = {};
        std::memcpy(tail, base_, left);
        scan(tail);
        const std::uint64_t valid = (std::uint64_t{1} << left) - 1;
        specials_ &= valid;
        quotes_ &= valid;
    }

    void scan(const char* block) {
#if defined(TABREL_AVX2_PATH)
        if constexpr (Avx2) {
            const BlockMasks masks = scanAvx2(block, delimiter_);
            specials_ = masks.specials;
            quotes_ = masks.quotes;
            return;
        }
#endif
#if defined(__SSE2__)
        const __m128i lineFeeds = _mm_set1_epi8('\n');
        const __m128i quotes = _mm_set1_epi8('"');
        const __m128i delimiters = _mm_set1_epi8(delimiter_);
        std::uint64_t specials = 0;
        std::uint64_t quoteBits = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
            const __m128i quote = _mm_cmpeq_epi8(bytes, quotes);
            const __m128i special =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, lineFeeds), _mm_cmpeq_epi8(bytes, delimiters)), quote);
            specials |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(special))) << (16 * i);
            quoteBits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(quote))) << (16 * i);
        }
        specials_ = specials;
        quotes_ = quoteBits;
#else
        specials_ = 0;
        quotes_ = 0;
        for (int i = 0; i < 64; ++i) {
            const char c = block[i];
            const std::uint64_t bit = std::uint64_t{1} << i;
            if (c == '"') {
                quotes_ |= bit;
            }
            if (c == '\n' || c == delimiter_ || c == '"') {
                specials_ |= bit;
            }
        }
#endif
    }

    const char* base_;  // start of the current block
    const char* const end_;
    const char delimiter_;
    std::uint64_t specials_ = 0;
    std::uint64_t quotes_ = 0;
};

/// Appends the field [from, to) of the current chunk to the row. A field of
/// fewer than 16 bytes lives in its string's own handle: it is made from a
/// fixed 15 bytes, then cut to its length, so that every such field takes the
/// same path through the copy, where copies of varying short lengths keep
/// mispredicting their branches.
inline void Reader::appendField(const char* from, const char* to) {
    const auto size = static_cast<std::size_t>(to - from);
    if (size < 16 && chunkEnd_ - from >= 15) {
        row_.emplace_back(from, 15).resize(size);
    } else {
        row_.emplace_back(from, to);
    }
}

inline void Reader::addPiece(const char* begin, const char* end) {
    if (begin == end) {
        return;
    }
    if (pieceEnd_ == begin) {  // continues the pending piece
        pieceEnd_ = end;
        return;
    }
    keepPiece();
    pieceBegin_ = begin;
    pieceEnd_ = end;
}

inline void Reader::keepPiece() {
    if (pieceBegin_ != pieceEnd_) {
        field_.append(pieceBegin_, static_cast<std::size_t>(pieceEnd_ - pieceBegin_));
    }
    pieceBegin_ = pieceEnd_ = nullptr;
}

/// Ends the field whose last piece is [begin, end).
inline void Reader::endField(const char* begin, const char* end) {
    addPiece(begin, end);
    if (field_.empty()) {  // one piece: straight from the input
        appendField(pieceBegin_, pieceEnd_);
    } else {
        keepPiece();
        row_.emplace_back(field_);  // a copy of exactly its size; field_ stays scratch
        field_.clear();
    }
    pieceBegin_ = pieceEnd_ = nullptr;
}

/// Ends the row; `lineEnd` is just past its last byte in the current chunk.
inline void Reader::endRow(const char* lineEnd) {
    if (table_.size() == table_.capacity()) {
        growTable(bytesBeforeChunk_ + static_cast<std::size_t>(lineEnd - chunk_));
    }
    const std::size_t width = row_.size();
    if (row_.capacity() == width) {
        // The usual case, rows as wide as the one before: the buffer itself
        // becomes the table's row, and the next row gets one of this width.
        table_.push_back(std::move(row_));
        row_.clear();
        row_.reserve(width);
    } else {
        // The table gets a row of exactly this width; the strings' handles
        // are moved into it and the buffer stays for the next row (rows of
        // varying width then cost one allocation each, as others do). Once
        // the width has settled, the buffer is made that wide, so that the
        // rows after take the usual case.
        table_.emplace_back(std::make_move_iterator(row_.begin()), std::make_move_iterator(row_.end()));
        row_.clear();
        if (rowsOfThisWidth_ >= 8) {
            std::vector<std::string>().swap(row_);
            row_.reserve(width);
        }
    }
    rowsOfThisWidth_ = width == lastWidth_ ? rowsOfThisWidth_ + 1 : 0;
    lastWidth_ = width;
    lineOpen_ = false;
}

void Reader::growTable(std::size_t bytesRead) {
    const std::size_t rows = table_.size();
    std::size_t capacity = rows < 16 ? 16 : 2 * rows;
    // After a sample of the text, the rows read so far per byte, projected
    // over the expected size with an eighth to spare: the table's row array
    // is then allocated once, not copied at every doubling (which would hold
    // the old and the new array at once). Capacity beyond what is filled is
    // address space only: the system backs it with memory when rows land.
    constexpr std::size_t sample = std::size_t{64} << 10;
    if (bytesRead >= sample && expectedBytes_ > bytesRead) {
        const double projected =
            static_cast<double>(rows) * static_cast<double>(expectedBytes_) / static_cast<double>(bytesRead) * 1.125;
        if (projected > static_cast<double>(capacity) && projected < static_cast<double>(table_.max_size())) {
            table_.reserve(static_cast<std::size_t>(projected));
            return;
        }
    }
    table_.reserve(capacity);
}

/// Outside a quoted section: up to the next line feed, delimiter or double
/// quote, which ends the field, the row or opens a section.
template <typename Scan>
inline const char* Reader::readUnquoted(Scan& scanner, const char* p, const char* end) {
    const char* special = nullptr;
    if (pieceBegin_ == pieceEnd_ && field_.empty()) {
        special = readPlainFields(scanner, p, end);
        if (p == end) {
            return p;
        }
        lineOpen_ = true;
    } else {
        special = scanner.next(p, false);
    }
    if (special == end) {
        addPiece(p, end);
        return end;
    }
    const char c = *special;
    if (c == '\n') {
        endField(p, special);
        endRow(special + 1);
    } else if (c == delimiter_) {
        endField(p, special);
    } else {
        addPiece(p, special);
        state_ = State::QuotedField;
    }
    return special + 1;
}

/// The common run: fields without double quotes, each constructed straight
/// from the input. Stops at a field that holds a double quote or runs past
/// the chunk, with `p` at that field's start; returns the quote, or the end.
template <typename Scan>
inline const char* Reader::readPlainFields(Scan& scanner, const char*& p, const char* end) {
    for (;;) {
        const char* special = scanner.next(p, false);
        if (special == end) {
            return end;
        }
        const char c = *special;
        if (c == '\n') {
            appendField(p, special);
            endRow(special + 1);
        } else if (c == delimiter_) {
            appendField(p, special);
            lineOpen_ = true;
        } else {
            return special;
        }
        p = special + 1;
    }
}

/// Inside a quoted section: everything up to the next double quote is content.
template <typename Scan>
inline const char* Reader::readQuoted(Scan& scanner, const char* p, const char* end) {
    const char* quote = scanner.next(p, true);
    addPiece(p, quote);
    if (quote == end) {
        return end;
    }
    state_ = State::QuoteInQuotedField;
    return quote + 1;
}

/// After a double quote inside a quoted section: a second one is content, any
/// other byte closes the section and is read outside it.
inline const char* Reader::readQuoteInQuoted(const char* p) {
    if (*p == '"') {
        addPiece(p, p + 1);
        state_ = State::QuotedField;
        return p + 1;
    }
    state_ = State::UnquotedField;
    return p;
}

void Reader::feed(const char* data, std::size_t size) {
    chunk_ = data;
    chunkEnd_ = data + size;
#if defined(TABREL_AVX2_PATH)
    if (useAvx2_) {
        readAvx2(data, size);
    } else {
        readBaseline(data, size);
    }
#else
    readBaseline(data, size);
#endif
    // The pending piece points into `data`, which the caller may now reuse.
    keepPiece();
    bytesBeforeChunk_ += size;
    chunk_ = chunkEnd_ = nullptr;
}

/// The machine's loop over one chunk.
template <typename Scan>
inline void Reader::read(const char* data, std::size_t size) {
    const char* p = data;
    const char* const end = data + size;
    Scan scanner(data, end, delimiter_);
    while (p < end) {
        lineOpen_ = true;
        switch (state_) {
            case State::UnquotedField:
                p = readUnquoted(scanner, p, end);
                break;
            case State::QuotedField:
                p = readQuoted(scanner, p, end);
                break;
            case State::QuoteInQuotedField:
                p = readQuoteInQuoted(p);
                break;
        }
    }
}

// The loop, with the state functions and the scanner inlined into it: once
// for every x86-64 (or any other processor), once for those with AVX2.
#if defined(__GNUC__)
[[gnu::flatten]]
#endif
void Reader::readBaseline(const char* data, std::size_t size) {
    read<Scanner<false>>(data, size);
}

#if defined(TABREL_AVX2_PATH)
[[gnu::flatten]] __attribute__((target("avx2"))) void Reader::readAvx2(const char* data, std::size_t size) {
    read<Scanner<true>>(data, size);
}
#endif

Tabrel::StringTable Reader::finish() {
    if (lineOpen_) {
        endField(nullptr, nullptr);
        endRow(nullptr);
    }
    state_ = State::UnquotedField;
    return std::move(table_);
}

}  // namespace tabrel_detail

Tabrel::Tabrel() = default;

Tabrel::StringTable Tabrel::parse(const std::string& text, char delimiter) {
    tabrel_detail::Reader reader(delimiter);
    reader.expectTextSize(text.size());
    reader.feed(text.data(), text.size());
    return reader.finish();
}

bool Tabrel::parseFromFile(const std::string& path, StringTable& table, char delimiter) {
    tabrel_detail::File file;
    if (!file.openForReading(path)) {
        tabrel_detail::reportFailure("Unable to open file: ", path, " for reading.");
        return false;
    }
    // The file is read in chunks through the same reader as parse, so the
    // whole file is never held in memory, only the table being built. Its
    // size is only a hint for sizing the table.
    constexpr std::size_t chunkSize = std::size_t{1} << 20;
    const std::unique_ptr<char[]> chunk(new char[chunkSize]);
    tabrel_detail::Reader reader(delimiter);
    reader.expectTextSize(file.size());
    for (;;) {
        const long n = file.read(chunk.get(), chunkSize);
        if (n < 0) {
            tabrel_detail::reportFailure("Unable to read file: ", path, "");
            return false;
        }
        if (n == 0) {
            break;
        }
        reader.feed(chunk.get(), static_cast<std::size_t>(n));
    }
    table = reader.finish();
    return true;
}
