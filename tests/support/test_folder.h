#pragma once

// A scratch folder for the running test, named after it, so that tests (and runs of the same
// tests in parallel processes) never share one.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace quillon::testing {

// `<temp>/ql-<prefix>-<pid>-<test name>`, with whatever an earlier run left there removed. The
// folder itself is not created.
inline std::filesystem::path fresh_test_folder(const std::string& prefix) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto folder = std::filesystem::temp_directory_path() /
                        ("ql-" + prefix + "-" + std::to_string(::getpid()) + "-" + test->name());
    std::filesystem::remove_all(folder);
    return folder;
}

}  // namespace quillon::testing
