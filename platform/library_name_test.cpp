/*
 * Runs LibraryFileName over a table of names; a failure prints the input concerned.
 */
#include "platform/library_name.h"

#include <gtest/gtest.h>

TEST(LibraryFileName, TheOriginalNameBecomesTheSharedObjectName)
{
    // The last two rows pin the edges: a bare extension is kept, and only one trailing extension
    // goes.
    const struct {
        const char* name;
        const char* file;
    } cases[] = {
        {"HullBundleEx.dll", "libHullBundleEx.so"},
        {"HullBundleEx.DLL", "libHullBundleEx.so"},
        {"plain", "libplain.so"},
        {".dll", "lib.dll.so"},
        {"two.dll.dll", "libtwo.dll.so"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Platform::LibraryFileName(c.name), c.file) << c.name;
}
