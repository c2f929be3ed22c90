// SPDX-License-Identifier: MIT
// The internal reading core and number rendering, tested directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "core_support.hpp"
#include "locale_support.hpp"
#include "number.hpp"
#include "read_cases.hpp"
#include "reader.hpp"
#include "simd_scalar.hpp"
#include "simd_sse2.hpp"

namespace {

using tabrel_detail::Implementation;
using test_support::randomText;
using test_support::readInChunks;

class ChunkedReading : public testing::TestWithParam<ReadCase> {};

TEST_P(ChunkedReading, AnyChunkingGivesTheSameTableWithEveryImplementation) {
    const ReadCase& c = GetParam();
    for (const Implementation* implementation : tabrel_detail::supportedImplementations()) {
        for (const std::size_t chunkSize : {1, 2, 3, 7}) {
            EXPECT_EQ(readInChunks(*implementation, c.text, c.delimiter, chunkSize), c.expected)
                << implementation->name << ", chunks of " << chunkSize;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChunkedReading, testing::ValuesIn(readCases()),
                         [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(ChunkedReading, RandomTextsGiveTheSameTableInAnyChunking) {
    std::mt19937 random(20261220);
    const std::string_view alphabet = "ab,;\"\"\n\r ";
    const Implementation& chosen = tabrel_detail::chosenImplementation();
    for (int round = 0; round < 3000; ++round) {
        const std::size_t length = random() % 60;
        const std::string text = randomText(random, length, alphabet);
        const char delimiter = round % 2 == 0 ? ',' : ';';
        const Tabrel::StringTable whole = readInChunks(chosen, text, delimiter, text.size() + 1);
        for (const std::size_t chunkSize : {1, 2, 3, 7}) {
            ASSERT_EQ(readInChunks(chosen, text, delimiter, chunkSize), whole)
                << "text \"" << text << "\", chunks of " << chunkSize;
        }
    }
}

TEST(Implementations, EveryOneReadsAsTheScalarOne) {
    // Texts over several 64-byte blocks, dense in bytes that matter, so that
    // every bit of a block's masks is used; read whole and in chunks that
    // cut blocks at odd places.
    const std::vector<const Implementation*> implementations = tabrel_detail::supportedImplementations();
    ASSERT_STREQ(implementations.back()->name, "scalar");
    std::mt19937 random(20261221);
    const std::string_view alphabet = "ab,\t\"\"\n\r xyz";
    for (int round = 0; round < 2000; ++round) {
        const std::size_t length = random() % 400;
        const std::string text = randomText(random, length, round % 3 == 0 ? alphabet.substr(0, 4) : alphabet);
        const char delimiter = round % 2 == 0 ? ',' : '\t';
        for (const std::size_t chunkSize : {text.size() + 1, std::size_t{7}, std::size_t{100}}) {
            const Tabrel::StringTable expected = readInChunks(*implementations.back(), text, delimiter, chunkSize);
            for (const Implementation* implementation : implementations) {
                ASSERT_EQ(readInChunks(*implementation, text, delimiter, chunkSize), expected)
                    << implementation->name << ", text \"" << text << "\", chunks of " << chunkSize;
            }
        }
    }
}

// Every primitives type compiled in, the scalar one among them: a set that
// is added here is held to the same test.
using PrimitivesTypes = testing::Types<
#if defined(TABREL_HAVE_SSE2)
    tabrel_detail::Sse2,
#endif
    tabrel_detail::Scalar>;

template <typename Simd>
class Primitives : public testing::Test {};

TYPED_TEST_SUITE(Primitives, PrimitivesTypes);

/// Bit i set when `hit` holds for byte i of the `count` bytes at `in`: a
/// primitive's mask stated a byte at a time.
template <typename Hit>
std::uint64_t maskOf(const char* in, std::size_t count, const Hit& hit) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < count; ++i) {
        bits |= static_cast<std::uint64_t>(hit(in[i])) << i;
    }
    return bits;
}

// Each operation of a primitives type against its meaning stated a byte at a
// time: the masks of every byte value at every position of a block, the
// prefix parity of random masks, and the writer's checks and copy of a step
// (at any offset in the block) and of a word. The scalar type, the reference
// the vector ones are written against, is held to the same statement.
TYPED_TEST(Primitives, AgreeWithTheirMeaningByteByByte) {
    using Simd = TypeParam;
    if (!Simd::supported()) {
        GTEST_SKIP() << "this processor cannot run " << Simd::name;
    }
    constexpr std::size_t blockSize = tabrel_detail::blockSize;
    constexpr std::size_t width = Simd::width;
    std::mt19937_64 random(5);
    char block[blockSize];
    for (int round = 0; round < 2000; ++round) {
        for (char& c : block) {
            c = static_cast<char>(round % 2 == 0 ? random() % 256 : ",|\r\n\"x"[random() % 6]);
        }
        const char byte = static_cast<char>(random() % 256);
        const std::uint64_t bits = random();
        const auto is = [&](char c) { return c == byte; };
        const auto ends = [&](char c) { return c == tabrel_detail::lineFeed || c == byte; };
        const auto quotes = [&](char c) { return c == tabrel_detail::quote && !ends(c); };
        const auto wraps = [&](char c) { return tabrel_detail::isAlwaysWrapped(c) || c == byte; };
        EXPECT_EQ(Simd::byteMask(block, byte), maskOf(block, blockSize, is));
        const tabrel_detail::BlockMasks masks = Simd::readerMasks(block, byte);
        EXPECT_EQ(masks.ends, maskOf(block, blockSize, ends));
        EXPECT_EQ(masks.quotes, maskOf(block, blockSize, quotes));
        std::uint64_t parity = 0;
        for (unsigned i = 0; i < 64; ++i) {
            parity |= (static_cast<std::uint64_t>(__builtin_popcountll(bits << (63 - i)) & 1)) << i;
        }
        EXPECT_EQ(Simd::prefixParity(bits), parity);
        const char* const step = block + static_cast<std::size_t>(round) % (blockSize - width + 1);
        EXPECT_EQ(Simd::stepMask(step, byte), maskOf(step, width, is));
        EXPECT_EQ(Simd::wrapMask(step, byte), maskOf(step, width, wraps));
        EXPECT_EQ(Simd::wordWrapMask(tabrel_detail::loadWord(step), byte), maskOf(step, 8, wraps));
        char copied[width + 1];
        std::memset(copied, 'z', sizeof copied);
        Simd::copy(copied, step);
        EXPECT_EQ(std::string_view(copied, width), std::string_view(step, width));
        EXPECT_EQ(copied[width], 'z');
        ASSERT_FALSE(testing::Test::HasFailure()) << "round " << round;
    }
}

TEST(Implementations, TheEnvironmentCanForceOne) {
    // Run by itself with TABREL_IMPLEMENTATION set (see tests/CMakeLists.txt).
    const char* forced = std::getenv("TABREL_IMPLEMENTATION");
    if (forced == nullptr) {
        GTEST_SKIP() << "TABREL_IMPLEMENTATION is not set in this run";
    }
    EXPECT_STREQ(tabrel_detail::chosenImplementation().name, forced);
}

TEST(Implementations, AnUnknownNameIsIgnored) {
    // Run by itself with TABREL_IMPLEMENTATION=no-such-set (see
    // tests/CMakeLists.txt): the fastest implementation is used, as unset.
    const char* forced = std::getenv("TABREL_IMPLEMENTATION");
    if (forced == nullptr || std::string(forced) != "no-such-set") {
        GTEST_SKIP() << "TABREL_IMPLEMENTATION is not set to an unknown name in this run";
    }
    EXPECT_EQ(&tabrel_detail::chosenImplementation(), tabrel_detail::supportedImplementations().front());
}

TEST(ChunkedReading, TheExpectedSizeIsOnlyAHint) {
    // Far more than the sample the reader projects from, with rows whose
    // width changes (each of the runs of equal width long enough to settle),
    // so that a wrong hint, too small or too large, makes the table grow
    // differently; the table must not change.
    std::string text;
    for (int i = 0; text.size() < (300u << 10); ++i) {
        const int width = 1 + (i / 20) % 4;
        for (int f = 0; f < width; ++f) {
            text += (f != 0 ? "," : "") + std::to_string(i * 7 + f);
        }
        text += i % 50 == 0 ? ",\"quoted\n\"\"field\"\n" : "\n";
    }
    const Tabrel::StringTable expected = readInChunks(tabrel_detail::chosenImplementation(), text, ',', text.size());
    ASSERT_GT(expected.size(), 10000u);
    for (const std::size_t hint : {std::size_t{0}, std::size_t{1}, text.size() / 10, text.size(), text.size() * 1000}) {
        tabrel_detail::Reader reader(tabrel_detail::Dialect{','});
        reader.expectTextSize(hint);
        for (std::size_t at = 0; at < text.size(); at += 4096) {
            reader.feed(text.data() + at, std::min<std::size_t>(4096, text.size() - at));
        }
        EXPECT_EQ(reader.finish(), expected) << "hint " << hint;
    }
}

// Whatever the hint, and however the rows per byte change along the text, the
// row array never holds room for more than about twice the rows read: the
// text could always end right after the last reservation.
TEST(ChunkedReading, TheRowArrayStaysWithinTwiceTheRows) {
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
    // A size far beyond the text: 1 TiB, or 1 GiB where a size_t is 32 bits.
    const std::size_t hugeHint = std::size_t{1} << (sizeof(std::size_t) > 4 ? 40 : 30);
    for (const std::string* text : {&even, &emptyFirst, &longFirst}) {
        const std::size_t rows = static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n'));
        for (const std::size_t hint : {std::size_t{0}, text->size() / 3, text->size(), hugeHint}) {
            SCOPED_TRACE(std::string(text == &even         ? "even rows"
                                     : text == &emptyFirst ? "empty lines first"
                                                           : "long lines first") +
                         ", hint " + std::to_string(hint));
            tabrel_detail::Reader reader(tabrel_detail::Dialect{','});
            reader.expectTextSize(hint);
            for (std::size_t at = 0; at < text->size(); at += 1u << 16) {
                reader.feed(text->data() + at, std::min<std::size_t>(1u << 16, text->size() - at));
            }
            const Tabrel::StringTable table = reader.finish();
            ASSERT_EQ(table.size(), rows);
            EXPECT_LE(table.capacity(), 2 * rows + 16);
        }
    }
}

std::uint64_t bitsOf(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Numbers must come out exactly as std::to_string writes them, and the
// numeric writer's count of a finite value's bytes, which sizes its buffer,
// must never be short of them and at most one over. Returns whether it is
// over.
bool expectRenderedLikeToString(double value) {
    std::string text;
    const std::string point = tabrel_detail::currentDecimalPoint();
    tabrel_detail::appendNumber(text, value, point);
    EXPECT_EQ(text, std::to_string(value)) << "value with bits " << std::hex << bitsOf(value);
    if (!std::isfinite(value)) {
        return false;
    }
    const std::size_t bound = tabrel_detail::finiteNumberSizeAtMost(value, point.size());
    EXPECT_GE(bound, text.size()) << text << ", bits " << std::hex << bitsOf(value);
    EXPECT_LE(bound, text.size() + 1) << text << ", bits " << std::hex << bitsOf(value);
    return bound != text.size();
}

void sweepValues(int randomCount) {
    using limits = std::numeric_limits<double>;
    for (const double value : {0.0,
                               -0.0,
                               0.5,
                               -2.0,
                               1.0 / 3,
                               2.0 / 3,
                               1234.5678,
                               1e-7,
                               -1e-7,
                               1e20,
                               0.0078125,
                               2.5e-6,
                               0.0000005,
                               limits::max(),
                               -limits::max(),
                               limits::min(),
                               limits::denorm_min(),
                               -limits::denorm_min(),
                               limits::infinity(),
                               -limits::infinity(),
                               limits::quiet_NaN(),
                               -limits::quiet_NaN(),
                               limits::signaling_NaN(),
                               9007199254740993.0,
                               999999.9999995,
                               0.9999995}) {
        expectRenderedLikeToString(value);
    }
    // Where rounding to six decimals adds an integer digit, 10^d - 0.5e-6,
    // and 10^d itself: the doubles around each, of both signs.
    double power = 1;
    for (int digits = 1; digits <= 308; ++digits) {
        power *= 10;
        for (const double edge : {power - 5e-7, power}) {
            double below = edge;
            double above = edge;
            for (int step = 0; step < 4; ++step) {
                for (const double value : {below, above, -below, -above}) {
                    expectRenderedLikeToString(value);
                }
                below = std::nextafter(below, 0.0);
                above = std::nextafter(above, limits::infinity());
            }
        }
    }
    std::mt19937_64 random(42);
    int over = 0;
    for (int i = 0; i < randomCount; ++i) {
        const std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        over += expectRenderedLikeToString(value) ? 1 : 0;
        // Values of ordinary size, where rounding at the sixth decimal matters.
        over += expectRenderedLikeToString(std::ldexp(static_cast<double>(bits >> 11), -static_cast<int>(bits % 70)))
                    ? 1
                    : 0;
    }
    EXPECT_LE(over, randomCount / 10000) << "the counted size is one over for too many values";
}

TEST(NumberRendering, MatchesToStringInTheDefaultLocale) {
    sweepValues(1'000'000);
}

TEST(NumberRendering, MatchesToStringInADecimalCommaLocale) {
    const test_support::NumericLocale locale("de_DE");
    if (!locale.active()) {
        GTEST_SKIP() << "no decimal-comma locale can be made on this machine";
    }
    ASSERT_EQ(tabrel_detail::currentDecimalPoint(), ",");
    sweepValues(100'000);
}

}  // namespace
