// Calendars, alarms and conditions in their stored form: packets laid out by hand and
// checked by xmllint, every class written and read back, the forms of unknown and broken
// data, and the members that data without a version mark may lack.
#include "binding/testing/xml_query.h"
#include "common/testing/code_of.h"
#include "schedule/alarm.h"
#include "schedule/calendar.h"
#include "schedule/condition.h"
#include "schedule/testing/packets.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <typeinfo>

namespace {

using namespace ScheduleManagement;
using namespace ScheduleTesting;
using BindingTesting::WellFormed;
using BindingTesting::XPath;
using CommonTesting::CodeOf;

// ---- the members of each class, for comparing ---------------------------------------------

auto Members(const DailyCalendar& c) { return std::tie(c.DayInterval); }
// std::tie binds references, so the tuple is good only while the object lives; Same compares two
// of them within one expression. A member left out of its class's overload would go uncompared,
// and a loss of it in the stored form would pass unnoticed, so a new member has to be added here
// too.
auto Members(const WeeklyCalendar& c) { return std::tie(c.WeekInterval, c.Days); }
auto Members(const MonthlyDate& c) { return std::tie(c.Days, c.Months); }
auto Members(const MonthlyDayOfWeek& c) { return std::tie(c.Days, c.Weeks, c.Months); }
auto Members(const MonthlyPeriodicDatePeriodic& c) { return std::tie(c.Months, c.Days); }
auto Members(const MonthlyPeriodicDateMask& c) { return std::tie(c.Months, c.Days); }
auto Members(const MonthlyPeriodicDayOfWeek& c) { return std::tie(c.Months, c.Days, c.Weeks); }
auto Members(const MonthlyMaskDatePeriodic& c) { return std::tie(c.Months, c.Days); }

// Declared ahead because Same and SameCalendar call each other. Inside the template Same this name
// must be visible where the template is defined; lookup by the argument's namespace would not
// reach into this unnamed one.
bool SameCalendar(const CalendarPtr& a, const CalendarPtr& b);

// The calendar is compared apart: it is a holder.
auto Members(const TimeAlarm& a)
{
    // With Calendar in this tuple, == would compare two pointers, and an alarm that was read back
    // holds another calendar object than the one written, so equal alarms would count as
    // different. Same<TimeAlarm> compares the pointed-to calendars first and this tuple after
    // that.
    return std::tie(a.OnceADayFlag, a.MachineWake, a.RunLater, a.UtcBasedSettings, a.BeginDate, a.EndDate, a.StartTime,
                    a.RepeatAtDay, a.StartTimeDelay, a.SkipOccurrences, a.Distribution);
}
auto Members(const LogonAlarm& a) { return std::tie(a.OnceADayFlag, a.Sid, a.SessType); }
auto Members(const LogoffAlarm& a) { return std::tie(a.OnceADayFlag, a.Sid, a.SessType); }
auto Members(const StartupAlarm& a) { return std::tie(a.OnceADayFlag); }
auto Members(const ShutdownAlarm& a) { return std::tie(a.OnceADayFlag); }
auto Members(const RebootAlarm& a) { return std::tie(a.OnceADayFlag); }
auto Members(const PowerOffAlarm& a) { return std::tie(a.OnceADayFlag); }
auto Members(const SpaceChangeAlarm& a) { return std::tie(a.OnceADayFlag, a.volMap); }
auto Members(const TimeSinceTaskFinishedAlarm& a) { return std::tie(a.OnceADayFlag, a.Criteria, a.IntervalInSeconds, a.TID); }
auto Members(const TimeSinceLastPolicyBackupAlarm& a) { return std::tie(a.OnceADayFlag, a.PolicyID, a.IntervalInSeconds); }
auto Members(const OnceAlarm& a) { return std::tie(a.OnceADayFlag, a.StartDate, a.StartTime); }
auto Members(const ApplicationInstallAlarm& a) { return std::tie(a.OnceADayFlag, a.WhenInstall); }
auto Members(const EventLogMessageAlarm& a)
{
    return std::tie(a.OnceADayFlag, a.EventLogName, a.EventSource, a.EventId, a.EventType);
}

// Two empty tuples are equal, so for a class without members the comparison rests on the type
// check in Same alone. The overload must still exist, because Same<T> calls Members for whatever T
// it gets.
std::tuple<> Members(const OnceADayCondition&) { return {}; }
std::tuple<> Members(const AllUsersIdleCondition&) { return {}; }
auto Members(const DestinationAvailableCondition& c) { return std::tie(c.HostName, c.Port); }
auto Members(const TimeIntervalCondition& c) { return std::tie(c.StartTime, c.IntervalInSeconds); }
std::tuple<> Members(const AllLoggedOffCondition&) { return {}; }
auto Members(const TimeSinceLastPolicyBackupCondition& c) { return std::tie(c.PolicyID, c.IntervalInSeconds); }
std::tuple<> Members(const OnceInLifeCondition&) { return {}; }

// Tells whether both objects are exactly of class T and have equal members. T is named by the
// caller and Root is deduced from the arguments, which lets Same<DailyCalendar> turn into the
// function pointer that a Case<Calendar> row holds. A wrong class is an ordinary false, not an
// error.
template <class T, class Root>
bool Same(const Root& a, const Root& b)
{
    // typeid of a reference to a polymorphic object gives the class of the object itself. This
    // must come before the static_casts below, which check nothing: casting an object of another
    // class and reading its members would be undefined behaviour.
    if (typeid(a) != typeid(T) || typeid(b) != typeid(T))
        return false;
    const T& x = static_cast<const T&>(a);
    const T& y = static_cast<const T&>(b);
    // The branch is dropped at compile time for the other classes, which need not have a Calendar
    // member. A plain if would not compile for them.
    if constexpr (std::is_same<T, TimeAlarm>::value) {
        if (!SameCalendar(x.Calendar, y.Calendar))
            return false;
    }
    return Members(x) == Members(y);
}

// One row of a class table. The object is kept as a pointer to the family's root, so its class is
// no longer visible in the type; the function beside it, a Same<T>, remembers which class to
// expect and which members to compare.
template <class Root>
struct Case {
    const char* name;
    boost::shared_ptr<Root> object;
    bool (*same)(const Root&, const Root&);
};

// Compares two calendars by value through their holders. The type number of the first picks the
// class, and Same then checks both objects against that class, so a second calendar of another
// type gives false without a test of its own here.
bool SameCalendar(const CalendarPtr& a, const CalendarPtr& b)
{
    // With a holder empty on either side there is nothing to dereference: two empty ones count as
    // equal, one empty and one filled as different. TimeAlarmWithoutCalendar relies on the first
    // case.
    if (!a || !b)
        return !a && !b;
    switch (a->GetType()) {
    case DailyCalendar::kType: return Same<DailyCalendar>(*a, *b);
    case WeeklyCalendar::kType: return Same<WeeklyCalendar>(*a, *b);
    case MonthlyDate::kType: return Same<MonthlyDate>(*a, *b);
    case MonthlyDayOfWeek::kType: return Same<MonthlyDayOfWeek>(*a, *b);
    case MonthlyPeriodicDatePeriodic::kType: return Same<MonthlyPeriodicDatePeriodic>(*a, *b);
    case MonthlyPeriodicDateMask::kType: return Same<MonthlyPeriodicDateMask>(*a, *b);
    case MonthlyPeriodicDayOfWeek::kType: return Same<MonthlyPeriodicDayOfWeek>(*a, *b);
    case MonthlyMaskDatePeriodic::kType: return Same<MonthlyMaskDatePeriodic>(*a, *b);
    }
    // A type number without a case above counts as different, even when an object is compared with
    // itself. A new calendar class therefore needs its case here before a time alarm holding it
    // can pass the round trip.
    return false;
}

// ---- objects of every class with members unlike their initial values ---------------------

template <class T, class F>
boost::shared_ptr<T> Filled(F fill)
{
    // The object is returned as a pointer to its own class, so the lambda and the result need no
    // casts; it converts to the root's pointer where a table row or an alarm's Calendar takes it.
    auto object = boost::make_shared<T>();
    fill(*object);
    return object;
}

// The rows stand in the order of rising type numbers, and TypeNumbersAreTheStoredOnes compares
// them by position, so a new class goes at the end. Each call builds new objects, so a test cannot
// disturb another through them. Values such as 65535, 4294967295 and 0x80000001 use the highest
// bits, where a narrower or signed conversion on the way would show.
std::vector<Case<Calendar>> CalendarCases()
{
    return {
        {"DailyCalendar", Filled<DailyCalendar>([](DailyCalendar& c) { c.DayInterval = 65535; }), Same<DailyCalendar>},
        {"WeeklyCalendar", Filled<WeeklyCalendar>([](WeeklyCalendar& c) { c.WeekInterval = 2; c.Days = 0x41; }),
         Same<WeeklyCalendar>},
        {"MonthlyDate", Filled<MonthlyDate>([](MonthlyDate& c) { c.Days = 0x80000001u; c.Months = 0x0FFF; }),
         Same<MonthlyDate>},
        {"MonthlyDayOfWeek",
         Filled<MonthlyDayOfWeek>([](MonthlyDayOfWeek& c) { c.Days = 0x7F; c.Weeks = 0x1F; c.Months = 0x0801; }),
         Same<MonthlyDayOfWeek>},
        {"MonthlyPeriodicDatePeriodic",
         Filled<MonthlyPeriodicDatePeriodic>([](MonthlyPeriodicDatePeriodic& c) { c.Months = 3; c.Days = 10; }),
         Same<MonthlyPeriodicDatePeriodic>},
        {"MonthlyPeriodicDateMask",
         Filled<MonthlyPeriodicDateMask>([](MonthlyPeriodicDateMask& c) { c.Months = 4294967295u; c.Days = 0x40000000u; }),
         Same<MonthlyPeriodicDateMask>},
        {"MonthlyPeriodicDayOfWeek",
         Filled<MonthlyPeriodicDayOfWeek>([](MonthlyPeriodicDayOfWeek& c) { c.Months = 6; c.Days = 0x22; c.Weeks = 0x10; }),
         Same<MonthlyPeriodicDayOfWeek>},
        {"MonthlyMaskDatePeriodic",
         Filled<MonthlyMaskDatePeriodic>([](MonthlyMaskDatePeriodic& c) { c.Months = 0x0AAA; c.Days = 14; }),
         Same<MonthlyMaskDatePeriodic>},
    };
}

// One row for each alarm class, in the order of the type numbers, and a second for the time alarm,
// so that its calendar holder is tried both filled and empty. TypeNumbersAreTheStoredOnes
// therefore expects the number 1 twice at the start.
std::vector<Case<Alarm>> AlarmCases()
{
    return {
        {"TimeAlarm", Filled<TimeAlarm>([](TimeAlarm& a) {
             a.OnceADayFlag = true;
             a.MachineWake = true;
             // RunLater starts as true, so false is the value that proves it was stored: had the
             // reader skipped it, the new object would still say true.
             a.RunLater = false;
             a.UtcBasedSettings = true;
             a.BeginDate = {0, 12, 65535};
             a.EndDate = {31, 1, 1970};
             // A holder inside a holder: the calendar takes its own family field with its own type
             // number inside the alarm's members. SameCalendar then looks through the pointer to
             // compare WeekInterval and Days.
             a.Calendar = Filled<WeeklyCalendar>([](WeeklyCalendar& c) { c.WeekInterval = 3; c.Days = 0x3E; });
             a.StartTime = {59, 30, 23};
             a.RepeatAtDay = {900, {1, 2, 3}};
             a.StartTimeDelay = 4294967295u;
             a.SkipOccurrences = 2;
             a.Distribution = {true, 3600, 7};
         }),
         Same<TimeAlarm>},
        {"TimeAlarmWithoutCalendar", Filled<TimeAlarm>([](TimeAlarm& a) {
             // Again the opposite of the initial value. The calendar is left unset here, so the
             // alarm read back must have an empty holder and not a default calendar.
             a.RunLater = false;
             a.StartTime = {0, 0, 1};
         }),
         Same<TimeAlarm>},
        {"LogonAlarm", Filled<LogonAlarm>([](LogonAlarm& a) {
             a.Sid = u"S-1-22-1-1000";
             a.SessType = ST_ONE_USER;
         }),
         Same<LogonAlarm>},
        {"LogoffAlarm", Filled<LogoffAlarm>([](LogoffAlarm& a) {
             a.OnceADayFlag = true;
             a.Sid = u"S-1-22-2-100";
             a.SessType = ST_GROUP;
         }),
         Same<LogoffAlarm>},
        {"StartupAlarm", Filled<StartupAlarm>([](StartupAlarm& a) { a.OnceADayFlag = true; }), Same<StartupAlarm>},
        {"ShutdownAlarm", Filled<ShutdownAlarm>([](ShutdownAlarm& a) { a.OnceADayFlag = true; }), Same<ShutdownAlarm>},
        {"RebootAlarm", Filled<RebootAlarm>([](RebootAlarm& a) { a.OnceADayFlag = true; }), Same<RebootAlarm>},
        {"PowerOffAlarm", Filled<PowerOffAlarm>([](PowerOffAlarm& a) { a.OnceADayFlag = true; }), Same<PowerOffAlarm>},
        {"SpaceChangeAlarm", Filled<SpaceChangeAlarm>([](SpaceChangeAlarm& a) {
             // The keys u"c:" and u"C:" must stay two entries, so nothing on the way may fold
             // case. 18446744073709551615 is the largest 64-bit unsigned value, and the last key
             // has letters outside ASCII, which have to survive the change of encoding to the
             // packet and back.
             a.volMap = {{u"/", 0}, {u"c:", 1}, {u"C:", 18446744073709551615ull}, {u"\u00E9t\u00E9", 42}};
         }),
         Same<SpaceChangeAlarm>},
        {"TimeSinceTaskFinishedAlarm", Filled<TimeSinceTaskFinishedAlarm>([](TimeSinceTaskFinishedAlarm& a) {
             a.Criteria = TASK_RESULT_NOT_SIGNIFICANT;
             a.IntervalInSeconds = 120;
             a.TID = TheGuid();
         }),
         Same<TimeSinceTaskFinishedAlarm>},
        {"TimeSinceLastPolicyBackupAlarm", Filled<TimeSinceLastPolicyBackupAlarm>([](TimeSinceLastPolicyBackupAlarm& a) {
             a.PolicyID = OtherGuid();
             a.IntervalInSeconds = 86400;
         }),
         Same<TimeSinceLastPolicyBackupAlarm>},
        {"OnceAlarm", Filled<OnceAlarm>([](OnceAlarm& a) {
             a.StartDate = {29, 2, 2028};
             a.StartTime = {5, 4, 3};
         }),
         Same<OnceAlarm>},
        {"ApplicationInstallAlarm", Filled<ApplicationInstallAlarm>([](ApplicationInstallAlarm& a) { a.WhenInstall = 3; }),
         Same<ApplicationInstallAlarm>},
        {"EventLogMessageAlarm", Filled<EventLogMessageAlarm>([](EventLogMessageAlarm& a) {
             a.EventLogName = u"Application";
             // The angle brackets and the ampersand have to be escaped in the packet. Written raw,
             // they would make it ill-formed and WellFormed would fail; escaped but not turned
             // back, they would fail the comparison of members.
             a.EventSource = u"Backup <agent> & co";
             a.EventId = 1001;
             a.EventType = EL_AUDIT_FAILURE;
         }),
         Same<EventLogMessageAlarm>},
    };
}

// Four of the seven classes have no members, so for them the round trip shows that the type number
// alone brings back the right class. The order is that of the type numbers, as in the other two
// tables.
std::vector<Case<Condition>> ConditionCases()
{
    return {
        {"OnceADayCondition", boost::make_shared<OnceADayCondition>(), Same<OnceADayCondition>},
        {"AllUsersIdleCondition", boost::make_shared<AllUsersIdleCondition>(), Same<AllUsersIdleCondition>},
        {"DestinationAvailableCondition", Filled<DestinationAvailableCondition>([](DestinationAvailableCondition& c) {
             c.HostName = u"backup.example.org";
             c.Port = 9876;
         }),
         Same<DestinationAvailableCondition>},
        {"TimeIntervalCondition", Filled<TimeIntervalCondition>([](TimeIntervalCondition& c) {
             c.StartTime = {0, 15, 22};
             c.IntervalInSeconds = 7200;
         }),
         Same<TimeIntervalCondition>},
        {"AllLoggedOffCondition", boost::make_shared<AllLoggedOffCondition>(), Same<AllLoggedOffCondition>},
        {"TimeSinceLastPolicyBackupCondition",
         Filled<TimeSinceLastPolicyBackupCondition>([](TimeSinceLastPolicyBackupCondition& c) {
             c.PolicyID = TheGuid();
             c.IntervalInSeconds = 1;
         }),
         Same<TimeSinceLastPolicyBackupCondition>},
        {"OnceInLifeCondition", boost::make_shared<OnceInLifeCondition>(), Same<OnceInLifeCondition>},
    };
}

// A holder written inside "item" and read back into an empty one.
template <class Root>
boost::shared_ptr<Root> RoundTrip(const boost::shared_ptr<Root>& object, std::vector<uint8_t>* packet = nullptr)
{
    std::vector<uint8_t> written =
        Write([&](Serialization::Serializer& s) { Serialization::SaveField(s, "item", object); });
    // The bytes are handed out for callers that also check the layout; the others leave the
    // pointer null.
    if (packet)
        *packet = written;
    // The holder starts empty, so whatever it has after the read came from the packet. An unknown
    // type number would leave it empty without an error, which the callers detect by testing the
    // result.
    boost::shared_ptr<Root> read;
    auto d = Reader(written);
    Serialization::LoadField(*d, "item", read);
    return read;
}

// Takes a whole class table through RoundTrip. Besides equal members it asks for well-formed XML
// and for the object's own type number in the packet, because a writer and a reader that share a
// mistake could still agree with each other. The count is the number of rows, not of classes: 14
// for the 13 alarm classes.
template <class Root>
void ExpectRoundTrips(const std::vector<Case<Root>>& cases, size_t count)
{
    EXPECT_EQ(cases.size(), count);
    std::set<uint32_t> types;
    for (const Case<Root>& c : cases) {
        SCOPED_TRACE(c.name);
        // A set, because the time alarm's two rows bring the same number. In the check after the
        // loop, t & (t - 1) clears the lowest set bit: 8 & 7 is 0, so 8 is a single bit, while 6 &
        // 5 is 4 and would fail.
        types.insert(c.object->GetType());
        std::vector<uint8_t> packet;
        boost::shared_ptr<Root> read = RoundTrip(c.object, &packet);
        // An assertion and not an expectation, because the lines below dereference the pointer. It
        // leaves the function, so the rows after a failing one are not tried.
        ASSERT_TRUE(read);
        // Compares the pointers, not the objects: the read must have made an object of its own.
        EXPECT_NE(read, c.object);
        EXPECT_TRUE(c.same(*read, *c.object)) << Text(packet);
        EXPECT_TRUE(WellFormed(packet));
        // The star stands for the family field, so one query serves Calendar, Alarm and Condition
        // alike. The number is found by an independent XML reader and not by the deserializer
        // under test.
        EXPECT_EQ(XPath(packet, "string(/XML_SERIALIZER/item/*/polyType)").value, std::to_string(c.object->GetType()));
    }
    // Type numbers are single bits, unique within the family.
    for (uint32_t t : types)
        EXPECT_EQ(t & (t - 1), 0u) << t;
}

TEST(TriggerForm, EveryClassReadsBackAsItselfWithItsMembers)
{
    ExpectRoundTrips(CalendarCases(), 8);
    // Fourteen rows: the time alarm with and without a calendar.
    ExpectRoundTrips(AlarmCases(), 14);
    ExpectRoundTrips(ConditionCases(), 7);
}

TEST(TriggerForm, TypeNumbersAreTheStoredOnes)
{
    // A type number changed in its class would still pass the round trip, since writer and reader
    // would change together. The literal lists below catch it: packets stored earlier would then
    // be read as another class, or as an unknown one, which leaves the holder as it was without an
    // error.
    std::vector<uint32_t> calendarTypes, alarmTypes, conditionTypes;
    for (const Case<Calendar>& c : CalendarCases())
        calendarTypes.push_back(c.object->GetType());
    for (const Case<Alarm>& c : AlarmCases())
        alarmTypes.push_back(c.object->GetType());
    for (const Case<Condition>& c : ConditionCases())
        conditionTypes.push_back(c.object->GetType());
    // In the order of the class tables; the time alarm stands twice.
    EXPECT_EQ(calendarTypes, (std::vector<uint32_t>{1, 2, 4, 8, 16, 32, 64, 128}));
    EXPECT_EQ(alarmTypes, (std::vector<uint32_t>{1, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096}));
    EXPECT_EQ(conditionTypes, (std::vector<uint32_t>{1, 2, 4, 8, 16, 32, 64}));
}

TEST(TriggerForm, NewObjectsHaveTheirInitialValues)
{
    // Initial values are part of the reading rules: the reader makes a new object and fills in
    // what the data has, so a member that versionless data lacks ends up with the value checked
    // here. The empty impl of a task-finished alarm further down reads as criteria 1, interval 0
    // and a null GUID for this reason.
    TimeAlarm time;
    EXPECT_TRUE(time.RunLater);
    EXPECT_FALSE(time.OnceADayFlag || time.MachineWake || time.UtcBasedSettings);
    EXPECT_FALSE(time.Calendar);
    EXPECT_EQ(time.BeginDate, Date());
    TimeSinceTaskFinishedAlarm finished;
    EXPECT_EQ(finished.Criteria, TASK_RESULT_SUCCESS);
    EXPECT_TRUE(finished.TID.IsNull());
    EXPECT_EQ(LogonAlarm().SessType, 0u);
    EXPECT_EQ(LogoffAlarm().SessType, 0u);
    EXPECT_EQ(EventLogMessageAlarm().EventType, EL_SUCCESS);
}

// ---- packets laid out by hand ------------------------------------------------------------

struct Golden {
    const char* name;
    std::function<void(Serialization::Serializer&)> write;
    // The whole expected packet with plain line feeds; the test converts them with Crlf before
    // comparing, so the raw strings can stay readable here.
    const char* text;
    // XPath expressions and their values, asked of xmllint.
    std::vector<std::pair<const char*, const char*>> queries;
};

TEST(TriggerForm, PacketsAreLaidOutAsDocumented)
{
    // The round trip would accept any layout on which writer and reader agree. These texts pin
    // down the order of the fields, their names and the indentation, so a change that would break
    // the exchange with stored data shows as a difference in text.
    const std::vector<Golden> goldens = {
        {"a startup alarm with the flag set",
         [](Serialization::Serializer& s) {
             // The object is filled through its own class but handed to SaveField as an AlarmPtr.
             // From there on GetType is what tells its class: it supplies polyType and picks the
             // record that goes into impl, which is empty for this one.
             auto a = boost::make_shared<StartupAlarm>();
             a->OnceADayFlag = true;
             Serialization::SaveField(s, "HanoiAlarm", AlarmPtr(a));
         },
         R"(<XML_SERIALIZER>
  <HanoiAlarm>
    <Alarm>
      <polyType>8</polyType>
      <OnceADayFlag>1</OnceADayFlag>
      <impl/>
    </Alarm>
  </HanoiAlarm>
</XML_SERIALIZER>
)",
         {{"string(//Alarm/polyType)", "8"}, {"count(//Alarm/impl/*)", "0"}, {"count(//@version)", "0"}}},
        {"an empty alarm holder",
         [](Serialization::Serializer& s) { Serialization::SaveField(s, "HanoiAlarm", AlarmPtr()); },
         R"(<XML_SERIALIZER>
  <HanoiAlarm>
    <Alarm/>
  </HanoiAlarm>
</XML_SERIALIZER>
)",
         {{"count(/XML_SERIALIZER/HanoiAlarm/Alarm/node())", "0"}}},
        {"a logon alarm of any user",
         [](Serialization::Serializer& s) {
             auto a = boost::make_shared<LogonAlarm>();
             a->SessType = ST_ANY_USER;
             Serialization::SaveField(s, "item", AlarmPtr(a));
         },
         R"(<XML_SERIALIZER>
  <item>
    <Alarm>
      <polyType>2</polyType>
      <OnceADayFlag>0</OnceADayFlag>
      <impl>
        <Sid/>
        <SessType>
          <SessionType>ST_ANY_USER</SessionType>
        </SessType>
      </impl>
    </Alarm>
  </item>
</XML_SERIALIZER>
)",
         {{"string(//impl/SessType/SessionType)", "ST_ANY_USER"}, {"count(//impl/*)", "2"}}},
        {"a destination condition",
         [](Serialization::Serializer& s) {
             auto c = boost::make_shared<DestinationAvailableCondition>();
             c->HostName = u"backup.example.org";
             c->Port = 9876;
             Serialization::SaveField(s, "item", ConditionPtr(c));
         },
         R"(<XML_SERIALIZER>
  <item>
    <Condition>
      <polyType>4</polyType>
      <impl>
        <HostName>backup.example.org</HostName>
        <Port>9876</Port>
      </impl>
    </Condition>
  </item>
</XML_SERIALIZER>
)",
         {{"string(//Condition/impl/HostName)", "backup.example.org"}, {"count(//OnceADayFlag)", "0"}}},
        {"a space-change alarm with names that differ in case",
         [](Serialization::Serializer& s) {
             auto a = boost::make_shared<SpaceChangeAlarm>();
             // The entries come out in key order and not in the order given here: C is 0x43 and c
             // is 0x63, so C: is written first. The two queries on item[1] and item[2] check this
             // order.
             a->volMap = {{u"c:", 1}, {u"C:", 18446744073709551615ull}};
             Serialization::SaveField(s, "item", AlarmPtr(a));
         },
         R"(<XML_SERIALIZER>
  <item>
    <Alarm>
      <polyType>128</polyType>
      <OnceADayFlag>0</OnceADayFlag>
      <impl>
        <volMap>
          <map>
            <item>
              <first>C:</first>
              <second>18446744073709551615</second>
            </item>
            <item>
              <first>c:</first>
              <second>1</second>
            </item>
          </map>
        </volMap>
      </impl>
    </Alarm>
  </item>
</XML_SERIALIZER>
)",
         {{"string(//volMap/map/item[1]/first)", "C:"}, {"string(//volMap/map/item[2]/first)", "c:"}}},
        {"a monthly date with the top day bit",
         [](Serialization::Serializer& s) {
             auto c = boost::make_shared<MonthlyDate>();
             // 0x80000001 is 2147483648 + 1 and must be written as the unsigned 2147483649; taken
             // as a signed 32-bit number it would come out negative. The months 0x0FFF, twelve set
             // bits, give 4095.
             c->Days = 0x80000001u;
             c->Months = 0x0FFF;
             Serialization::SaveField(s, "Calendar", CalendarPtr(c));
         },
         R"(<XML_SERIALIZER>
  <Calendar>
    <Calendar>
      <polyType>4</polyType>
      <impl>
        <Days>2147483649</Days>
        <Months>4095</Months>
      </impl>
    </Calendar>
  </Calendar>
</XML_SERIALIZER>
)",
         {{"string(/XML_SERIALIZER/Calendar/Calendar/impl/Days)", "2147483649"}}},
        {"a weekly calendar",
         [](Serialization::Serializer& s) {
             auto c = boost::make_shared<WeeklyCalendar>();
             c->WeekInterval = 2;
             // The mask is written as a decimal number: 0x41 is 64 + 1, hence 65 in the packet.
             c->Days = 0x41;
             Serialization::SaveField(s, "Calendar", CalendarPtr(c));
         },
         R"(<XML_SERIALIZER>
  <Calendar>
    <Calendar>
      <polyType>2</polyType>
      <impl>
        <WeekInterval>2</WeekInterval>
        <Days>65</Days>
      </impl>
    </Calendar>
  </Calendar>
</XML_SERIALIZER>
)",
         {{"string(//impl/Days)", "65"}}},
        {"a once alarm, its date and time marked with their version",
         [](Serialization::Serializer& s) {
             auto a = boost::make_shared<OnceAlarm>();
             // The date and the time carry version 1 while the fields around them have version 0,
             // so exactly these two get the attribute, which the query counts. Their children
             // appear in the order of the initializers: day, month, year and second, minute, hour.
             a->StartDate = {0, 1, 65535};
             a->StartTime = {0, 30, 13};
             Serialization::SaveField(s, "item", AlarmPtr(a));
         },
         R"(<XML_SERIALIZER>
  <item>
    <Alarm>
      <polyType>1024</polyType>
      <OnceADayFlag>0</OnceADayFlag>
      <impl>
        <StartDate version="1">
          <Day>0</Day>
          <Month>1</Month>
          <Year>65535</Year>
        </StartDate>
        <StartTime version="1">
          <Second>0</Second>
          <Minute>30</Minute>
          <Hour>13</Hour>
        </StartTime>
      </impl>
    </Alarm>
  </item>
</XML_SERIALIZER>
)",
         {{"count(//@version)", "2"}, {"string(//StartDate/Year)", "65535"}}},
        {"a reboot alarm and an idle condition, both without members",
         [](Serialization::Serializer& s) {
             // Two fields of the same name may follow each other in one packet. A type number has
             // a meaning only within its family: the 2 written for the idle condition would be a
             // logon alarm under an Alarm field, so the family field's name has to be stored along
             // with it.
             Serialization::SaveField(s, "item", AlarmPtr(boost::make_shared<RebootAlarm>()));
             Serialization::SaveField(s, "item", ConditionPtr(boost::make_shared<AllUsersIdleCondition>()));
         },
         R"(<XML_SERIALIZER>
  <item>
    <Alarm>
      <polyType>32</polyType>
      <OnceADayFlag>0</OnceADayFlag>
      <impl/>
    </Alarm>
  </item>
  <item>
    <Condition>
      <polyType>2</polyType>
      <impl/>
    </Condition>
  </item>
</XML_SERIALIZER>
)",
         {{"count(//impl/*)", "0"}}},
    };
    for (const Golden& g : goldens) {
        SCOPED_TRACE(g.name);
        std::vector<uint8_t> packet = Write(g.write);
        // The comparison covers the text down to its line ends and its final line break, so the
        // closing parenthesis of each raw string must stay at the start of its own line.
        EXPECT_EQ(Text(packet), Crlf(g.text));
        EXPECT_TRUE(WellFormed(packet));
        for (const auto& q : g.queries)
            EXPECT_EQ(XPath(packet, q.first).value, q.second) << q.first;
    }
}

TEST(TriggerForm, OnceAlarmWrittenInsideARecordOfVersionOneCarriesNoVersion)
{
    // The same class as in the once-alarm packet above, but with version 1 already in force around
    // it, passed as the last argument of Write. The date and the time then have the version of
    // their surroundings and need no mark; outside such a record they carry one each.
    auto a = boost::make_shared<OnceAlarm>();
    std::vector<uint8_t> packet = Write(
        [&](Serialization::Serializer& s) {
            Serialization::SaveField(s, "item", AlarmPtr(a));
            // Checked after the alarm was written, while the record is still open: saving it must
            // leave the surrounding version at 1, or the fields that follow in the record would be
            // written under a wrong one.
            EXPECT_EQ(s.GetFlags(), 1u);
        },
        1);
    EXPECT_EQ(XPath(packet, "count(//@version)").value, "0");
    // Shows that the date is there with its day, month and year. Without this, a count of 0
    // attributes would also fit a packet that lacks the date altogether.
    EXPECT_EQ(XPath(packet, "count(//StartDate/*)").value, "3");
}

TEST(TriggerForm, CalendarsWithTheSameMembersDifferOnlyInTheirTypeNumber)
{
    auto mask = boost::make_shared<MonthlyPeriodicDateMask>();
    auto periodic = boost::make_shared<MonthlyMaskDatePeriodic>();
    // The two classes have members of the same names in the same order, and here the same values,
    // so nothing in impl can tell them apart. Only polyType, 32 against 128, decides which class
    // the reader makes.
    mask->Months = periodic->Months = 5;
    mask->Days = periodic->Days = 9;
    std::vector<uint8_t> maskPacket, periodicPacket;
    CalendarPtr maskRead = RoundTrip(CalendarPtr(mask), &maskPacket);
    CalendarPtr periodicRead = RoundTrip(CalendarPtr(periodic), &periodicPacket);

    std::string expected = Text(maskPacket);
    // The 13 characters replaced are the opening tag (10), the two digits and the following
    // bracket; including the bracket keeps the search from matching a longer number that begins
    // with 32. If the text were not found, replace would throw std::out_of_range and the test
    // would fail.
    expected.replace(expected.find("<polyType>32<"), 13, "<polyType>128<");
    EXPECT_EQ(Text(periodicPacket), expected);
    ASSERT_TRUE(maskRead && periodicRead);
    // Same deduces one Root from both arguments. The first is already a Calendar, so the second is
    // cast to the same type; passed as its own class, it would make the deduction fail.
    EXPECT_TRUE(Same<MonthlyPeriodicDateMask>(*maskRead, static_cast<const Calendar&>(*mask)));
    EXPECT_TRUE(Same<MonthlyMaskDatePeriodic>(*periodicRead, static_cast<const Calendar&>(*periodic)));
}

// ---- reading what this system did not write ----------------------------------------------

enum Family { kCalendar, kAlarm, kCondition };

// The holder after the read: "empty", or the type number with " once" for a set flag.
template <class Root>
std::string Describe(const boost::shared_ptr<Root>& holder)
{
    if (!holder)
        return "empty";
    std::string text = std::to_string(holder->GetType());
    // Only the alarms' root has the flag, so the branch must vanish at compile time for the other
    // two families.
    if constexpr (std::is_same<Root, Alarm>::value) {
        if (holder->OnceADayFlag)
            text += " once";
    }
    return text;
}

struct ReadCase {
    const char* name;
    Family family;
    const char* body;
    // In each family the test picks the class numbered 64, and no row reads that number from its
    // body. An outcome of 64 therefore means that the old object was kept, and any other number
    // that a new one took its place.
    bool prefilled;     // the holder starts with an object of type 64
    uint32_t code;      // of the error thrown, 0 for none
    const char* after;  // the holder after the read
};

TEST(TriggerForm, ReadsUnknownAndBrokenForms)
{
    // The outcome follows from the order of steps in LoadTrigger. The flag is read before the type
    // is looked up, but impl is opened only for a known type: so condition 256 without impl is no
    // error, while alarm 8 without it fails with 0x9c0002. The holder is assigned last, so a
    // failure after type and flag were read still leaves "64 once". Code 0x9c0002 stands in the
    // rows where the expected field is absent, 0x9c0004 where its text is no number.
    const ReadCase cases[] = {
        {"unknown calendar type", kCalendar, "<Calendar><polyType>3</polyType><impl><DayInterval>2</DayInterval></impl></Calendar>",
         false, 0, "empty"},
        {"unknown alarm type, its flag dropped", kAlarm,
         "<Alarm><polyType>8192</polyType><OnceADayFlag>1</OnceADayFlag><impl/></Alarm>", false, 0, "empty"},
        {"alarm type 0", kAlarm, "<Alarm><polyType>0</polyType><OnceADayFlag>1</OnceADayFlag><impl/></Alarm>", false, 0,
         "empty"},
        {"unknown condition type", kCondition, "<Condition><polyType>128</polyType><impl/></Condition>", false, 0, "empty"},
        {"unknown type without impl", kCondition, "<Condition><polyType>256</polyType></Condition>", false, 0, "empty"},
        {"a flag of 2 is set", kAlarm, "<Alarm><polyType>16</polyType><OnceADayFlag>2</OnceADayFlag><impl/></Alarm>",
         false, 0, "16 once"},
        {"a flag of 0 is clear", kAlarm, "<Alarm><polyType>16</polyType><OnceADayFlag>0</OnceADayFlag><impl/></Alarm>",
         true, 0, "16"},
        {"an empty family field", kAlarm, "<Alarm/>", false, 0, "empty"},
        {"a family field whose first child is no type", kCondition, "<Condition><impl/></Condition>", false, 0, "empty"},
        {"missing impl", kAlarm, "<Alarm><polyType>8</polyType><OnceADayFlag>1</OnceADayFlag></Alarm>", true, 0x9c0002,
         "64 once"},
        {"missing impl of a calendar", kCalendar, "<Calendar><polyType>1</polyType></Calendar>", true, 0x9c0002, "64"},
        {"missing flag", kAlarm, "<Alarm><polyType>8</polyType><impl/></Alarm>", true, 0x9c0002, "64 once"},
        {"a flag that is no number", kAlarm, "<Alarm><polyType>8</polyType><OnceADayFlag>yes</OnceADayFlag><impl/></Alarm>",
         true, 0x9c0004, "64 once"},
        {"a type that is no number", kCondition, "<Condition><polyType>x</polyType><impl/></Condition>", true, 0x9c0004,
         "64"},
        {"another family's field", kCondition, "<Alarm><polyType>1</polyType><OnceADayFlag>0</OnceADayFlag><impl/></Alarm>",
         true, 0x9c0002, "64"},
        {"no field at all", kCalendar, "", true, 0x9c0002, "64"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = Body(c.body);
        std::string after;
        uint32_t code = 0;
        // The loaders take holders of three unrelated pointer types, so every family needs its own
        // holder and call. What they leave behind is reduced to a code and a string, which one
        // pair of checks below can compare.
        switch (c.family) {
        case kCalendar: {
            CalendarPtr holder;
            if (c.prefilled)
                holder = boost::make_shared<MonthlyPeriodicDayOfWeek>();
            code = CodeOf([&] { LoadCalendar(*d, holder); });
            after = Describe(holder);
            break;
        }
        case kAlarm: {
            AlarmPtr holder;
            if (c.prefilled) {
                holder = boost::make_shared<PowerOffAlarm>();
                // The flag is set on the old alarm so that it can be seen whether it leaks into a
                // new one: in the row with a flag of 0 the result must be "16" and not "16 once".
                holder->OnceADayFlag = true;
            }
            // CodeOf turns the error into its number, so the test goes on and can look at the
            // holder after a failed read. That is where the promise to leave the holder alone is
            // checked.
            code = CodeOf([&] { LoadAlarm(*d, holder); });
            after = Describe(holder);
            break;
        }
        case kCondition: {
            ConditionPtr holder;
            if (c.prefilled)
                holder = boost::make_shared<OnceInLifeCondition>();
            code = CodeOf([&] { LoadCondition(*d, holder); });
            after = Describe(holder);
            break;
        }
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(after, c.after);
    }
}

TEST(TriggerForm, AFailedImplLeavesTheReaderAtTheNextField)
{
    // The broken alarm's fields are closed on the way out, so the record goes on after it.
    auto d = Body("<item><Alarm><polyType>1</polyType><OnceADayFlag>0</OnceADayFlag></Alarm></item><Next>7</Next>");
    AlarmPtr holder;
    // The failure comes at the missing impl, two fields deep, after the type and the flag were
    // read. Had the reader stayed inside item or Alarm, the read of Next below would not find its
    // field.
    EXPECT_EQ(CodeOf([&] { Serialization::LoadField(*d, "item", holder); }), 0x9c0002u);
    EXPECT_FALSE(holder);
    uint32_t next = 0;
    d->Read("Next", next);
    EXPECT_EQ(next, 7u);
}

// ---- members that data without a version mark may lack ------------------------------------

struct ToleranceCase {
    const char* name;
    const char* body;
    uint64_t version;  // in force outside every field
    uint32_t code;
    // Reads the body and describes what it read.
    std::function<std::string(Serialization::Deserializer&)> read;
    // The description returned by the read function. It is empty where the read throws, because
    // the assignment in the loop then does not happen.
    const char* after;
};

std::string DescribeDate(const Date& date)
{
    return std::to_string(date.Day) + "." + std::to_string(date.Month) + "." + std::to_string(date.Year);
}

std::string ReadDate(Serialization::Deserializer& d)
{
    // Starts from a date that no row contains, so members left alone can be recognised: a body
    // with day 5 and month 6 but no year gives 5.6.1999, the 1999 coming from here.
    Date date{9, 9, 1999};
    // The error is caught here and not left to CodeOf, because the date after a failure is of
    // interest: "failed, 5.6.1999" shows that LoadDate had already stored day and month when the
    // year was found missing. The code column is 0 in the date rows for this reason.
    try {
        ReadIn(d, "Date", [&](Serialization::Deserializer& in) { LoadDate(in, date); });
    } catch (const Common::Error&) {
        return "failed, " + DescribeDate(date);
    }
    return DescribeDate(date);
}

std::string ReadFinished(Serialization::Deserializer& d)
{
    AlarmPtr holder;
    LoadAlarm(d, holder);
    // The cast to a reference throws std::bad_cast if the loader made another class, so the
    // members are not read from a wrong object. A failed load throws before this line and leaves
    // no description.
    const auto& a = dynamic_cast<const TimeSinceTaskFinishedAlarm&>(*holder);
    return std::to_string(a.Criteria) + " " + std::to_string(a.IntervalInSeconds) + " " + Common::GuidToString(a.TID);
}

std::string ReadMask(Serialization::Deserializer& d)
{
    CalendarPtr holder;
    LoadCalendar(d, holder);
    const auto& c = dynamic_cast<const MonthlyPeriodicDateMask&>(*holder);
    return std::to_string(c.Months) + " " + std::to_string(c.Days);
}

// Into a time alarm whose members are set already, as a reader of an older record finds it.
std::string ReadTimeAlarm(Serialization::Deserializer& d)
{
    // The settings are read straight into an alarm that already has values. LoadAlarm would make a
    // new object, and then a kept value could not be told from an initial one.
    TimeAlarm a;
    a.BeginDate = {1, 1, 2000};
    a.Distribution = {true, 5, 6};
    ReadIn(d, "impl", [&](Serialization::Deserializer& in) { LoadTimeAlarmSettings(in, a); });
    // The parts in order are begin date, start hour, skipped occurrences, the distribution's three
    // members and a word if a calendar was read. "2.3.2024 6 4 1/5/6" thus means that the
    // distribution set above survived while the rest came from the body.
    return DescribeDate(a.BeginDate) + " " + std::to_string(a.StartTime.Hour) + " " + std::to_string(a.SkipOccurrences) +
           " " + std::to_string(a.Distribution.Enabled) + "/" + std::to_string(a.Distribution.Interval) + "/" +
           std::to_string(a.Distribution.Method) + (a.Calendar ? " calendar" : "");
}

// Complete except for Distribution, which would follow SkipOccurrences. The calendar holder is
// present but empty, so the description ends without the word calendar.
const char kTimeAlarmWithoutDistribution[] =
    "<impl><MachineWake>0</MachineWake><RunLater>1</RunLater><UtcBasedSettings>0</UtcBasedSettings>"
    "<BeginDate><Day>2</Day><Month>3</Month><Year>2024</Year></BeginDate>"
    "<EndDate><Day>0</Day><Month>0</Month><Year>0</Year></EndDate>"
    "<Calendar><Calendar/></Calendar>"
    "<StartTime><Second>0</Second><Minute>0</Minute><Hour>6</Hour></StartTime>"
    "<RepeatAtDay><TimeInterval>0</TimeInterval><EndTime><Second>0</Second><Minute>0</Minute><Hour>0</Hour></EndTime>"
    "</RepeatAtDay><StartTimeDelay>0</StartTimeDelay><SkipOccurrences>4</SkipOccurrences></impl>";

// A version-1 begin date without its year: the date fails as a whole and keeps its value.
const char kTimeAlarmWithBrokenDate[] =
    "<impl><MachineWake>0</MachineWake><RunLater>1</RunLater><UtcBasedSettings>0</UtcBasedSettings>"
    "<BeginDate version=\"1\"><Day>2</Day><Month>3</Month></BeginDate>"
    "<EndDate><Day>0</Day><Month>0</Month><Year>0</Year></EndDate>"
    "<Calendar><Calendar><polyType>1</polyType><impl><DayInterval>1</DayInterval></impl></Calendar></Calendar>"
    "<StartTime><Second>0</Second><Minute>0</Minute><Hour>6</Hour></StartTime></impl>";

TEST(TriggerForm, MembersMissingFromDataWithoutAVersionKeepTheirValues)
{
    // A value that cannot be read counts like a missing one at version 0: the year 65536 does not
    // fit 16 bits, so 1999 stays. In the last row the mark on the begin date makes that date
    // strict although the record is not. LoadDate alone would keep the day and month it had read,
    // but the alarm gets the old 1.1.2000 back whole, and reading goes on: the hour 6 and the
    // calendar after the broken date arrive.
    const ToleranceCase cases[] = {
        {"a date without its year", "<Date><Day>5</Day><Month>6</Month></Date>", 0, 0, ReadDate, "5.6.1999"},
        {"the same at version 1", "<Date><Day>5</Day><Month>6</Month></Date>", 1, 0, ReadDate, "failed, 5.6.1999"},
        {"the same marked version 1", "<Date version=\"1\"><Day>5</Day><Month>6</Month></Date>", 0, 0, ReadDate,
         "failed, 5.6.1999"},
        {"a year of 65535 and a day of 0", "<Date><Day>0</Day><Month>1</Month><Year>65535</Year></Date>", 1, 0,
         ReadDate, "0.1.65535"},
        {"a year past 16 bits", "<Date><Day>1</Day><Month>1</Month><Year>65536</Year></Date>", 0, 0, ReadDate,
         "1.1.1999"},
        {"a task-finished alarm with an empty impl",
         "<Alarm><polyType>256</polyType><OnceADayFlag>0</OnceADayFlag><impl/></Alarm>", 0, 0, ReadFinished,
         "1 0 00000000-0000-0000-0000-000000000000"},
        {"the same at version 1", "<Alarm><polyType>256</polyType><OnceADayFlag>0</OnceADayFlag><impl/></Alarm>", 1,
         0x9c0002, ReadFinished, ""},
        {"a date-mask calendar without its days", "<Calendar><polyType>32</polyType><impl><Months>3</Months></impl></Calendar>",
         0, 0, ReadMask, "3 0"},
        {"the same at version 1", "<Calendar><polyType>32</polyType><impl><Months>3</Months></impl></Calendar>", 1,
         0x9c0002, ReadMask, ""},
        {"a time alarm without its distribution", kTimeAlarmWithoutDistribution, 0, 0, ReadTimeAlarm,
         "2.3.2024 6 4 1/5/6"},
        {"the same at version 1", kTimeAlarmWithoutDistribution, 1, 0x9c0002, ReadTimeAlarm, ""},
        {"a time alarm whose marked begin date lacks its year", kTimeAlarmWithBrokenDate, 0, 0, ReadTimeAlarm,
         "1.1.2000 6 0 1/5/6 calendar"},
    };
    for (const ToleranceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The version given here applies outside all fields of the body. A version attribute on a
        // field takes precedence inside that field, as the date rows marked with version 1 show.
        auto d = Body(c.body, c.version);
        std::string after;
        EXPECT_EQ(CodeOf([&] { after = c.read(*d); }), c.code);
        EXPECT_EQ(after, c.after);
    }
}

}  // namespace
