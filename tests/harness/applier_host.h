#pragma once
// An applier run in the test process beside the agent's module with the outside components'
// test servers: the applier's own requests go through the test's access point to the host,
// and the component manager it is given is the fake machine of the applier tests
// (policy/appliers/testing/applier_fixture.h), with its task manager recording what the
// applier deploys. Tests only.
#include "policy/appliers/applier.h"
#include "policy/appliers/testing/applier_fixture.h"
#include "tests/harness/outside_host.h"

#include <boost/shared_ptr.hpp>

namespace EndToEnd {

class InProcessApplierHostTest : public OutsidePluginHostTest, public ApplierTesting::FakeMachine {
protected:
    void SetUp() override
    {
        OutsidePluginHostTest::SetUp();
        if (HasFatalFailure())
            return;
        // The test keeps the point; the applier only borrows it.
        boost::shared_ptr<Binding::AccessPoint> point(m_point.get(), [](Binding::AccessPoint*) {});
        m_previousFactory = PolicyManagement::SetApplierAccessPointFactory([point] { return point; });
        Offer();
    }
    void TearDown() override
    {
        PolicyManagement::SetApplierAccessPointFactory(m_previousFactory);
        OutsidePluginHostTest::TearDown();
    }

private:
    PolicyManagement::ApplierAccessPointFactory m_previousFactory;
};

}  // namespace EndToEnd
