// SPDX-License-Identifier: MIT
// The reading core behind Tabrel::parse and Tabrel::parseFromFile.
#ifndef TABREL_SRC_READER_HPP
#define TABREL_SRC_READER_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "implementation.hpp"
#include "tabrel.hpp"

namespace tabrel_detail {

/// Turns delimited text into a table. The text may arrive in pieces of any
/// size: feeding it whole or in chunks gives the same table.
class Reader {
public:
    /// `implementation` chooses the instruction set the text is scanned
    /// with; every implementation gives the same table.
    explicit Reader(Dialect dialect, const Implementation& implementation = chosenImplementation())
        : dialect_(dialect), implementation_(&implementation) {}

    /// Tells the reader how long the whole text is likely to be, so that it
    /// can size the table once it has seen a sample of rows. Only a hint: any
    /// value gives the same table.
    void expectTextSize(std::size_t bytes) { expectedBytes_ = bytes; }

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
    void endRow(const char* lineEnd);
    template <typename Simd>
    bool startText(const char* data, std::size_t size, const BlockMasks& first);
    void sizeFromFirstBlock(const char* block, std::size_t size, std::uint64_t fieldEnds);
    void readShortText(const char* data, std::size_t size, std::uint64_t ends);
    double projectedRows(std::size_t rows, std::size_t bytesRead) const;
    void endBlock(std::size_t bytesRead);
    void moveBlocksToTable(std::size_t capacity);
    void growTable(std::size_t bytesRead);

    Dialect dialect_;
    const Implementation* implementation_;
    std::size_t expectedBytes_ = 0;
    std::size_t bytesBeforeChunk_ = 0;  // bytes fed before the current chunk
    const char* chunk_ = nullptr;       // the current chunk, during feed
    // What the last chunk leaves for the next: all ones when its last byte
    // is inside a quoted section, and 1 when that byte is a double quote
    // that left one (so that a double quote next is content).
    std::uint64_t insideCarry_ = 0;
    std::uint64_t leftCarry_ = 0;
    bool lineOpen_ = false;  // a byte has been read since the last row ended

    // The current field's content is field_ followed by the pending piece
    // [pieceBegin_, pieceEnd_) of the chunk being read. A field made of one
    // piece is constructed straight from the input; field_ is only scratch
    // for fields made of several, and keeps its capacity from field to field.
    std::string field_;
    const char* pieceBegin_ = nullptr;
    const char* pieceEnd_ = nullptr;

    // The row being read; its buffer is moved into the table when its size
    // is exact, else the row is moved into an exact one.
    std::vector<std::string> row_;
    std::size_t lastWidth_ = 0;        // fields in the row before
    std::size_t rowsOfThisWidth_ = 0;  // rows before it as wide as it, in a row

    // Until the table is sized (inTable_), rows go to block_, and full
    // blocks to blocks_: blocks are never copied, and small enough for the
    // allocator to reuse once their rows have moved to the table.
    static constexpr std::size_t blockRows = 4096;
    Tabrel::StringTable block_;
    std::vector<Tabrel::StringTable> blocks_;
    bool inTable_ = false;
    Tabrel::StringTable table_;
};

}  // namespace tabrel_detail

#endif  // TABREL_SRC_READER_HPP
