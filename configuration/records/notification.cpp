/*
 * Compares, writes and reads the notification and event trace records. Each record has one list of
 * its fields, which serves its writer and its reader alike, so names, order and versions agree in
 * both directions. The outer records hand their parts on as sub-records, while the comparisons are
 * kept apart from the lists and name the members again.
 */
#include "configuration/records/notification.h"

#include <tuple>

namespace ConfigurationManagement {

bool operator==(const SnmpNotification& a, const SnmpNotification& b)
{
    return std::tie(a.CommonTrace, a.Address, a.Community) == std::tie(b.CommonTrace, b.Address, b.Community);
}
bool operator==(const EmailNotification& a, const EmailNotification& b)
{
    // The members are compared through references, without copies. A member added to the record
    // has to be added on both sides here as well as to the field list, or two records that differ
    // in it count as equal.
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

namespace {

template <class F, class R>
void SnmpNotificationFields(F& f, R& r)
{
    f.SubRecord("CommonTrace", 1, r.CommonTrace);
    f.Value("Address", 1, r.Address);
    f.Value("Community", 1, r.Community);
}

template <class F, class R>
void EmailNotificationFields(F& f, R& r)
{
    f.SubRecord("CommonNotify", 1, r.CommonNotify);
    f.Value("From", 1, r.From);
    f.Value("LogOnToIncoming", 1, r.LogOnToIncoming);
    f.Value("IncomingServerAddress", 1, r.IncomingServerAddress);
    f.Value("IncomingServerPort", 1, r.IncomingServerPort);
    // The two logons go through Credentials instead of Value, unlike the plain members around
    // them.
    f.Credentials("IncomingServerLogon", 1, r.IncomingServerLogon);
    f.Value("UseSpecifiedOutgoing", 1, r.UseSpecifiedOutgoing);
    f.Value("OutgoingServerAddress", 1, r.OutgoingServerAddress);
    f.Value("OutgoingServerPort", 1, r.OutgoingServerPort);
    f.Credentials("OutgoingServerLogon", 1, r.OutgoingServerLogon);
    f.Value("Encryption", 1, r.Encryption);
    // The only field here that belongs to version 3. A record read at version 1 or 2 may lack it
    // and then keeps the starting subject, while the fields above are required from version 1.
    f.Value("Subject", 3, r.Subject);
}

template <class F, class R>
void EventTraceOptionsFields(F& f, R& r)
{
    f.SubRecord("WindowsEventLog", 1, r.WindowsEventLog);
    f.SubRecord("Snmp", 1, r.Snmp);
}

template <class F, class R>
void NotificationFields(F& f, R& r)
{
    f.SubRecord("Winpopup", 1, r.Winpopup);
    f.SubRecord("Email", 1, r.Email);
}

}  // namespace

// Each line ties a field list to the save and load functions of its record, so the lists have to
// stand above this point.
CONFIGURATION_RECORD_FUNCTIONS(SnmpNotification, SaveSnmpNotification, LoadSnmpNotification, SnmpNotificationFields)
CONFIGURATION_RECORD_FUNCTIONS(EmailNotification, SaveEmailNotification, LoadEmailNotification,
                               EmailNotificationFields)
CONFIGURATION_RECORD_FUNCTIONS(EventTraceOptions, SaveEventTraceOptions, LoadEventTraceOptions,
                               EventTraceOptionsFields)
CONFIGURATION_RECORD_FUNCTIONS(Notification, SaveNotification, LoadNotification, NotificationFields)

}  // namespace ConfigurationManagement
