#pragma once
// How the user is told of an operation's outcome: SnmpNotification (traps), EmailNotification
// (mail), EventTraceOptions (the event log and SNMP together) and Notification (pop-up and
// mail together). The agent stores and passes them; the messages are sent by others.
//
// Writers and readers follow configuration/records/record_fields.h. The embedded trace,
// notify, SNMP and e-mail records are written under version 3; values and the two logons
// under the word in force. Every field is required from version 1 but "Subject", which
// settings stored before version 3 may lack. The logon passwords are kept in the
// password-field form.
#include "common/credentials.h"
#include "configuration/records/record_fields.h"
#include "configuration/records/trace_settings.h"

#include <cstdint>
#include <string>

namespace ConfigurationManagement {

struct SnmpNotification {
    TraceSettings CommonTrace;
    std::u16string Address;
    std::u16string Community;
};

struct EmailNotification {
    NotifySettings CommonNotify;
    std::u16string From;
    bool LogOnToIncoming = false;
    std::u16string IncomingServerAddress;
    uint32_t IncomingServerPort = 110;
    Common::Credentials IncomingServerLogon;
    bool UseSpecifiedOutgoing = false;
    std::u16string OutgoingServerAddress;
    uint32_t OutgoingServerPort = 25;
    Common::Credentials OutgoingServerLogon;
    uint32_t Encryption = 0;
    std::u16string Subject;  // from version 3
};

struct EventTraceOptions {
    TraceSettings WindowsEventLog;
    SnmpNotification Snmp;
};

struct Notification {
    NotifySettings Winpopup;
    EmailNotification Email;
};

bool operator==(const SnmpNotification& a, const SnmpNotification& b);
bool operator==(const EmailNotification& a, const EmailNotification& b);
bool operator==(const EventTraceOptions& a, const EventTraceOptions& b);
bool operator==(const Notification& a, const Notification& b);

Serializer& SaveSnmpNotification(Serializer& s, const SnmpNotification& r);
Deserializer& LoadSnmpNotification(Deserializer& d, SnmpNotification& r);
Serializer& SaveEmailNotification(Serializer& s, const EmailNotification& r);
Deserializer& LoadEmailNotification(Deserializer& d, EmailNotification& r);
Serializer& SaveEventTraceOptions(Serializer& s, const EventTraceOptions& r);
Deserializer& LoadEventTraceOptions(Deserializer& d, EventTraceOptions& r);
Serializer& SaveNotification(Serializer& s, const Notification& r);
Deserializer& LoadNotification(Deserializer& d, Notification& r);

CONFIGURATION_RECORD_IO(SnmpNotification, SaveSnmpNotification, LoadSnmpNotification);
CONFIGURATION_RECORD_IO(EmailNotification, SaveEmailNotification, LoadEmailNotification);
CONFIGURATION_RECORD_IO(EventTraceOptions, SaveEventTraceOptions, LoadEventTraceOptions);
CONFIGURATION_RECORD_IO(Notification, SaveNotification, LoadNotification);

}  // namespace ConfigurationManagement
