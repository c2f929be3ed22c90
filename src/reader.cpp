// SPDX-License-Identifier: MIT
// The reading core: text in, table out.
//
// The rules it implements are stated, one byte per step, by the model in
// tests/reference_reader.hpp, against which every test and fuzz target
// checks it. In short: outside a quoted section a line feed ends the row,
// then the delimiter (any byte) ends the field, then a double quote opens a
// section; inside one, two double quotes stand for one and a lone one closes
// it; every other byte is content; a last line that holds any byte is a row.
//
// If you change a rule of the dialect, also change: the masks of both
// primitives headers (src/simd_scalar.hpp, src/simd_sse2.hpp) and the two
// bytes in src/bytes.hpp; the first block's field and row ends
// (Reader::startText), from which the builder makes a short text's rows
// whole (TableBuilder::rowsOfShortText: a short text takes that path, not
// the loop) and sizes a longer text's first rows; the split read (src/split.cpp), whose correctness
// rests on every double quote that is not the delimiter toggling the quoted
// state, so that a line feed ends a row exactly when the quotes before it
// are even in number; the writer's always-wrapped bytes (src/bytes.hpp),
// which must hold every byte the reader treats specially; and both test
// models, tests/reference_reader.hpp and tests/reference_writer.hpp, which
// restate the rules on their own on purpose and so do not follow a change
// here by themselves.
//
// The reader does not step byte by byte. It takes the text a 64-byte block
// at a time as bit masks of its line feeds and delimiters ("ends") and of
// its double quotes, and works out every rule on the masks (Reader::read).
// One line, delimiter ',', byte 0 on the left:
//
//   text        a , " b , " " c " \n     row {a, b,"c}
//   ends        0 1 0 0 1 0 0 0 0 1
//   quotes      0 0 1 0 0 1 1 0 1 0
//   inside      0 0 1 1 1 0 1 1 0 0     prefix parity of quotes
//   leaving     0 0 0 0 0 1 0 0 1 0     quotes & ~inside
//   dropped     0 0 1 0 0 1 0 0 1 0     quotes & ~(leaving << 1)
//   field ends  0 1 0 0 0 0 0 0 0 1     ends & ~inside
//
// The quote at 6 follows one that left a section, so it is content; the
// comma at 4 is inside. The runs between events (field ends and dropped
// quotes) are copied whole: "a", then "b," and "\"c" joined.
//
// Where the fields and rows go, and how much memory they take, is the
// TableBuilder's (src/table_builder.hpp): the reader hands it each field and
// each row's end, and the field and row ends of the text's first block, for
// sizing (or, for a short text without quotes, its rows whole).

#include "reader.hpp"

#include <algorithm>
#include <cstdint>

#include "bytes.hpp"
#include "simd_scalar.hpp"
#include "simd_sse2.hpp"

namespace tabrel_detail {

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

/// Hands the pending piece to the builder's gathered field: the piece
/// points into the chunk, which the next may replace.
inline void Reader::keepPiece() {
    if (pieceEnd_ != pieceBegin_) {
        builder_.addToField(pieceBegin_, pieceEnd_);
    }
    pieceBegin_ = pieceEnd_ = nullptr;
}

/// Ends the field made of the gathered parts and the pending piece.
inline void Reader::endField() {
    if (builder_.gathering()) {
        keepPiece();
        builder_.endGatheredField();
    } else {  // one piece, or none: straight from the input
        builder_.field(pieceBegin_, pieceEnd_);
    }
    pieceBegin_ = pieceEnd_ = nullptr;
}

/// The first chunk, `size` bytes at `data`, whose first block's masks are
/// `first`: its field ends outside quoted sections, and which of them end a
/// row, go to the builder. A chunk shorter than a block with no double quote
/// that counts is a short text whose fields are the runs between them: the
/// builder makes its rows whole (rowsOfShortText), an open last line left as
/// the loop leaves one, and true is returned. Else they size the table
/// (sizeFromFirstBlock). The quotes' parity is worked out only in that second
/// case: a short text has none to work out, and waiting for it was most of
/// what a one-row parse spent here.
template <typename Simd>
bool Reader::startText(const char* data, std::size_t size, const BlockMasks& first) {
    const auto lineEndsOf = [data](std::uint64_t fieldEnds) {
        std::uint64_t lineEnds = 0;
        for (; fieldEnds != 0; fieldEnds &= fieldEnds - 1) {
            const int at = __builtin_ctzll(fieldEnds);
            if (data[at] == lineFeed) {
                lineEnds |= std::uint64_t{1} << at;
            }
        }
        return lineEnds;
    };
    if (size < blockSize && first.quotes == 0) {
        if (const char* lastField = builder_.rowsOfShortText(data, size, first.ends, lineEndsOf(first.ends))) {
            addPiece(lastField, data + size);
            lineOpen_ = true;
        }
        return true;
    }
    // No section is open at the text's start.
    const std::uint64_t fieldEnds = first.ends & ~Simd::prefixParity(first.quotes);
    builder_.sizeFromFirstBlock(fieldEnds, lineEndsOf(fieldEnds), std::min(size, blockSize));
    return false;
}

void Reader::feed(const char* data, std::size_t size) {
    builder_.startChunk(data, bytesBeforeChunk_);
    implementation_->readChunk(*this, data, size);
    // The pending piece points into `data`, which the caller may now reuse.
    keepPiece();
    bytesBeforeChunk_ += size;
}

/// The loop over one chunk, a 64-byte block at a time. Every rule of the
/// dialect is worked out on the block's bit masks, with no state kept from
/// byte to byte:
///   - a byte is inside a quoted section when the double quotes before it,
///     and it itself, are odd in number (a doubled quote inside a section
///     leaves it and enters it again, so the bytes around it stay inside);
///   - a line feed or delimiter outside every section ends a field;
///   - a double quote is content when it follows one that left a section
///     (the second of a doubled pair); every other double quote is dropped.
/// So the block's events are field ends and dropped quotes, taken in order:
/// the content of a field is its bytes between them. A field with no dropped
/// quote, the common case, is made straight from its span.
template <typename Simd>
void Reader::read(const char* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    const char* const end = data + size;
    const char* runStart = data;         // where the open field's current run of content starts
    bool plain = !builder_.gathering();  // the open field is one run, from runStart
    // Each block's masks (and their quote parity) are made before the
    // events of the block before are taken, so that a mispredicted branch
    // there does not also wait for them.
    const auto masksOf = [&](const char* bytes) { return Simd::readerMasks(bytes, dialect_); };
    const auto scan = [&](const char* block) {
        return static_cast<std::size_t>(end - block) >= blockSize ? masksOf(block) : tailMasks(block, end, masksOf);
    };
    BlockMasks next = scan(data);
    if (bytesBeforeChunk_ == 0 && startText<Simd>(data, size, next)) {
        return;
    }
    std::uint64_t nextParity = Simd::prefixParity(next.quotes);
    for (const char* block = data; block < end; block += blockSize) {
        const auto left = static_cast<std::size_t>(end - block);
        const BlockMasks masks = next;
        const std::uint64_t parity = nextParity;
        if (left > blockSize) {
            next = scan(block + blockSize);
            nextParity = Simd::prefixParity(next.quotes);
        }
        const std::uint64_t quotes = masks.quotes;
        const std::uint64_t inside = parity ^ insideCarry_;
        const std::uint64_t leaving = quotes & ~inside;  // double quotes that leave a section
        const std::uint64_t dropped = quotes & ~((leaving << 1) | leftCarry_);
        const unsigned last = left >= blockSize ? blockSize - 1 : static_cast<unsigned>(left - 1);
        insideCarry_ = (inside >> last & 1) != 0 ? ~std::uint64_t{0} : 0;
        leftCarry_ = leaving >> last & 1;
        std::uint64_t events = (masks.ends & ~inside) | dropped;
        while (events != 0) {
            const int bit = __builtin_ctzll(events);
            events &= events - 1;
            const char* const at = block + bit;
            if ((dropped >> bit & 1) != 0) {
                addPiece(runStart, at);
                runStart = at + 1;
                plain = false;
                continue;
            }
            if (plain) {
                builder_.field(runStart, at);
            } else {
                addPiece(runStart, at);
                endField();
                plain = true;
            }
            runStart = at + 1;
            if (*at == lineFeed) {
                builder_.endRow(at + 1);
                lineOpen_ = false;
            }
        }
    }
    // The open field goes on in the next chunk; so does the row, if any byte
    // of it is here: unless the last byte is a line feed outside quoted
    // sections, which ended a row. That is worked out once here, not kept
    // row by row: a pointer to the last row's end, stored at every row end,
    // made texts of short rows a few per cent slower.
    addPiece(runStart, end);
    if (!endsRow(end[-1])) {
        lineOpen_ = true;
    }
}

// The loop once per instruction set, with the reader's helpers and the
// builder's calls for every field and row inlined into it (where they would
// otherwise be calls in the innermost loop).
template <typename Simd>
[[gnu::flatten]] void Reader::readChunk(Reader& reader, const char* data, std::size_t size) {
    reader.read<Simd>(data, size);
}

template void Reader::readChunk<Scalar>(Reader& reader, const char* data, std::size_t size);
#if defined(TABREL_HAVE_SSE2)
template void Reader::readChunk<Sse2>(Reader& reader, const char* data, std::size_t size);
#endif

Tabrel::StringTable Reader::finish() {
    if (lineOpen_) {
        endField();  // the last line, ended by the end of the text
    }
    lineOpen_ = false;
    insideCarry_ = 0;
    leftCarry_ = 0;
    return builder_.finish(bytesBeforeChunk_);
}

}  // namespace tabrel_detail
