#pragma once
// A fixture with a fresh folder under /tmp, removed after the test.
#include "support/Run.h"
#include "support/TempFolder.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace TWTest {

class TempDir : public testing::Test {
protected:
    void SetUp() override
    {
        m_folder = std::make_unique<TempFolder>("tw-test-");
        m_dir = m_folder->path();
    }
    void TearDown() override { m_folder.reset(); }

    std::string path(const char* name) const { return m_dir + "/" + name; }
    // Runs a shell command that must succeed; its output.
    std::string sh(const std::string& command)
    {
        int status = 0;
        std::string out = runCommand(command, &status);
        EXPECT_EQ(status, 0) << command;
        return out;
    }
    void writeFile(const std::string& name, const std::string& bytes)
    {
        FILE* f = std::fopen(path(name.c_str()).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }

    std::unique_ptr<TempFolder> m_folder;
    std::string m_dir;
};

} // namespace TWTest
