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
// bytes in src/bytes.hpp; the split read (src/split.cpp), whose correctness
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
// Memory: every field and row is allocated once at its exact size (a big
// field that spans chunks is moved out of its scratch instead, the scratch
// sized from the text's size when that is known). The rows are
// first gathered in blocks of a fixed size; once the rows read reach half of
// those projected over the expected text size, they are moved into a table
// of the projected size, and the blocks' memory goes to the rows that follow.
// So the table never holds room for more than about twice the rows read,
// whatever the text, and the loader's peak is the table itself plus one
// chunk.

#include "reader.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "bytes.hpp"
#include "simd_scalar.hpp"
#include "simd_sse2.hpp"

namespace tabrel_detail {
namespace {

/// The table's row array, growing from nothing, holds at least this many rows.
constexpr std::size_t firstRowCapacity = 16;
/// A field of at least this many bytes made in the scratch string is moved
/// out of it rather than copied, when it fills most of it.
constexpr std::size_t bigField = std::size_t{1} << 16;
/// A field that reaches this many bytes in the scratch string while the
/// text's size is known is given room for all the rest of the text at once.
constexpr std::size_t fieldRoomFromSize = std::size_t{4} << 20;
/// Rows of one width in a row after which the row buffer is made that wide.
constexpr std::size_t settledWidthRows = 8;
/// Bytes read before the row array is sized from the rows per byte so far.
constexpr std::size_t sizingSample = std::size_t{64} << 10;
/// The projected row count is reserved with this much to spare.
constexpr double projectionSpare = 1.125;

/// The masks of the last bytes of a chunk, [block, end), fewer than a block:
/// made from a copy, the bits of the missing bytes cleared.
template <typename Simd>
BlockMasks tailMasks(const char* block, const char* end, Dialect dialect) {
    const auto size = static_cast<std::size_t>(end - block);
    char tail[blockSize] = {};
    std::memcpy(tail, block, size);
    BlockMasks masks = Simd::readerMasks(tail, dialect.delimiter);
    const std::uint64_t valid = (std::uint64_t{1} << size) - 1;
    masks.ends &= valid;
    masks.quotes &= valid;
    return masks;
}

}  // namespace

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
    const auto size = static_cast<std::size_t>(pieceEnd_ - pieceBegin_);
    if (size != 0) {
        const std::size_t needed = field_.size() + size;
        if (needed > field_.capacity()) {
            // Half as much again as needed, but no more than the rest of the
            // expected text could add, in a string of its own: growing field_
            // in place would at least double it. A big field, when the text's
            // size is known, gets room for all the rest of the text instead:
            // it cannot outgrow that (unless the text is longer than said),
            // so it is copied once while small, never again, and the load's
            // peak is the field plus a few MiB rather than old and new room
            // at the last growth. If more text follows the field, the room
            // is given back when the field ends (endField).
            const std::size_t consumed = bytesBeforeChunk_ + static_cast<std::size_t>(pieceEnd_ - chunk_);
            const bool sized = expectedBytes_ != 0 && expectedBytes_ >= consumed;
            const std::size_t rest = sized ? expectedBytes_ - consumed : needed;
            const std::size_t room = sized && needed >= fieldRoomFromSize ? rest : std::min(needed / 2, rest);
            std::string grown;
            grown.reserve(needed + room);
            grown.append(field_);
            field_.swap(grown);
        }
        field_.append(pieceBegin_, size);
    }
    pieceBegin_ = pieceEnd_ = nullptr;
}

/// Ends the field made of field_ and the pending piece.
inline void Reader::endField() {
    if (!field_.empty()) {
        keepPiece();
        // A big field that fills most of the scratch becomes the row's field
        // as it is; any other is copied at exactly its size, and field_ stays
        // scratch for the next.
        if (field_.size() >= bigField && field_.capacity() - field_.size() <= field_.size() / 2) {
            row_.push_back(std::move(field_));
        } else {
            row_.emplace_back(field_);
            if (field_.capacity() >= fieldRoomFromSize) {
                std::string().swap(field_);  // room for the rest of the text, not needed for the fields after
            }
        }
        field_.clear();
    } else {  // one piece, or none: straight from the input
        row_.emplace_back(pieceBegin_, pieceEnd_);
    }
    pieceBegin_ = pieceEnd_ = nullptr;
}

/// Ends the row; `lineEnd` is just past its last byte in the current chunk.
inline void Reader::endRow(const char* lineEnd) {
    if (inTable_) {
        if (table_.size() == table_.capacity()) {
            growTable(bytesBeforeChunk_ + static_cast<std::size_t>(lineEnd - chunk_));
        }
    } else if (block_.size() == blockRows) {
        endBlock(bytesBeforeChunk_ + static_cast<std::size_t>(lineEnd - chunk_));
    }
    Tabrel::StringTable& rows = inTable_ ? table_ : block_;
    const std::size_t width = row_.size();
    if (row_.capacity() == width) {
        // The usual case, rows as wide as the one before: the buffer itself
        // becomes the table's row, and the next row gets one of this width.
        // finish() ends the last row of a text without a final line feed
        // (lineEnd null): no row follows it. In the loop the buffer is made
        // after every row, the text's last too: testing there for the text's
        // end made loads of 100 MB slower (docs/design.md).
        rows.push_back(std::move(row_));
        row_.clear();
        if (lineEnd != nullptr) {
            row_.reserve(width);
        }
    } else {
        // The table gets a row of exactly this width; the strings' handles
        // are moved into it and the buffer stays for the next row (rows of
        // varying width then cost one allocation each, as others do). Once
        // the width has settled, the buffer is made that wide, so that the
        // rows after take the usual case.
        rows.emplace_back(std::make_move_iterator(row_.begin()), std::make_move_iterator(row_.end()));
        row_.clear();
        if (rowsOfThisWidth_ >= settledWidthRows) {
            std::vector<std::string>().swap(row_);
            row_.reserve(width);
        }
    }
    rowsOfThisWidth_ = width == lastWidth_ ? rowsOfThisWidth_ + 1 : 0;
    lastWidth_ = width;
    lineOpen_ = false;
}

double Reader::projectedRows(std::size_t rows, std::size_t bytesRead) const {
    // After a sample of the text, the rows read so far per byte, projected
    // over the expected size with some to spare.
    if (bytesRead < sizingSample || expectedBytes_ <= bytesRead) {
        return 0;
    }
    return static_cast<double>(rows) * static_cast<double>(expectedBytes_) / static_cast<double>(bytesRead) *
           projectionSpare;
}

void Reader::endBlock(std::size_t bytesRead) {
    blocks_.push_back(std::move(block_));
    block_ = Tabrel::StringTable();
    const std::size_t rows = blocks_.size() * blockRows;
    const double projected = projectedRows(rows, bytesRead);
    if (projected == 0 && expectedBytes_ <= bytesRead) {
        // No size to project over, or the text is longer than expected: the
        // table grows from here, twofold at a time.
        moveBlocksToTable(2 * rows);
    } else if (projected != 0 && projected <= 2.0 * static_cast<double>(rows)) {
        // The text could still end now, yet its table would use half of an
        // array of the projected size: the table takes that size.
        moveBlocksToTable(std::max(static_cast<std::size_t>(projected), rows + rows / 2 + 1));
    } else {
        block_.reserve(blockRows);
    }
}

void Reader::moveBlocksToTable(std::size_t capacity) {
    table_.reserve(capacity);
    for (Tabrel::StringTable& block : blocks_) {
        table_.insert(table_.end(), std::make_move_iterator(block.begin()), std::make_move_iterator(block.end()));
        Tabrel::StringTable().swap(block);  // released at once, for the rows that follow to reuse
    }
    table_.insert(table_.end(), std::make_move_iterator(block_.begin()), std::make_move_iterator(block_.end()));
    Tabrel::StringTable().swap(block_);
    std::vector<Tabrel::StringTable>().swap(blocks_);
    inTable_ = true;
}

void Reader::growTable(std::size_t bytesRead) {
    const std::size_t rows = table_.size();
    // Never more than twice the rows read: the text may end right after
    // them, and nothing read so far says otherwise.
    std::size_t capacity = rows < firstRowCapacity ? firstRowCapacity : 2 * rows;
    // When the table outgrows the projection, the steps are aimed at the
    // new one: it is halved until it is within the cap, so that the last
    // step lands on it.
    double projected = projectedRows(rows, bytesRead);
    if (projected != 0) {
        while (projected > static_cast<double>(capacity)) {
            projected /= 2;
        }
        // At least half as many again as now, so that a projection that
        // keeps falling short still grows the array geometrically.
        capacity = std::max(static_cast<std::size_t>(projected), rows + rows / 2 + 1);
    }
    table_.reserve(capacity);
}

/// Before the first row: makes room for the fields of the first line and
/// for the rows that end in the text's first block, `size` bytes at `block`
/// whose field ends outside quoted sections are `fieldEnds`; when that block
/// is the whole text as its size was given, for all of its rows. So the
/// table of a text shorter than a block is allocated once, each part at its
/// size, and a longer one's starts from the rows of its first block.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a size and a mask
void Reader::sizeFromFirstBlock(const char* block, std::size_t size, std::uint64_t fieldEnds) {
    std::size_t rows = 0;
    std::size_t width = 1;
    std::size_t lineStart = 0;
    for (; fieldEnds != 0; fieldEnds &= fieldEnds - 1) {
        const auto at = static_cast<std::size_t>(__builtin_ctzll(fieldEnds));
        if (block[at] == lineFeed) {
            ++rows;
            lineStart = at + 1;
        } else if (rows == 0) {
            ++width;
        }
    }
    if (size == expectedBytes_ && size <= blockSize && lineStart < size) {
        ++rows;  // the last line, ended by the end of the text
    }
    row_.reserve(width);
    block_.reserve(rows);
}

/// The bits set in `bits`, counted one at a time: few are set, and not
/// every x86-64 processor has an instruction for it.
inline std::size_t bitCount(std::uint64_t bits) {
    std::size_t count = 0;
    for (; bits != 0; bits &= bits - 1) {
        ++count;
    }
    return count;
}

/// The first chunk, `size` bytes at `data`, when it is shorter than a block
/// and holds no double quote that counts: its fields are the spans between
/// the line feeds and delimiters that `ends` marks, so each row is made at
/// its width and each field from its span, as a table is built from
/// boundaries known in advance. An open last line is left as the loop
/// leaves one, its fields in row_ and its last pending, for finish() or the
/// next chunk.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a size and a mask
void Reader::readShortText(const char* data, std::size_t size, std::uint64_t ends) {
    std::uint64_t lineEnds = 0;
    for (std::uint64_t e = ends; e != 0; e &= e - 1) {
        const int at = __builtin_ctzll(e);
        if (data[at] == lineFeed) {
            lineEnds |= std::uint64_t{1} << at;
        }
    }
    const std::size_t lastLineStart = lineEnds == 0 ? 0 : 64 - static_cast<std::size_t>(__builtin_clzll(lineEnds));
    const bool open = lastLineStart < size;
    block_.reserve(bitCount(lineEnds) + (open ? 1 : 0));
    const char* fieldStart = data;
    const auto addFields = [&](std::vector<std::string>& row, std::uint64_t fieldEnds) {
        for (; fieldEnds != 0; fieldEnds &= fieldEnds - 1) {
            const char* const at = data + __builtin_ctzll(fieldEnds);
            row.emplace_back(fieldStart, at);
            fieldStart = at + 1;
        }
    };
    for (std::uint64_t lines = lineEnds; lines != 0; lines &= lines - 1) {
        const std::uint64_t throughLine = lines ^ (lines - 1);  // the bits up to this line feed's
        std::vector<std::string>& row = block_.emplace_back();
        row.reserve(bitCount(ends & throughLine));
        addFields(row, ends & throughLine);
        ends &= ~throughLine;
    }
    if (open) {
        row_.reserve(bitCount(ends) + 1);
        addFields(row_, ends);
        addPiece(fieldStart, data + size);
        lineOpen_ = true;
    }
}

void Reader::feed(const char* data, std::size_t size) {
    chunk_ = data;
    implementation_->readChunk(*this, data, size);
    // The pending piece points into `data`, which the caller may now reuse.
    keepPiece();
    bytesBeforeChunk_ += size;
    chunk_ = nullptr;
}

/// The first chunk, `size` bytes at `data` whose first block's masks are
/// `first`: read whole here, and true, when it is a short text that
/// readShortText takes; else the table is sized from the first block.
template <typename Simd>
bool Reader::startText(const char* data, std::size_t size, const BlockMasks& first) {
    if (size < blockSize && first.quotes == 0) {
        readShortText(data, size, first.ends);
        return true;
    }
    sizeFromFirstBlock(data, size, first.ends & ~Simd::prefixParity(first.quotes));
    return false;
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
    const char* const end = data + size;
    const char* runStart = data;  // where the open field's current run of content starts
    const char* rowStart = data;  // just past the last line feed that ended a row
    bool plain = field_.empty();  // the open field is one run, from runStart
    // Each block's masks (and their quote parity) are made before the
    // events of the block before are taken, so that a mispredicted branch
    // there does not also wait for them.
    const auto scan = [&](const char* block) {
        return static_cast<std::size_t>(end - block) >= blockSize ? Simd::readerMasks(block, dialect_.delimiter)
                                                                  : tailMasks<Simd>(block, end, dialect_);
    };
    BlockMasks next = data < end ? scan(data) : BlockMasks{0, 0};
    if (bytesBeforeChunk_ == 0 && data < end && startText<Simd>(data, size, next)) {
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
                row_.emplace_back(runStart, at);
            } else {
                addPiece(runStart, at);
                endField();
                plain = true;
            }
            runStart = at + 1;
            if (*at == lineFeed) {
                endRow(at + 1);
                rowStart = at + 1;
            }
        }
    }
    // The open field goes on in the next chunk; so does the row, if any byte
    // of it is here.
    addPiece(runStart, end);
    if (rowStart < end) {
        lineOpen_ = true;
    }
}

// The loop once per instruction set, with the reader's helpers inlined into
// it (where they would otherwise be calls in the innermost loop).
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
        endField();
        endRow(nullptr);
    }
    insideCarry_ = 0;
    leftCarry_ = 0;
    if (inTable_) {
        return std::move(table_);
    }
    if (blocks_.empty()) {
        // Fewer rows than a block: the block is the table, holding room for
        // at most twice its rows (or exactly its rows, sized from a short
        // text's one block).
        return std::move(block_);
    }
    std::size_t rows = block_.size();
    for (const Tabrel::StringTable& block : blocks_) {
        rows += block.size();
    }
    moveBlocksToTable(rows);
    return std::move(table_);
}

}  // namespace tabrel_detail
