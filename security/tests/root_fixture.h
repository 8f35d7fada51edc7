// A machine root of its own for a test, with or without the secrets' set-up values.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "secrets/secrets.h"

class RootFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/corvix-sec-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ::chmod(tmpl, 0755);
        setenv("CORVIX_ROOT", tmpl, 1);
    }
    void TearDown() override {
        unsetenv("CORVIX_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    void WriteSecrets() {
        std::string error;
        ASSERT_TRUE(corvix::secrets::WriteSetupValues(&error)) << error;
    }
    std::filesystem::path root_;
};
