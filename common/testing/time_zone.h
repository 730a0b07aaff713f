#pragma once
// A fixture whose tests set the POSIX time zone (TZ) of the process; the zone the process
// had is put back after each test. Tests only.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>

namespace CommonTesting {

class TimeZoneTest : public ::testing::Test {
protected:
    void SetZone(const char* tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }
    void SetUp() override
    {
        const char* old = getenv("TZ");
        m_hadZone = old != nullptr;
        if (old)
            m_oldZone = old;
    }
    void TearDown() override
    {
        if (m_hadZone)
            setenv("TZ", m_oldZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_hadZone = false;
    std::string m_oldZone;
};

}  // namespace CommonTesting
