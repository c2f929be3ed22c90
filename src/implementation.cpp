// SPDX-License-Identifier: MIT
// The table of implementations and the choice among them.

#include "implementation.hpp"

#include <cstdlib>
#include <cstring>

#include "reader.hpp"
#include "simd_scalar.hpp"
#include "simd_sse2.hpp"
#include "split.hpp"
#include "writer.hpp"

namespace tabrel_detail {
namespace {

/// Every implementation compiled in, the fastest first.
constexpr Implementation implementations[] = {
#if defined(TABREL_HAVE_SSE2)
    {Sse2::name, Sse2::supported, &Reader::readChunk<Sse2>, &PartScan::scanChunk<Sse2>, &writeRows<Sse2>},
#endif
    {Scalar::name, Scalar::supported, &Reader::readChunk<Scalar>, &PartScan::scanChunk<Scalar>, &writeRows<Scalar>},
};

const Implementation& choose() {
    const std::vector<const Implementation*> supported = supportedImplementations();
    // Read once, for the life of the process: a switch for debugging and for
    // measuring one implementation against another.
    const char* forced =
        std::getenv("TABREL_IMPLEMENTATION");  // NOLINT(concurrency-mt-unsafe): read once, under the static's guard
    if (forced != nullptr) {
        for (const Implementation* implementation : supported) {
            if (std::strcmp(implementation->name, forced) == 0) {
                return *implementation;
            }
        }
    }
    return *supported.front();
}

}  // namespace

std::vector<const Implementation*> supportedImplementations() {
    std::vector<const Implementation*> supported;
    for (const Implementation& implementation : implementations) {
        if (implementation.supported()) {
            supported.push_back(&implementation);
        }
    }
    return supported;
}

const Implementation& chosenImplementation() {
    static const Implementation& chosen = choose();
    return chosen;
}

}  // namespace tabrel_detail
