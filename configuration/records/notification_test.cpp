/*
 * Checks notification records through the XML they write and the XML they accept. The first test
 * queries the packet of a default Notification. The second cuts a trace element out of a written
 * packet, places it in a handmade container and reads two records back in order, with the
 * container's version deciding whether an empty clean-up element is accepted.
 */
#include "configuration/records/notification.h"

#include "binding/testing/xml_query.h"
#include "common/testing/code_of.h"
#include "configuration/records/testing/packets.h"
#include "serialization/testing/state_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace ConfigurationTesting;
using CommonTesting::CodeOf;

class Notifications : public SerializationTesting::StateFixture {};

TEST_F(Notifications, AFreshNotificationCarriesTheCommandsAndPorts)
{
    TypedRecord<Notification> r(Notification(), SaveNotification, LoadNotification);
    std::vector<uint8_t> packet = Packet(r, "Notification", 3);
    // The notify settings are embedded twice, so two matches are due; the next two queries pin
    // where they stand.
    EXPECT_EQ(BindingTesting::XPath(packet, "count(//Commands[.=\"23\"])").value, "2");
    EXPECT_EQ(BindingTesting::XPath(packet, "string(//Notification/Winpopup/Commands)").value, "23");
    EXPECT_EQ(BindingTesting::XPath(packet, "string(//Notification/Email/CommonNotify/Commands)").value, "23");
    EXPECT_EQ(BindingTesting::XPath(packet, "string(//Email/IncomingServerPort)").value, "110");
    EXPECT_EQ(BindingTesting::XPath(packet, "string(//Email/OutgoingServerPort)").value, "25");
}

// The General category holds "EventTrace" then "LogCleanupRules"; settings stored at version
// 2 have the clean-up element without its children.
TEST_F(Notifications, AGeneralLikeContainerOfVersionTwoKeepsTheCleanUpDefaults)
{
    EventTraceOptions trace;
    trace.WindowsEventLog.TraceState = true;
    trace.Snmp.Address = u"192.0.2.1";
    TypedRecord<EventTraceOptions> written(trace, SaveEventTraceOptions, LoadEventTraceOptions);
    std::string eventTrace = Text(Packet(written, "EventTrace", 3));
    // The search expects the opening tag without attributes; if it were not found, substr would
    // throw std::out_of_range.
    eventTrace = eventTrace.substr(eventTrace.find("<EventTrace>"));
    eventTrace = eventTrace.substr(0, eventTrace.find("</XML_SERIALIZER>"));

    for (uint64_t version : {2, 3}) {
        std::string packet = "<XML_SERIALIZER><General version=\"" + std::to_string(version) + "\">" + eventTrace +
                             "<LogCleanupRules/></General></XML_SERIALIZER>";
        auto d = Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), 0);
        Serialization::DeserializerFieldScope general(*d, "General");
        EventTraceOptions traceBack;
        LogCleanupRules cleanup;
        // Marks unlike the defaults: 1 and 2 become 1048576 and 95 only if the load into fresh
        // succeeds and is assigned.
        cleanup.MaxSize = 1;
        cleanup.PercentageToKeep = 2;
        uint32_t code = CodeOf([&] {
            Serialization::DeserializerFieldScope f(*d, "EventTrace");
            LoadEventTraceOptions(*d, traceBack);
            // f lives until the lambda ends, so it is closed by hand before its sibling element is
            // opened.
            f.Close();
            LogCleanupRules fresh;
            Serialization::DeserializerFieldScope g(*d, "LogCleanupRules");
            LoadLogCleanupRules(*d, fresh);
            g.Close();
            cleanup = fresh;
        });
        // The trace is read first, so it must match at version 3 too, where the clean-up step
        // fails.
        EXPECT_TRUE(traceBack == trace) << version;
        if (version == 2) {
            EXPECT_EQ(code, 0u);
            EXPECT_EQ(cleanup.MaxSize, 1048576u);
            EXPECT_EQ(cleanup.PercentageToKeep, 95u);
        } else {
            EXPECT_EQ(code, 0x9c0002u);
        }
    }
}

}  // namespace
