// SPDX-License-Identifier: MIT
// Switching what number formatting depends on for a test: the numeric
// locale (to one with a decimal comma) and the rounding mode.
#ifndef TABREL_TESTS_LOCALE_SUPPORT_HPP
#define TABREL_TESTS_LOCALE_SUPPORT_HPP

#include <algorithm>
#include <cfenv>
#include <clocale>
#include <cstdlib>
#include <string>

#include "support.hpp"

namespace test_support {

/// Sets LC_NUMERIC to `name` (a glibc locale source such as "de_DE") for the
/// object's lifetime. When the system has no compiled copy, one is compiled
/// with localedef into a scratch directory and found through LOCPATH. On
/// Windows the C runtime's own locale of that name is set.
class NumericLocale {
public:
    explicit NumericLocale(const std::string& name) {
#if defined(_WIN32)
        // The universal C runtime takes de-DE; the older msvcrt.dll that
        // MinGW links takes de_DE.
        std::string windowsName = name;
        std::replace(windowsName.begin(), windowsName.end(), '_', '-');
        active_ = std::setlocale(LC_NUMERIC, windowsName.c_str()) != nullptr ||
                  std::setlocale(LC_NUMERIC, name.c_str()) != nullptr;
#else
        const std::string full = name + ".UTF-8";
        active_ = std::setlocale(LC_NUMERIC, full.c_str()) != nullptr;
        if (!active_) {
            // In this program's byte order, which a localedef run under
            // qemu-user (the build machine's own) would not otherwise use.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            const std::string order = " --big-endian";
#else
            const std::string order = " --little-endian";
#endif
            const std::string command =
                "localedef" + order + " -i " + name + " -f UTF-8 " + dir_.file(full) + " >/dev/null 2>&1";
            if (std::system(command.c_str()) == 0 || std::filesystem::exists(dir_.file(full))) {
                setVariable("LOCPATH", dir_.path().c_str());
                active_ = std::setlocale(LC_NUMERIC, full.c_str()) != nullptr;
            }
        }
#endif
    }
    NumericLocale(const NumericLocale&) = delete;
    NumericLocale& operator=(const NumericLocale&) = delete;
    ~NumericLocale() {
        std::setlocale(LC_NUMERIC, "C");
        setVariable("LOCPATH", nullptr);
    }
    bool active() const {
        return active_;
    }

private:
    ScratchDir dir_;
    bool active_ = false;
};

/// Sets the calling thread's rounding mode (FE_UPWARD, ...) for the
/// object's lifetime; to nearest, the default, after it.
class RoundingMode {
public:
    explicit RoundingMode(int mode) { std::fesetround(mode); }
    RoundingMode(const RoundingMode&) = delete;
    RoundingMode& operator=(const RoundingMode&) = delete;
    ~RoundingMode() { std::fesetround(FE_TONEAREST); }
};

}  // namespace test_support

#endif  // TABREL_TESTS_LOCALE_SUPPORT_HPP
