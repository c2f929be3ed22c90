// SPDX-License-Identifier: MIT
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
// The reader does not step byte by byte. It reads the text a 64-byte block
// at a time, as bit masks of the block's line feeds, delimiters and double
// quotes (made with SSE2, or with AVX2 where the processor has it), and
// works out every rule above on the masks (see Reader::read): which bytes are
// inside a quoted section, where fields and rows end, and which double quotes
// are content. The runs of bytes between those events are copied whole.
//
// Memory: every field and row is allocated once at its exact size (a big
// field that spans chunks is moved out of its scratch instead). The rows are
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
#include <memory>

#include "blocks.hpp"
#include "file.hpp"
#include "split.hpp"

namespace tabrel_detail {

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
    const auto size = static_cast<std::size_t>(pieceEnd_ - pieceBegin_);
    if (size != 0) {
        const std::size_t needed = field_.size() + size;
        if (needed > field_.capacity()) {
            // Half as much again as needed, but no more than the rest of the
            // expected text could add, in a string of its own: growing field_
            // in place would at least double it.
            const std::size_t consumed = bytesBeforeChunk_ + static_cast<std::size_t>(pieceEnd_ - chunk_);
            const std::size_t rest = expectedBytes_ > consumed ? expectedBytes_ - consumed : needed;
            std::string grown;
            grown.reserve(needed + std::min(needed / 2, rest));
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
        constexpr std::size_t bigField = std::size_t{1} << 16;
        if (field_.size() >= bigField && field_.capacity() - field_.size() <= field_.size() / 2) {
            row_.push_back(std::move(field_));
        } else {
            row_.emplace_back(field_);
        }
        field_.clear();
    } else if (pieceBegin_ != pieceEnd_) {  // one piece: straight from the input
        appendField(pieceBegin_, pieceEnd_);
    } else {
        row_.emplace_back();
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
        rows.push_back(std::move(row_));
        row_.clear();
        row_.reserve(width);
    } else {
        // The table gets a row of exactly this width; the strings' handles
        // are moved into it and the buffer stays for the next row (rows of
        // varying width then cost one allocation each, as others do). Once
        // the width has settled, the buffer is made that wide, so that the
        // rows after take the usual case.
        rows.emplace_back(std::make_move_iterator(row_.begin()), std::make_move_iterator(row_.end()));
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

double Reader::projectedRows(std::size_t rows, std::size_t bytesRead) const {
    // After a sample of the text, the rows read so far per byte, projected
    // over the expected size with an eighth to spare.
    constexpr std::size_t sample = std::size_t{64} << 10;
    if (bytesRead < sample || expectedBytes_ <= bytesRead) {
        return 0;
    }
    return static_cast<double>(rows) * static_cast<double>(expectedBytes_) / static_cast<double>(bytesRead) * 1.125;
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
    std::size_t capacity = rows < 16 ? 16 : 2 * rows;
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
template <bool Avx2>
inline void Reader::read(const char* data, std::size_t size) {
    const char* const end = data + size;
    const char* runStart = data;  // where the open field's current run of content starts
    const char* rowStart = data;  // just past the last line feed that ended a row
    bool plain = field_.empty();  // the open field is one run, from runStart
    // Each block's masks (and their quote parity) are made before the
    // events of the block before are taken, so that a mispredicted branch
    // there does not also wait for them.
    const auto scan = [&](const char* block) {
        return end - block >= 64 ? scanBlock<Avx2>(block, delimiter_) : scanTail<Avx2>(block, end, delimiter_);
    };
    BlockMasks next = data < end ? scan(data) : BlockMasks{0, 0};
    std::uint64_t nextParity = parityOf<Avx2>(next.quotes);
    for (const char* block = data; block < end; block += 64) {
        const auto left = static_cast<std::size_t>(end - block);
        const BlockMasks masks = next;
        const std::uint64_t parity = nextParity;
        if (left > 64) {
            next = scan(block + 64);
            nextParity = parityOf<Avx2>(next.quotes);
        }
        const std::uint64_t quotes = masks.quotes;
        const std::uint64_t inside = parity ^ insideCarry_;
        const std::uint64_t leaving = quotes & ~inside;  // double quotes that leave a section
        const std::uint64_t dropped = quotes & ~((leaving << 1) | leftCarry_);
        const unsigned last = left >= 64 ? 63 : static_cast<unsigned>(left - 1);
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
                appendField(runStart, at);
            } else {
                addPiece(runStart, at);
                endField();
                plain = true;
            }
            runStart = at + 1;
            if (*at == '\n') {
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

// The loop, with the reader's helpers inlined into it: once for every x86-64
// (or any other processor), once for those with AVX2.
#if defined(__GNUC__)
[[gnu::flatten]]
#endif
void Reader::readBaseline(const char* data, std::size_t size) {
    read<false>(data, size);
}

#if defined(TABREL_AVX2_PATH)
[[gnu::flatten]] __attribute__((target("avx2,pclmul"))) void Reader::readAvx2(const char* data, std::size_t size) {
    read<true>(data, size);
}
#endif

Tabrel::StringTable Reader::finish() {
    if (lineOpen_) {
        endField();
        endRow(nullptr);
    }
    if (!inTable_) {
        std::size_t rows = block_.size();
        for (const Tabrel::StringTable& block : blocks_) {
            rows += block.size();
        }
        moveBlocksToTable(rows);
    }
    insideCarry_ = 0;
    leftCarry_ = 0;
    return std::move(table_);
}

}  // namespace tabrel_detail

Tabrel::Tabrel() = default;

Tabrel::StringTable Tabrel::parse(const std::string& text, char delimiter) {
    if (const std::size_t threads = tabrel_detail::threadsFor(text.size()); threads > 1) {
        const auto parts = tabrel_detail::partsFor(text.size(), threads);
        return tabrel_detail::parseSplit(text.data(), text.size(), delimiter, parts, threads);
    }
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
    // size is only a hint for sizing the table, and for whether to split the
    // read across threads (a size the system cannot tell is 0: one thread).
    const std::size_t size = file.size();
    if (const std::size_t threads = tabrel_detail::threadsFor(size); threads > 1) {
        Tabrel::StringTable read;
        const auto parts = tabrel_detail::partsFor(size, threads);
        if (!tabrel_detail::parseFileSplit(file, size, delimiter, parts, threads, read)) {
            tabrel_detail::reportFailure("Unable to read file: ", path, "");
            return false;
        }
        table = std::move(read);
        return true;
    }
    constexpr std::size_t chunkSize = std::size_t{1} << 20;
    const std::unique_ptr<char[]> chunk(new char[chunkSize]);
    tabrel_detail::Reader reader(delimiter);
    reader.expectTextSize(size);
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
