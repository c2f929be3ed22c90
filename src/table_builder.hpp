// SPDX-License-Identifier: MIT
// Where the rows and fields of a table being read live: the Reader finds
// the fields and the ends of rows, the TableBuilder builds the table from
// them and decides how much memory each part takes.
#ifndef TABREL_SRC_TABLE_BUILDER_HPP
#define TABREL_SRC_TABLE_BUILDER_HPP

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tabrel.hpp"

namespace tabrel_detail {

/// Builds a table from its fields, given in order with the end of each row.
/// Every field and row is allocated once at its exact size (a big field made
/// of parts is moved out of its scratch instead); the rows are first
/// gathered in blocks of a fixed size, and once the rows reach half of those
/// projected over the expected text size they are moved into a row array of
/// the projected size, which grows at most twofold at a time after that: so
/// the array never holds room for more than about twice the rows, whatever
/// the text. The hints (expectBytes, sizeFromFirstBlock) change only the
/// memory taken, never the table; a short text's rows come whole
/// (rowsOfShortText).
///
/// The calls made for every field and row are defined here, so that the
/// reader's loop has them inlined; the rare steps are in table_builder.cpp.
class TableBuilder {
public:
    /// The whole text is likely `bytes` long.
    void expectBytes(std::size_t bytes) { expectedBytes_ = bytes; }

    /// The piece of the text that the next fields and row ends point into
    /// starts at `data`, after `bytesBefore` bytes of the text: so a pointer
    /// into it tells how much of the text is read, which the table's growth
    /// is worked out from. That sum is made only where a growth needs it: a
    /// count passed with every row end cost the loop a few per cent.
    void startChunk(const char* data, std::size_t bytesBefore) {
        chunk_ = data;
        bytesBeforeChunk_ = bytesBefore;
    }

    /// Before the first field: sizes the row array for the rows that end in
    /// the text's first bytes, at most a block of them, `bytes`, whose field
    /// ends (line feeds and delimiters outside quoted sections) are the bits
    /// of `fieldEnds` and whose row ends the bits of `lineEnds`, and the
    /// first row's buffer for the fields of its line. When those bytes are
    /// the whole text as expectBytes gave it, an open last line counts as a
    /// row too.
    void sizeFromFirstBlock(std::uint64_t fieldEnds, std::uint64_t lineEnds, std::size_t bytes);

    /// The bulk entry, for the whole of a first chunk shorter than a block
    /// whose every field is one run of its bytes (no double quote counts in
    /// it): the `size` bytes at `data`, whose fields end at the bits of
    /// `fieldEnds` and whose rows end at those of `lineEnds`. Each row is made
    /// at its width and the row array at the row count, as a table is built
    /// from boundaries known in advance, so that each part of the table is
    /// allocated once at its size. The fields of an open last line are left
    /// in the row being built, all but the last, which may go on in the next
    /// chunk: the byte it starts at is returned for the caller to end it;
    /// null when the last byte ends a row.
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a size and two masks
    const char* rowsOfShortText(const char* data, std::size_t size, std::uint64_t fieldEnds, std::uint64_t lineEnds) {
        const bool open = lastLineStart(lineEnds) < size;
        block_.reserve(bitCount(lineEnds) + (open ? 1 : 0));
        const char* fieldStart = data;
        const auto addFields = [&](std::vector<std::string>& row, std::uint64_t ends) {
            for (; ends != 0; ends &= ends - 1) {
                const char* const at = data + __builtin_ctzll(ends);
                row.emplace_back(fieldStart, at);
                fieldStart = at + 1;
            }
        };
        for (std::uint64_t lines = lineEnds; lines != 0; lines &= lines - 1) {
            const std::uint64_t throughLine = lines ^ (lines - 1);  // the bits up to this line feed's
            std::vector<std::string>& row = block_.emplace_back();
            row.reserve(bitCount(fieldEnds & throughLine));
            addFields(row, fieldEnds & throughLine);
            fieldEnds &= ~throughLine;
        }
        if (!open) {
            return nullptr;
        }
        row_.reserve(bitCount(fieldEnds) + 1);
        addFields(row_, fieldEnds);
        return fieldStart;
    }

    /// A field of the current row, the bytes [begin, end), whole.
    void field(const char* begin, const char* end) { row_.emplace_back(begin, end); }

    /// Whether a field is being gathered in parts (addToField).
    bool gathering() const { return !field_.empty(); }

    /// Adds [begin, end), not empty and in the current chunk, to the field
    /// gathered in parts: one made of several runs of the text, or that
    /// spans the pieces the text is fed in.
    void addToField(const char* begin, const char* end) {
        const auto size = static_cast<std::size_t>(end - begin);
        if (field_.size() + size > field_.capacity()) {
            growField(field_.size() + size, bytesReadTo(end));
        }
        field_.append(begin, size);
    }

    /// Ends the field gathered in parts, as a field of the current row.
    void endGatheredField() {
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
    }

    /// Ends the current row, whose line feed ends just before `lineEnd` in
    /// the current chunk. A row follows it, so its buffer is made for the
    /// next.
    void endRow(const char* lineEnd) { addRow(lineEnd, true); }

    /// Ends the current row, if it holds a field (a last line that no line
    /// feed ended), and hands over the table; `textBytes` is the text's size.
    Tabrel::StringTable finish(std::size_t textBytes);

private:
    /// A field of at least this many bytes made in the scratch string is
    /// moved out of it rather than copied, when it fills most of it.
    static constexpr std::size_t bigField = std::size_t{1} << 16;
    /// A field that reaches this many bytes in the scratch string while the
    /// text's size is known is given room for all the rest of the text at once.
    static constexpr std::size_t fieldRoomFromSize = std::size_t{4} << 20;
    /// Rows of one width in a row after which the row buffer is made that wide.
    static constexpr std::size_t settledWidthRows = 8;
    /// Rows a block holds, while the table is not sized.
    static constexpr std::size_t blockRows = 4096;

    /// The bits set in `bits`, counted one at a time: few are set, and not
    /// every x86-64 processor has an instruction for it.
    static std::size_t bitCount(std::uint64_t bits) {
        std::size_t count = 0;
        for (; bits != 0; bits &= bits - 1) {
            ++count;
        }
        return count;
    }

    /// Where the line after the last line end in `lineEnds` starts in its
    /// block: the byte after that line feed, 0 when no line ends there.
    static std::size_t lastLineStart(std::uint64_t lineEnds) {
        return lineEnds == 0 ? 0 : 64 - static_cast<std::size_t>(__builtin_clzll(lineEnds));
    }

    /// The bytes of the text up to `at`, in the current chunk.
    std::size_t bytesReadTo(const char* at) const { return bytesBeforeChunk_ + static_cast<std::size_t>(at - chunk_); }

    void addRow(const char* lineEnd, bool rowFollows) {
        if (inTable_) {
            if (table_.size() == table_.capacity()) {
                growTable(bytesReadTo(lineEnd));
            }
        } else if (block_.size() == blockRows) {
            endBlock(bytesReadTo(lineEnd));
        }
        Tabrel::StringTable& rows = inTable_ ? table_ : block_;
        const std::size_t width = row_.size();
        if (row_.capacity() == width) {
            // The usual case, rows as wide as the one before: the buffer
            // itself becomes the table's row, and the next row gets one of
            // this width. Only the row that finish() ends goes without one:
            // the reader does not look for the text's last line feed, since
            // testing for it in the loop made loads of 100 MB slower
            // (docs/design.md).
            rows.push_back(std::move(row_));
            row_.clear();
            if (rowFollows) {
                row_.reserve(width);
            }
        } else {
            // The table gets a row of exactly this width; the strings'
            // handles are moved into it and the buffer stays for the next
            // row (rows of varying width then cost one allocation each, as
            // others do). Once the width has settled, the buffer is made
            // that wide, so that the rows after take the usual case.
            rows.emplace_back(std::make_move_iterator(row_.begin()), std::make_move_iterator(row_.end()));
            row_.clear();
            if (rowsOfThisWidth_ >= settledWidthRows) {
                std::vector<std::string>().swap(row_);
                row_.reserve(width);
            }
        }
        rowsOfThisWidth_ = width == lastWidth_ ? rowsOfThisWidth_ + 1 : 0;
        lastWidth_ = width;
    }

    void growField(std::size_t needed, std::size_t bytesRead);
    double projectedRows(std::size_t rows, std::size_t bytesRead) const;
    void endBlock(std::size_t bytesRead);
    void moveBlocksToTable(std::size_t capacity);
    void growTable(std::size_t bytesRead);

    std::size_t expectedBytes_ = 0;
    const char* chunk_ = nullptr;       // the current chunk (startChunk)
    std::size_t bytesBeforeChunk_ = 0;  // the text's bytes before it

    // The current field's parts, when it has several (addToField); scratch
    // that keeps its capacity from field to field.
    std::string field_;

    // The row being built; its buffer is moved into the table when its size
    // is exact, else the row is moved into an exact one.
    std::vector<std::string> row_;
    std::size_t lastWidth_ = 0;        // fields in the row before
    std::size_t rowsOfThisWidth_ = 0;  // rows before it as wide as it, in a row

    // Until the table is sized (inTable_), rows go to block_, and full
    // blocks to blocks_: blocks are never copied, and small enough for the
    // allocator to reuse once their rows have moved to the table.
    Tabrel::StringTable block_;
    std::vector<Tabrel::StringTable> blocks_;
    bool inTable_ = false;
    Tabrel::StringTable table_;
};

}  // namespace tabrel_detail

#endif  // TABREL_SRC_TABLE_BUILDER_HPP
