#pragma once
// A fresh temporary state directory per test (the registry store lives there), removed
// afterwards; the password-field key is read anew from it.
#include "common/testing/temp_dir.h"
#include "serialization/credential_pair.h"

#include <gtest/gtest.h>

namespace SerializationTesting {

class StateFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_state.Make("serialization-"));
        Serialization::ReloadPasswordFieldKey();
    }
    void TearDown() override
    {
        Serialization::ReloadPasswordFieldKey();
        m_state.Remove();
    }

    CommonTesting::StateDir m_state;
};

}  // namespace SerializationTesting
