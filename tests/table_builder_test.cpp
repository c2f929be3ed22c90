// SPDX-License-Identifier: MIT
// The table builder's memory, tested directly: how many allocations a table
// takes, and how much room its row array and a big field hold, counted by
// the replaced operator new (fault_injection_new.cpp). The rows are given
// as the reader gives them: where each chunk starts in the text, each field,
// each row's end as a pointer into the chunk, and the first block's field and
// row ends as a hint.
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

/// The field and row ends of the text's first `bytes` bytes (at most 64),
/// read with delimiter ',' and no quotes, as the reader finds them.
struct Ends {
    std::uint64_t fields = 0;
    std::uint64_t lines = 0;
};
Ends endsOf(const std::string& text, std::size_t bytes) {
    Ends ends;
    for (std::size_t i = 0; i < bytes; ++i) {
        if (text[i] == ',' || text[i] == '\n') {
            ends.fields |= std::uint64_t{1} << i;
        }
        if (text[i] == '\n') {
            ends.lines |= std::uint64_t{1} << i;
        }
    }
    return ends;
}

/// Gives the builder the fields and row ends of the bytes [from, to) of
/// `text` (delimiter ',', no quotes), `from` where a row starts, as the
/// reader does; at the text's end, an open last line's last field too.
void giveRows(TableBuilder& builder, const std::string& text, std::size_t from, std::size_t to) {
    builder.startChunk(text.data(), 0);
    std::size_t fieldStart = from;
    for (std::size_t i = from; i < to; ++i) {
        if (text[i] == ',' || text[i] == '\n') {
            builder.field(text.data() + fieldStart, text.data() + i);
            fieldStart = i + 1;
        }
        if (text[i] == '\n') {
            builder.endRow(text.data() + i + 1);
        }
    }
    if (to == text.size() && to > from && text[to - 1] != '\n') {
        builder.field(text.data() + fieldStart, text.data() + to);
    }
}

/// The rest of `text`, from `from` on, and the table.
Tabrel::StringTable buildRows(TableBuilder& builder, const std::string& text, std::size_t from = 0) {
    giveRows(builder, text, from, text.size());
    return builder.finish(text.size());
}

/// The table of `text`, sized from its first block when its size was said
/// to be `expected`.
Tabrel::StringTable buildSized(const std::string& text, std::size_t expected) {
    TableBuilder builder;
    builder.expectBytes(expected);
    const std::size_t first = std::min<std::size_t>(text.size(), 64);
    const Ends ends = endsOf(text, first);
    builder.sizeFromFirstBlock(ends.fields, ends.lines, first);
    return buildRows(builder, text);
}

/// The table of a text shorter than a block through the bulk entry, an open
/// last line's last field ended as the reader ends it.
Tabrel::StringTable buildShort(const std::string& text) {
    TableBuilder builder;
    builder.expectBytes(text.size());
    if (!text.empty()) {
        const Ends ends = endsOf(text, text.size());
        if (const char* last = builder.rowsOfShortText(text.data(), text.size(), ends.fields, ends.lines)) {
            builder.field(last, text.data() + text.size());
        }
    }
    return builder.finish(text.size());
}

/// The table of `text` with every row and field given one by one, unsized.
Tabrel::StringTable rowsOf(const std::string& text) {
    TableBuilder builder;
    return buildRows(builder, text);
}

// A short text gets its table as one built from boundaries known in
// advance: one row array, one array for each row and one for each field too
// long to be kept in its string's handle, each at its size.
TEST(TableBuilder, AShortTextHasEachPartAllocatedOnceAtItsSize) {
    struct Case {
        std::string text;
        std::size_t allocations;
    };
    const Case cases[] = {
        {"", 0},
        {"ab,cd\n", 2},
        {"ab,cd", 2},       // the last line ended by the end of the text
        {"ab,", 2},         // and its last field empty
        {"a\nb,c\n\n", 4},  // rows of three widths, one empty
        {"x," + std::string(40, 'y') + "\n", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        Tabrel::StringTable table;
        EXPECT_EQ(allocationsOf([&] { table = buildShort(c.text); }), c.allocations);
        EXPECT_EQ(table, rowsOf(c.text));
        EXPECT_EQ(table.capacity(), table.size());
        for (const auto& row : table) {
            EXPECT_EQ(row.capacity(), row.size());
        }
    }
}

// Any other text's first block sizes the row array for the rows that end in
// it and the first row at its width; the rows after take a buffer as wide as
// the row before. Where the block is the whole text, an open last line
// counts as a row too.
TEST(TableBuilder, TheFirstBlockSizesTheRowArrayAndTheFirstRow) {
    // Six rows of five fields end in the first block, and more follow: the
    // array once for the six, the first row once, a buffer after each row.
    std::string text;
    for (int i = 0; i < 6; ++i) {
        text += "a,b,c,d,e\n";
    }
    text += "f,g\n";
    TableBuilder builder;
    builder.expectBytes(text.size());
    const Ends ends = endsOf(text, 64);
    EXPECT_EQ(allocationsOf([&] {
                  builder.sizeFromFirstBlock(ends.fields, ends.lines, 64);
                  giveRows(builder, text, 0, 60);
              }),
              8u);
    EXPECT_EQ(buildRows(builder, text, 60), rowsOf(text));

    const std::string openLast = "a\nb";
    Tabrel::StringTable table;
    EXPECT_EQ(allocationsOf([&] { table = buildSized(openLast, openLast.size()); }), 3u);
    EXPECT_EQ(table, rowsOf(openLast));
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
            const Tabrel::StringTable table = buildSized(*text, expected);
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
        for (std::size_t read = 0; read < fieldBytes; read += mib) {
            builder.startChunk(part.data(), read);  // each part a chunk of its own
            builder.addToField(part.data(), part.data() + part.size());
        }
        builder.endGatheredField();
        builder.endRow(part.data() + part.size());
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
