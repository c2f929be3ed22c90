// SPDX-License-Identifier: MIT
// What a caller chooses of the dialect a text is read in.
#ifndef TABREL_SRC_DIALECT_HPP
#define TABREL_SRC_DIALECT_HPP

namespace tabrel_detail {

/// The dialect's choices, today the delimiter alone (any byte); its two
/// fixed bytes are in bytes.hpp. The read path passes it on whole, down to
/// the primitives' readerMasks, so that a choice added here reaches every
/// step that reads the text without changing their signatures.
struct Dialect {
    char delimiter;
};

}  // namespace tabrel_detail

#endif  // TABREL_SRC_DIALECT_HPP
