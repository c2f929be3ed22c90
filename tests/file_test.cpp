// SPDX-License-Identifier: MIT
// The operating system's layer, tested directly where no public call shows
// it alone: what a caught unwinding is.
#include <gtest/gtest.h>

#include <stdexcept>

#if !defined(_WIN32)
#include <unwind.h>
#endif

#include "file.hpp"

namespace {

// A foreign exception (no C++ exception: the forced unwind of a cancelled
// thread is one) is an unwinding to let go on, whatever the words before
// its unwinding header hold; a C++ exception is not. The words before the
// header are where a C++ runtime keeps the fields of an exception of its
// own, its type among them: here they are all set, so that a test that
// reads them for a foreign exception sees a type there.
TEST(Unwinding, AForeignExceptionIsNoThrownOne) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows unwinds a foreign exception through structured exception handling";
#else
    struct Foreign {
        void* before[32];
        _Unwind_Exception header;
    };
    static Foreign foreign{};
    for (void*& word : foreign.before) {
        word = &foreign;
    }
    foreign.header.exception_class = 0x544553544652474eULL;  // no C++ runtime's class
    foreign.header.exception_cleanup = [](_Unwind_Reason_Code, _Unwind_Exception*) {};
    bool caught = false;
    bool unwinding = false;
    try {
        _Unwind_RaiseException(&foreign.header);
    } catch (...) {
        caught = true;
        unwinding = tabrel_detail::unwindingNotThrown();
    }
    EXPECT_TRUE(caught);
    EXPECT_TRUE(unwinding);
    for (const bool standard : {false, true}) {
        try {
            if (standard) {
                throw std::runtime_error("thrown");
            }
            throw 42;
        } catch (...) {
            EXPECT_FALSE(tabrel_detail::unwindingNotThrown()) << (standard ? "std::runtime_error" : "an int");
        }
    }
#endif
}

}  // namespace
