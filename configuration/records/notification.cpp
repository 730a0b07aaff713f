#include "configuration/records/notification.h"

#include <tuple>

namespace ConfigurationManagement {

using Detail::LoadCredentials;
using Detail::LoadNested;
using Detail::LoadValue;
using Detail::SaveCredentials;
using Detail::SaveNested;

bool operator==(const SnmpNotification& a, const SnmpNotification& b)
{
    return std::tie(a.CommonTrace, a.Address, a.Community) == std::tie(b.CommonTrace, b.Address, b.Community);
}
bool operator==(const EmailNotification& a, const EmailNotification& b)
{
    return std::tie(a.CommonNotify, a.From, a.LogOnToIncoming, a.IncomingServerAddress, a.IncomingServerPort,
                    a.IncomingServerLogon, a.UseSpecifiedOutgoing, a.OutgoingServerAddress, a.OutgoingServerPort,
                    a.OutgoingServerLogon, a.Encryption, a.Subject) ==
           std::tie(b.CommonNotify, b.From, b.LogOnToIncoming, b.IncomingServerAddress, b.IncomingServerPort,
                    b.IncomingServerLogon, b.UseSpecifiedOutgoing, b.OutgoingServerAddress, b.OutgoingServerPort,
                    b.OutgoingServerLogon, b.Encryption, b.Subject);
}
bool operator==(const EventTraceOptions& a, const EventTraceOptions& b)
{
    return a.WindowsEventLog == b.WindowsEventLog && a.Snmp == b.Snmp;
}
bool operator==(const Notification& a, const Notification& b) { return a.Winpopup == b.Winpopup && a.Email == b.Email; }

Serializer& SaveSnmpNotification(Serializer& s, const SnmpNotification& r)
{
    SaveNested(s, "CommonTrace", kSubRecordVersion, r.CommonTrace, SaveEventTrace);
    s.Write("Address", r.Address);
    s.Write("Community", r.Community);
    return s;
}

Deserializer& LoadSnmpNotification(Deserializer& d, SnmpNotification& r)
{
    LoadNested(d, "CommonTrace", 1, r.CommonTrace, LoadEventTrace);
    LoadValue(d, "Address", 1, r.Address);
    LoadValue(d, "Community", 1, r.Community);
    return d;
}

Serializer& SaveEmailNotification(Serializer& s, const EmailNotification& r)
{
    SaveNested(s, "CommonNotify", kSubRecordVersion, r.CommonNotify, SaveNotify);
    s.Write("From", r.From);
    s.Write("LogOnToIncoming", r.LogOnToIncoming);
    s.Write("IncomingServerAddress", r.IncomingServerAddress);
    s.Write("IncomingServerPort", r.IncomingServerPort);
    SaveCredentials(s, "IncomingServerLogon", r.IncomingServerLogon);
    s.Write("UseSpecifiedOutgoing", r.UseSpecifiedOutgoing);
    s.Write("OutgoingServerAddress", r.OutgoingServerAddress);
    s.Write("OutgoingServerPort", r.OutgoingServerPort);
    SaveCredentials(s, "OutgoingServerLogon", r.OutgoingServerLogon);
    s.Write("Encryption", r.Encryption);
    s.Write("Subject", r.Subject);
    return s;
}

Deserializer& LoadEmailNotification(Deserializer& d, EmailNotification& r)
{
    LoadNested(d, "CommonNotify", 1, r.CommonNotify, LoadNotify);
    LoadValue(d, "From", 1, r.From);
    LoadValue(d, "LogOnToIncoming", 1, r.LogOnToIncoming);
    LoadValue(d, "IncomingServerAddress", 1, r.IncomingServerAddress);
    LoadValue(d, "IncomingServerPort", 1, r.IncomingServerPort);
    LoadCredentials(d, "IncomingServerLogon", 1, r.IncomingServerLogon);
    LoadValue(d, "UseSpecifiedOutgoing", 1, r.UseSpecifiedOutgoing);
    LoadValue(d, "OutgoingServerAddress", 1, r.OutgoingServerAddress);
    LoadValue(d, "OutgoingServerPort", 1, r.OutgoingServerPort);
    LoadCredentials(d, "OutgoingServerLogon", 1, r.OutgoingServerLogon);
    LoadValue(d, "Encryption", 1, r.Encryption);
    LoadValue(d, "Subject", 3, r.Subject);
    return d;
}

Serializer& SaveEventTraceOptions(Serializer& s, const EventTraceOptions& r)
{
    SaveNested(s, "WindowsEventLog", kSubRecordVersion, r.WindowsEventLog, SaveEventTrace);
    SaveNested(s, "Snmp", kSubRecordVersion, r.Snmp, SaveSnmpNotification);
    return s;
}

Deserializer& LoadEventTraceOptions(Deserializer& d, EventTraceOptions& r)
{
    LoadNested(d, "WindowsEventLog", 1, r.WindowsEventLog, LoadEventTrace);
    LoadNested(d, "Snmp", 1, r.Snmp, LoadSnmpNotification);
    return d;
}

Serializer& SaveNotification(Serializer& s, const Notification& r)
{
    SaveNested(s, "Winpopup", kSubRecordVersion, r.Winpopup, SaveNotify);
    SaveNested(s, "Email", kSubRecordVersion, r.Email, SaveEmailNotification);
    return s;
}

Deserializer& LoadNotification(Deserializer& d, Notification& r)
{
    LoadNested(d, "Winpopup", 1, r.Winpopup, LoadNotify);
    LoadNested(d, "Email", 1, r.Email, LoadEmailNotification);
    return d;
}

}  // namespace ConfigurationManagement
