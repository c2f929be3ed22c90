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
// and takes the run of ordinary bytes before it as one piece.

#include "reader.hpp"

#include <cstring>
#include <memory>

#include "file.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tabrel_detail {
namespace {

/// The first line feed, delimiter or double quote in [p, end), or end.
const char* findUnquotedSpecial(const char* p, const char* end, char delimiter) {
#if defined(__SSE2__)
    const __m128i lineFeeds = _mm_set1_epi8('\n');
    const __m128i quotes = _mm_set1_epi8('"');
    const __m128i delimiters = _mm_set1_epi8(delimiter);
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, lineFeeds), _mm_cmpeq_epi8(block, quotes)),
                                          _mm_cmpeq_epi8(block, delimiters));
        const int mask = _mm_movemask_epi8(hits);
        if (mask != 0) {
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        const char c = *p;
        if (c == '\n' || c == delimiter || c == '"') {
            return p;
        }
    }
    return end;
}

/// The first double quote in [p, end), or end.
const char* findQuote(const char* p, const char* end) {
    const void* hit = std::memchr(p, '"', static_cast<std::size_t>(end - p));
    return hit != nullptr ? static_cast<const char*>(hit) : end;
}

}  // namespace

void Reader::addPiece(const char* begin, const char* end) {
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

void Reader::keepPiece() {
    if (pieceBegin_ != pieceEnd_) {
        field_.append(pieceBegin_, pieceEnd_);
    }
    pieceBegin_ = pieceEnd_ = nullptr;
}

void Reader::endField() {
    if (field_.empty()) {
        row_.emplace_back(pieceBegin_, pieceEnd_);
    } else {
        keepPiece();
        row_.push_back(std::move(field_));
        field_.clear();
    }
    pieceBegin_ = pieceEnd_ = nullptr;
}

void Reader::endRow() {
    const std::size_t width = row_.size();
    table_.push_back(std::move(row_));
    row_.clear();
    row_.reserve(width);
    lineOpen_ = false;
}

void Reader::feed(const char* data, std::size_t size) {
    const char* p = data;
    const char* const end = data + size;
    while (p < end) {
        lineOpen_ = true;
        switch (state_) {
            case State::UnquotedField: {
                const char* special = findUnquotedSpecial(p, end, delimiter_);
                addPiece(p, special);
                if (special == end) {
                    p = end;
                    break;
                }
                const char c = *special;
                p = special + 1;
                if (c == '\n') {
                    endField();
                    endRow();
                } else if (c == delimiter_) {
                    endField();
                } else {
                    state_ = State::QuotedField;
                }
                break;
            }
            case State::QuotedField: {
                const char* quote = findQuote(p, end);
                addPiece(p, quote);
                if (quote == end) {
                    p = end;
                    break;
                }
                p = quote + 1;
                state_ = State::QuoteInQuotedField;
                break;
            }
            case State::QuoteInQuotedField:
                if (*p == '"') {  // a doubled double quote: one of them is content
                    addPiece(p, p + 1);
                    ++p;
                    state_ = State::QuotedField;
                } else {  // the section closed; this byte is read outside it
                    state_ = State::UnquotedField;
                }
                break;
        }
    }
    // The pending piece points into `data`, which the caller may now reuse.
    keepPiece();
}

Tabrel::StringTable Reader::finish() {
    if (lineOpen_) {
        endField();
        endRow();
    }
    state_ = State::UnquotedField;
    return std::move(table_);
}

}  // namespace tabrel_detail

Tabrel::Tabrel() = default;

Tabrel::StringTable Tabrel::parse(const std::string& text, char delimiter) {
    tabrel_detail::Reader reader(delimiter);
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
    // whole file is never held in memory, only the table being built.
    constexpr std::size_t chunkSize = std::size_t{1} << 20;
    const std::unique_ptr<char[]> chunk(new char[chunkSize]);
    tabrel_detail::Reader reader(delimiter);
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
