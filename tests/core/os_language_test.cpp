#include "core/os_language.h"

#include <gtest/gtest.h>

using namespace quillon;

TEST(OsLanguageScript, PublishesTheNameAsJsonOrNull) {
    EXPECT_EQ(os_language_script("tr-TR"), "window.__OS_LANG__ = \"tr-TR\";");
    EXPECT_EQ(os_language_script(std::nullopt), "window.__OS_LANG__ = null;");
    // A hostile name cannot break out of the string literal.
    EXPECT_EQ(os_language_script("x\";alert(1)//"), "window.__OS_LANG__ = \"x\\\";alert(1)//\";");
}
