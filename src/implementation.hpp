// SPDX-License-Identifier: MIT
// The instruction sets tabrel is compiled for, and the one this process uses.
#ifndef TABREL_SRC_IMPLEMENTATION_HPP
#define TABREL_SRC_IMPLEMENTATION_HPP

#include <cstddef>
#include <string>
#include <vector>

#include "tabrel.hpp"

namespace tabrel_detail {

class File;
class PartScan;
class Reader;

/// The reader's loop, the split read's part scan and the writer's row loop
/// compiled for one instruction set (each written once, as a template over
/// that set's primitives, and instantiated for it in its own source file).
struct Implementation {
    const char* name;
    bool (*supported)();
    /// Reads one chunk of text into the reader.
    void (*readChunk)(Reader& reader, const char* data, std::size_t size);
    /// Scans the next bytes of one part of a split read.
    void (*scanChunk)(PartScan& scan, const char* data, std::size_t size);
    /// Encodes and writes the table's rows, each handed to the system before
    /// the next is encoded; false when a write fails.
    bool (*writeRows)(File& file, const Tabrel::StringTable& table, const std::string& separator);
};

/// Every implementation this processor can run, the fastest first; the
/// scalar one, last, is always there.
std::vector<const Implementation*> supportedImplementations();

/// The implementation every read and every write of a StringTable uses (the
/// numeric writer checks its values' short texts with the scalar
/// primitives): the fastest this processor can run,
/// or the one the environment variable TABREL_IMPLEMENTATION names (the
/// `name` of an entry of the table), when this processor can run it; a name it does not know, or an
/// implementation this processor cannot run, is ignored, so that a setting
/// made for another machine or build never stops a program. Worked out on
/// the first call and kept for the life of the process, as a fact about the
/// processor.
const Implementation& chosenImplementation();

}  // namespace tabrel_detail

#endif  // TABREL_SRC_IMPLEMENTATION_HPP
