#pragma once
// A fresh temporary state directory per test (the registry store lives there), removed
// afterwards; the password-field key is read anew from it.
#include "platform/state_dir.h"
#include "serialization/credential_pair.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace SerializationTesting {

class StateFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/serialization-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        Platform::SetStateDirectory(m_dir);
        Serialization::ReloadPasswordFieldKey();
    }
    void TearDown() override
    {
        Serialization::ReloadPasswordFieldKey();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    std::string m_dir;
};

}  // namespace SerializationTesting
