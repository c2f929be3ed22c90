// SPDX-License-Identifier: MIT
// The table builder's rare steps: the first block's rows sized, the field
// scratch grown, and the row array projected, grown and handed over.
#include "table_builder.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace tabrel_detail {
namespace {

/// The table's row array, growing from nothing, holds at least this many rows.
constexpr std::size_t firstRowCapacity = 16;
/// Bytes read before the row array is sized from the rows per byte so far.
constexpr std::size_t sizingSample = std::size_t{64} << 10;
/// The projected row count is reserved with this much to spare.
constexpr double projectionSpare = 1.125;

}  // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): two masks, one meaning each
void TableBuilder::sizeFromFirstBlock(std::uint64_t fieldEnds, std::uint64_t lineEnds, std::size_t bytes) {
    const bool lastLineCounts = bytes == expectedBytes_ && lastLineStart(lineEnds) < bytes;
    block_.reserve(bitCount(lineEnds) + (lastLineCounts ? 1 : 0));
    // The first row: its line's fields, or those begun in the block when
    // its line goes on past it.
    const std::uint64_t firstRow = lineEnds ^ (lineEnds - 1);  // all bits when no line ends
    row_.reserve(bitCount(fieldEnds & firstRow) + (lineEnds == 0 ? 1 : 0));
}

void TableBuilder::growField(std::size_t needed, std::size_t bytesRead) {
    // Half as much again as needed, but no more than the rest of the
    // expected text could add, in a string of its own: growing field_ in
    // place would at least double it. A big field, when the text's size is
    // known, gets room for all the rest of the text instead: it cannot
    // outgrow that (unless the text is longer than said), so it is copied
    // once while small, never again, and the load's peak is the field plus
    // a few MiB rather than old and new room at the last growth. If more
    // text follows the field, the room is given back when the field ends
    // (endGatheredField).
    const bool sized = expectedBytes_ != 0 && expectedBytes_ >= bytesRead;
    const std::size_t rest = sized ? expectedBytes_ - bytesRead : needed;
    const std::size_t room = sized && needed >= fieldRoomFromSize ? rest : std::min(needed / 2, rest);
    std::string grown;
    grown.reserve(needed + room);
    grown.append(field_);
    field_.swap(grown);
}

double TableBuilder::projectedRows(std::size_t rows, std::size_t bytesRead) const {
    // After a sample of the text, the rows read so far per byte, projected
    // over the expected size with some to spare.
    if (bytesRead < sizingSample || expectedBytes_ <= bytesRead) {
        return 0;
    }
    return static_cast<double>(rows) * static_cast<double>(expectedBytes_) / static_cast<double>(bytesRead) *
           projectionSpare;
}

void TableBuilder::endBlock(std::size_t bytesRead) {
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

void TableBuilder::moveBlocksToTable(std::size_t capacity) {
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

void TableBuilder::growTable(std::size_t bytesRead) {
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

Tabrel::StringTable TableBuilder::finish(std::size_t textBytes) {
    if (!row_.empty()) {
        startChunk(nullptr, textBytes);  // the row ends with the text, past every chunk
        addRow(nullptr, false);
    }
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
