#pragma once
// The texts users see, for the log view's tests: the catalogue image that the build packs
// from resources/catalogue.tsv and the shipped resource file, loaded in place of what was
// loaded before. Tests only; the test target defines the two paths.
#include "common/message_catalogue.h"
#include "common/resource.h"
#include "common/testing/files.h"

#include <gtest/gtest.h>

#include <string>

namespace LogsTesting {

inline ::testing::AssertionResult LoadShippedTexts()
{
    const std::string image = CommonTesting::ReadFile(AGENT_CATALOGUE_IMAGE);
    Common::Error loaded =
        Common::MessageCatalogue::Load(reinterpret_cast<const uint8_t*>(image.data()), image.size());
    if (loaded.IsFailure())
        return ::testing::AssertionFailure() << AGENT_CATALOGUE_IMAGE << " does not load";
    const std::string resource = CommonTesting::ReadFile(AGENT_RESOURCE_XML);
    if (Common::Resource::Load(reinterpret_cast<const uint8_t*>(resource.data()), resource.size()).IsFailure())
        return ::testing::AssertionFailure() << AGENT_RESOURCE_XML << " does not load";
    return ::testing::AssertionSuccess();
}

}  // namespace LogsTesting
