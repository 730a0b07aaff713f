// Access points to services: a connector that fails gives an empty access point, one log
// entry 0xAD0003 with the failure as its cause and the failure in the caller's output; one
// that serves gives an access point that calls through.
#include "datasync/zul/service_connect.h"

#include "binding/binding_error.h"
#include "binding/local_access_point.h"
#include "binding/testing/served_connector.h"
#include "common/testing/recording_sink.h"

#include <gtest/gtest.h>

namespace {

// An arbitrary code that differs from the logged one, so the test can tell the cause from its
// wrapper.
const uint32_t kFailureCode = 0xABC123;

TEST(ServiceConnect, AFailingConnectorGivesNothingAndLogsTheCause)
{
    // The second round passes no output, which must neither crash nor change what is logged.
    for (bool withOutput : {true, false}) {
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        uint32_t askedKind = 0;
        ZUL::LocalConnector failing = [&](uint32_t kind, Binding::AccessPoint::StatusHandler*,
                                          std::unique_ptr<Binding::AccessPoint>&) {
            askedKind = kind;
            return Common::Error(1, kFailureCode, "refused");
        };
        // Starts as no error, so without an output the code read below stays 0.
        Common::Error out = Common::Error::NoError();
        ZUL::SharedAccessPoint point = ZUL::ConnectToLocalService(failing, 34, nullptr, withOutput ? &out : nullptr);
        EXPECT_FALSE(point);
        EXPECT_EQ(askedKind, 34u);
        EXPECT_EQ(out.Code(), withOutput ? kFailureCode : 0u);
        ASSERT_EQ(sink->Errors().size(), 1u);
        const CommonTesting::RecordingSink::Entry entry = sink->Errors()[0];
        EXPECT_EQ(entry.level, Common::Trace::kDebug);
        EXPECT_EQ(entry.error.Code(), Binding::ErrorCode::kConnectionNotEstablished);
        // The entry itself carries the connection code; the connector's own error is reached
        // through Reason.
        EXPECT_EQ(entry.error.Reason().Code(), kFailureCode);
    }
}

TEST(ServiceConnect, AKindNobodyServesGivesAnEmptyAccessPoint)
{
    // No service runs for this process's state directory.
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    Common::Error out = Common::Error::NoError();
    EXPECT_FALSE(ZUL::ConnectToLocalAgent(nullptr, &out));
    EXPECT_TRUE(out.IsFailure());
    // One sink covers both attempts, so the count is 1 here and 2 after the storage server's
    // attempt.
    EXPECT_EQ(sink->Count(Common::Trace::kDebug, Binding::ErrorCode::kConnectionNotEstablished), 1u);
    EXPECT_FALSE(ZUL::ConnectToLocalStorageServer(nullptr));
    EXPECT_EQ(sink->Count(Common::Trace::kDebug, Binding::ErrorCode::kConnectionNotEstablished), 2u);
}

TEST(ServiceConnect, AServedKindGivesAWorkingAccessPoint)
{
    // The raw pointer is kept because ownership goes through the unique pointer into the access
    // point. It is used for the server's record of calls while the access point is still held.
    BindingTesting::ServedConnector* connector = new BindingTesting::ServedConnector;
    std::unique_ptr<Binding::Connector> owned(connector);
    // Moves the connector out of the captured pointer, so this function can serve a single
    // connection.
    ZUL::LocalConnector served = [&](uint32_t kind, Binding::AccessPoint::StatusHandler* handler,
                                     std::unique_ptr<Binding::AccessPoint>& accessPoint) {
        try {
            Binding::ConnectAccessPoint(kind, std::move(owned), handler, accessPoint);
            return Common::Error::NoError();
        } catch (const Common::Error& e) {
            // A LocalConnector reports failure by its return value, so a thrown error is turned
            // into one.
            return e;
        }
    };
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    // Starts as a failure, so the success check below proves that the output was overwritten.
    Common::Error out(1, kFailureCode);
    ZUL::SharedAccessPoint point = ZUL::ConnectToLocalService(served, ZUL::kAgentService, nullptr, &out);
    ASSERT_TRUE(point);
    EXPECT_TRUE(out.IsSuccess());
    EXPECT_EQ(point->GetServiceKind(), ZUL::kAgentService);
    EXPECT_EQ(sink->Count(Common::Trace::kDebug, Binding::ErrorCode::kConnectionNotEstablished), 0u);

    // A call to the service manager (221) through it.
    Common::Error e;
    uint32_t version = 0, minVersion = 0;
    point->GetInterfaceVersions(e, 221, version, minVersion);
    ASSERT_TRUE(e.IsSuccess());
    EXPECT_EQ(version, 2u);
    auto seen = connector->server.Seen();
    ASSERT_FALSE(seen.empty());
    // The first request the server saw names component 221, so the call really travelled through
    // the access point.
    EXPECT_EQ(seen[0].componentId, 221u);
}

}  // namespace
