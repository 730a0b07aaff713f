// The policy helper of the disk model: the volume test of a space. The token-run thread is
// tested with it in policy/threads.
#include "logs/policy_helpers.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

namespace {

// The shape of a disk-layout space: the volume it holds, if any.
struct Space {
    boost::shared_ptr<int> SpaceVolume;
};

TEST(PolicyHelpers, HasNoVolume)
{
    Space space;
    EXPECT_TRUE(PolicyManagement::HasNoVolume(space));
    space.SpaceVolume = boost::make_shared<int>(1);
    EXPECT_FALSE(PolicyManagement::HasNoVolume(space));
}

}  // namespace
