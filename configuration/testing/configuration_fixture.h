#pragma once
// The configuration manager's tests: a fresh state directory (its registry store), the
// catalogue texts of the manager, the keys of a category under this build's root, and
// registry values set and read the way a user or a policy would. Tests only.
#include "common/registry.h"
#include "common/testing/test_catalogue.h"
#include "configuration/configuration_error.h"
#include "serialization/testing/state_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace ConfigurationTesting {

const std::u16string kRootKey = u"PlateMarshal\\QRV";

inline std::u16string CategoryName(uint32_t category)
{
    static const char16_t* const names[] = {u"Protection", u"General", u"Centralized", u"ManagedMachine",
                                            u"VaultRelay"};
    return names[category];
}
// K(c) and P(c), written out.
inline std::u16string CategoryKey(uint32_t category)
{
    return u"SOFTWARE\\Vornite\\PlateMarshal\\QRV\\Configuration\\" + CategoryName(category);
}
inline std::u16string PolicyKey(uint32_t category)
{
    return u"SOFTWARE\\Policies\\Vornite\\PlateMarshal\\QRV\\Configuration\\" + CategoryName(category);
}

class ConfigurationFixture : public SerializationTesting::StateFixture {
protected:
    void SetUp() override
    {
        StateFixture::SetUp();
        using namespace ConfigurationManagement::CatalogueText;
        ASSERT_TRUE(CommonTesting::LoadCatalogue({{kBrandName, u"Vornite"},
                                                  {kRestored, u"Конфигурация восстановлена и сохранена."},
                                                  {kNoCategoryHelper, u"helper"},
                                                  {kGetFailed, u"get"},
                                                  {kSetFailed, u"set"},
                                                  {kStoreFailed, u"store"},
                                                  {kPolicyConflict, u"policy"},
                                                  {kCategoryNotSupported, u"unsupported"}})
                        .IsSuccess());
    }

    static void SetText(const std::u16string& key, const std::u16string& name, const std::u16string& text)
    {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, key, 0, name, Common::RegVariant(text))
                        .IsSuccess());
    }
    static void SetNumber(const std::u16string& key, const std::u16string& name, uint32_t number)
    {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, key, 0, name, Common::RegVariant(number))
                        .IsSuccess());
    }
    // The text of a string value; "<none>" when there is none.
    static std::u16string TextOf(const std::u16string& key, const std::u16string& name)
    {
        std::u16string text;
        if (Common::ReadRegString(Common::HKEY_LOCAL_MACHINE, key, 0, name, text).IsFailure())
            return u"<none>";
        return text;
    }
    static bool Exists(const std::u16string& key, const std::u16string& name)
    {
        bool exists = false;
        EXPECT_TRUE(Common::RegValueExists(Common::HKEY_LOCAL_MACHINE, key, 0, name, exists).IsSuccess());
        return exists;
    }
    static bool KeyExists(const std::u16string& key)
    {
        Common::RegKeyPtr opened;
        return Common::OpenRegKey(Common::HKEY_LOCAL_MACHINE, key, 0, true, opened).IsSuccess();
    }
};

}  // namespace ConfigurationTesting
