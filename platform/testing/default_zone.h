#pragma once
// A fixture whose tests make a zone ICU's default time zone (what the platform's time-zone
// record and zone identifier read); the zone the process had is put back after each test.
// Tests only.
#include <gtest/gtest.h>

#include <unicode/timezone.h>

#include <memory>

namespace PlatformTesting {

class DefaultZoneTest : public ::testing::Test {
protected:
    void SetUp() override { m_saved.reset(icu::TimeZone::createDefault()); }
    void TearDown() override
    {
        if (m_saved)
            icu::TimeZone::adoptDefault(m_saved.release());
    }
    // An identifier ICU does not know makes its unknown zone ("Etc/Unknown") the default.
    static void UseZone(const char* id) { icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(id)); }

private:
    std::unique_ptr<icu::TimeZone> m_saved;
};

}  // namespace PlatformTesting
