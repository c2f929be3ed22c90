// SPDX-License-Identifier: MIT
// The table builder's memory, tested directly: how many allocations a table
// takes, and how much room its row array and a big field hold, counted by
// the replaced operator new (fault_injection_new.cpp). The rows are given
// as the reader gives them: each field, each row's end with the bytes read
// up to it, and the first block's field and row ends as a hint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "fault_injection.hpp"
#include "table_builder.hpp"
#include "tabrel.hpp"

namespace {

using tabrel_detail::TableBuilder;

/// Counts the allocations of one call.
std::size_t allocationsOf(const std::function<void()>& call) {
    fault_injection::failAllocation(std::numeric_limits<std::size_t>::max());
    call();
    const std::size_t made = fault_injection::allocationsSinceArmed();
    fault_injection::failAllocation(0);
    return made;
}

/// The hint of the text's first `bytes` bytes (at most 64), read with
/// delimiter ',' and no quotes: where its fields and its rows end.
void hintFirstBlock(TableBuilder& builder, const std::string& text, std::size_t bytes) {
    std::uint64_t fieldEnds = 0;
    std::uint64_t lineEnds = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        if (text[i] == ',' || text[i] == '\n') {
            fieldEnds |= std::uint64_t{1} << i;
        }
        if (text[i] == '\n') {
            lineEnds |= std::uint64_t{1} << i;
        }
    }
    builder.sizeFromFirstBlock(fieldEnds, lineEnds, bytes);
}

/// Gives the builder the fields and rows of `text` (delimiter ',', no
/// quotes) as the reader does, then finishes.
Tabrel::StringTable buildRows(TableBuilder& builder, const std::string& text) {
    std::size_t fieldStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ',' || text[i] == '\n') {
            builder.field(text.data() + fieldStart, text.data() + i);
            fieldStart = i + 1;
        }
        if (text[i] == '\n') {
            builder.endRow(i + 1);
        }
    }
    if (fieldStart < text.size()) {
        builder.field(text.data() + fieldStart, text.data() + text.size());
    }
    return builder.finish(text.size());
}

/// The table of `text`, built with the hint of its first block when the
/// text's size was said to be `expected`.
Tabrel::StringTable buildHinted(const std::string& text, std::size_t expected) {
    TableBuilder builder;
    builder.expectBytes(expected);
    if (!text.empty()) {
        hintFirstBlock(builder, text, std::min<std::size_t>(text.size(), 64));
    }
    return buildRows(builder, text);
}

/// The table of `text` with every row and field split out, as a check.
Tabrel::StringTable rowsOf(const std::string& text) {
    TableBuilder builder;
    return buildRows(builder, text);
}

// A text shorter than a block, its size known, gets its table as one built
// from boundaries known in advance: one row array, one array for each row
// and one for each field too long to be kept in its string's handle, each at
// its size. A wrong size costs at most a row buffer more, and never changes
// the table.
TEST(TableBuilder, TheFirstBlockSizesEachPartOfAShortTextOnce) {
    struct Case {
        std::string text;
        std::size_t expected;  // the size the builder is told
        std::size_t allocations;
    };
    const std::string longField = "x," + std::string(40, 'y') + "\n";
    const Case cases[] = {
        {"", 0, 0},
        {"ab,cd\n", 6, 2},
        {"ab,cd", 5, 2},                // the last line ended by the end of the text
        {"a\nb,c\n\n", 7, 4},           // rows of three widths, one empty
        {longField, longField.size(), 3},
        {"ab,cd\n", 0, 3},              // no size: a buffer for a row that may follow
        {"ab,cd\n", 1000, 3},           // a longer text than these bytes
        {"ab,cd\nef\n", 6, 4},          // said to end after its first line: the second row grows its buffer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\", said to be " + std::to_string(c.expected) + " bytes");
        Tabrel::StringTable table;
        EXPECT_EQ(allocationsOf([&] { table = buildHinted(c.text, c.expected); }), c.allocations);
        EXPECT_EQ(table, rowsOf(c.text));
        if (c.expected == c.text.size()) {
            EXPECT_EQ(table.capacity(), table.size());
            for (const auto& row : table) {
                EXPECT_EQ(row.capacity(), row.size());
            }
        }
    }
}

// Whatever the expected size, and however the rows per byte change along the
// text, the row array never holds room for more than about twice the rows
// read: the text could always end right after the last reservation.
TEST(TableBuilder, TheRowArrayStaysWithinTwiceTheRows) {
    std::string even;
    for (int i = 0; even.size() < (1u << 20); ++i) {
        even += std::to_string(i) + ",x\n";
    }
    // A sample of empty lines that projects a row for every byte, then long
    // lines.
    const std::string longLine = std::string(999, 'z') + "\n";
    std::string emptyFirst(65536, '\n');
    for (int i = 0; i < 2000; ++i) {
        emptyFirst += longLine;
    }
    // Long lines, then short ones: the projection from the long lines falls
    // short, and the table outgrows it while the text goes on.
    std::string longFirst;
    for (int i = 0; i < 2000; ++i) {
        longFirst += longLine;
    }
    for (int i = 0; longFirst.size() < (6u << 20); ++i) {
        longFirst += std::to_string(i % 10) + "\n";
    }
    for (const std::string* text : {&even, &emptyFirst, &longFirst}) {
        const auto rows = static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n'));
        // A size far beyond the text: 1 TiB, or 1 GiB where a size_t is 32 bits.
        const std::size_t huge = std::size_t{1} << (sizeof(std::size_t) > 4 ? 40 : 30);
        for (const std::size_t expected : {std::size_t{0}, text->size() / 3, text->size(), huge}) {
            SCOPED_TRACE(std::string(text == &even         ? "even rows"
                                     : text == &emptyFirst ? "empty lines first"
                                                           : "long lines first") +
                         ", expected size " + std::to_string(expected));
            const Tabrel::StringTable table = buildHinted(*text, expected);
            ASSERT_EQ(table.size(), rows);
            EXPECT_LE(table.capacity(), 2 * rows + 16);
        }
    }
}

// A field of 64 MiB gathered in parts of 1 MiB (as one that spans the
// loader's reads), the text's size known: once the field is big the scratch
// gets room for the rest of the text, and the field is moved out of it, so
// that the peak is the field plus a few MiB, not its old and new room at the
// last growth. Followed by more rows, the field is copied out at its size
// and that room freed (the room is address space that the system backs with
// memory only where it is written).
TEST(TableBuilder, AFieldGatheredInPartsTakesAboutItsSize) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    constexpr std::size_t fieldBytes = 64 * mib;
    const std::string part(mib, 'p');
    for (const bool rowsFollow : {false, true}) {
        SCOPED_TRACE(rowsFollow ? "rows follow" : "the field ends the text");
        const std::size_t textBytes = fieldBytes + 1 + (rowsFollow ? 100 * mib : 0);
        const std::size_t before = fault_injection::currentLiveBytes();
        fault_injection::resetPeakBytes();
        TableBuilder builder;
        builder.expectBytes(textBytes);
        for (std::size_t read = mib; read <= fieldBytes; read += mib) {
            builder.addToField(part.data(), part.data() + part.size(), read);
        }
        builder.endGatheredField();
        builder.endRow(fieldBytes + 1);
        const std::size_t held = fault_injection::currentLiveBytes() - before;
        const std::size_t peak = fault_injection::peakLiveBytes() - before;
        const Tabrel::StringTable table = builder.finish(textBytes);
        ASSERT_EQ(table.front().front(), std::string(fieldBytes, 'p'));
        EXPECT_LE(held, fieldBytes + mib);
        if (!rowsFollow) {
            EXPECT_LE(peak, fieldBytes + 8 * mib);
        }
    }
}

}  // namespace
