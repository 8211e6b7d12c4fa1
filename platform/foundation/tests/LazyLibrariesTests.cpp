/*
 * Tests the lazy library loader through one-library, one-symbol sets. Each TestSet registers its
 * set when built, and loadError turns loadLibraries' LibraryLoadError into its message.
 * resolveLazySymbol returns a function's address and stores it in the set's slot.
 * replaceLibraryPath redirects a library name to another path before the next load. A failed load
 * is retried on the next call.
 */
#include "foundation/LazyLibraries.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace foundation;

namespace {

// The members are initialized in declaration order, and `set` comes last, so it is built from
// arrays that are already filled; moving `set` above them would hand it uninitialized arrays.
struct TestSet {
    explicit TestSet(const char* name, const char* library, const char* function)
        : libraries { library }
        , symbols { { function, 0 } }
        , set { name, libraries, symbols, slots }
    {
        registerLazyLibrarySet(set);
    }
    const char* libraries[1];
    LazySymbol symbols[1];
    void* slots[1] = { nullptr };
    LazyLibrarySet set;
};

// Returns an empty string when the load succeeds; exceptions other than LibraryLoadError propagate
// and fail the test.
std::string loadError(const std::string& setName)
{
    try {
        loadLibraries(setName);
    } catch (const LibraryLoadError& error) {
        return error.what();
    }
    return {};
}

}

TEST(LazyLibraries, ResolvesAFunctionAndFillsItsSlot)
{
    TestSet math("TestMath", "libm.so.6", "cos");
    EXPECT_EQ(loadError("TestMath"), "");
    EXPECT_EQ(librariesOf("TestMath"), std::vector<std::string> { "libm.so.6" });
    // Index 0 is the only symbol of the set; the result is expected to be cached in slots[0].
    void* function = resolveLazySymbol(math.set, 0);
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(math.slots[0], function);
    // cos(0.0) is exactly 1.0, so exact equality holds.
    EXPECT_EQ(reinterpret_cast<double (*)(double)>(function)(0.0), 1.0);
}

TEST(LazyLibraries, AMissingLibraryIsAnErrorNamingItAndIsTriedAgain)
{
    TestSet missing("TestMissing", "libtessivane-missing.so.1", "missing_function");
    std::string error = loadError("TestMissing");
    // The match stops at the opening parenthesis, so the loader's detail text after it is not
    // pinned.
    EXPECT_NE(error.find("TestMissing is not available: cannot load libtessivane-missing.so.1 ("), std::string::npos) << error;
    // Put in place later (a replaced path here), the next use loads it.
    replaceLibraryPath("libtessivane-missing.so.1", "libm.so.6");
    // The earlier failure left nothing behind that stops the retry.
    EXPECT_EQ(loadError("TestMissing"), "");
}

TEST(LazyLibraries, AReplacedPathIsLoadedInsteadAndAnUnknownSetNeedsNothing)
{
    TestSet replaced("TestReplaced", "libz.so.1", "inflate");
    replaceLibraryPath("libz.so.1", "/nonexistent/libz.so.1");
    std::string error = loadError("TestReplaced");
    // The message names the library as the set declared it, with the replaced path in parentheses.
    EXPECT_NE(error.find("cannot load libz.so.1 (/nonexistent/libz.so.1"), std::string::npos) << error;
    // An unregistered set name loads nothing, raises no error and lists no libraries.
    EXPECT_EQ(loadError("NoSuchSet"), "");
    EXPECT_TRUE(librariesOf("NoSuchSet").empty());
}

TEST(LazyLibrariesDeathTest, AStandInWhoseSetCannotLoadEndsTheProcessLikeTheLoader)
{
    TestSet missing("TestNeverThere", "libtessivane-never-there.so.1", "never_there");
    // EXPECT_EXIT runs the call in a child process and expects it to exit with that code and a
    // message naming the set, the library and the function.
    EXPECT_EXIT(resolveLazySymbol(missing.set, 0), testing::ExitedWithCode(127),
        "TestNeverThere is not available: cannot load libtessivane-never-there.so.1 .*needed for never_there");
}
