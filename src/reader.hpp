// SPDX-License-Identifier: MIT
// The reading core behind Tabrel::parse and Tabrel::parseFromFile.
#ifndef TABREL_SRC_READER_HPP
#define TABREL_SRC_READER_HPP

#include <cstddef>
#include <cstdint>

#include "bytes.hpp"
#include "dialect.hpp"
#include "implementation.hpp"
#include "table_builder.hpp"
#include "tabrel.hpp"

namespace tabrel_detail {

/// Turns delimited text into a table. The text may arrive in pieces of any
/// size: feeding it whole or in chunks gives the same table. The Reader holds
/// the dialect's rules; where the rows and fields live, and how much memory
/// they take, is its TableBuilder's.
class Reader {
public:
    /// `implementation` chooses the instruction set the text is scanned
    /// with; every implementation gives the same table.
    explicit Reader(Dialect dialect, const Implementation& implementation = chosenImplementation())
        : dialect_(dialect), implementation_(&implementation) {}

    /// Tells the reader how long the whole text is likely to be, so that it
    /// can size the table once it has seen a sample of rows. Only a hint: any
    /// value gives the same table.
    void expectTextSize(std::size_t bytes) { builder_.expectBytes(bytes); }

    /// Reads the next `size` bytes of the text. `data` need only stay valid
    /// for the call.
    void feed(const char* data, std::size_t size);

    /// Ends the text and hands over the table. A last line that holds any
    /// byte is ended as if a line feed followed it.
    Tabrel::StringTable finish();

    /// Reads one chunk into `reader` with the primitives `Simd`: the loop
    /// written once over an instruction set's primitives, instantiated in
    /// reader.cpp for every set, for the table of implementations.
    template <typename Simd>
    static void readChunk(Reader& reader, const char* data, std::size_t size);

private:
    template <typename Simd>
    void read(const char* data, std::size_t size);

    void addPiece(const char* begin, const char* end);
    void keepPiece();
    void endField();
    /// Whether the last byte read, `last`, ended a row: a line feed outside
    /// quoted sections.
    bool endsRow(char last) const { return last == lineFeed && insideCarry_ == 0; }
    template <typename Simd>
    bool startText(const char* data, std::size_t size, const BlockMasks& first);

    Dialect dialect_;
    const Implementation* implementation_;
    std::size_t bytesBeforeChunk_ = 0;  // bytes fed before the current chunk
    // What the last chunk leaves for the next: all ones when its last byte
    // is inside a quoted section, and 1 when that byte is a double quote
    // that left one (so that a double quote next is content).
    std::uint64_t insideCarry_ = 0;
    std::uint64_t leftCarry_ = 0;
    bool lineOpen_ = false;  // a byte has been read since the last row ended

    // The current field's content is the parts the builder gathers
    // (builder_.gathering()) followed by the pending piece [pieceBegin_,
    // pieceEnd_) of the chunk being read. A field made of one piece is
    // constructed straight from the input.
    const char* pieceBegin_ = nullptr;
    const char* pieceEnd_ = nullptr;

    TableBuilder builder_;
};

}  // namespace tabrel_detail

#endif  // TABREL_SRC_READER_HPP
