// The serving side of component 162: the method table reaches the right operations with
// the arguments under their wire names, missing and misspelt arguments keep their start
// values, records that fail half-way keep what was read (a policy to store must read whole,
// else nothing is called), and the replies hold the error
// and the out-argument in this order, read back by our reader and by xmllint.
#include "policy/binding/policy_manager.h"

#include "binding/binding_error.h"
#include "binding/testing/loopback.h"
#include "binding/testing/xml_query.h"
#include "common/testing/code_of.h"
#include "policy/records/testing/packets.h"
#include "policy/records/testing/test_source.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace PolicyManagement;
using BindingTesting::XPath;

// Two distinct GUIDs, so that an assertion can tell which argument ended up in which parameter,
// and that neither is the zero GUID of an argument that was not read.
const char kG1[] = "11111111-2222-3333-4444-555555555555";
const char kG2[] = "66666666-7777-8888-9999-aaaaaaaaaaaa";

Common::GUID G(const char* text) { return Common::Guid::ParseOrThrow(text); }

// Keeps the operation called and what it was given; GetIDs, GetList and GetInstanceList add
// one element to what their out-argument started with.
class RecordingManager : public PolicyManager {
public:
    // The operation is const, so everything it records goes into mutable members. It hands back
    // kG2 so that a reply can be told from one that merely echoes the request's kG1.
    Common::Error GetIDs(GuidList& result, const PolicyFilter& filter) const override
    {
        Seen("GetIDs");
        // Taken before the push_back, so it counts only the elements that the request itself
        // carried under "result".
        startSize = result.size();
        this->filter = filter;
        result.push_back(G(kG2));
        return answer;
    }
    // Answers one policy per id, in the order of the ids. The length and order of the reply
    // therefore show how the "ids" argument was read: two ids give two items, none gives an empty
    // list.
    Common::Error GetList(const GuidList& ids, const GetPolicyListFilter& filter, PolicyList& result) const override
    {
        Seen("GetList");
        this->ids = ids;
        onlyNames = filter.OnlyNames;
        startSize = result.size();
        for (const Common::GUID& id : ids) {
            Policy p;
            p.ID = id;
            p.Name = u"listed";
            result.push_back(p);
        }
        return answer;
    }
    Common::Error Deploy(const Policy& policy) override { return Took("Deploy", policy); }
    Common::Error Apply(const Common::GUID& policyID, const Common::GUID& instanceID) override
    {
        return Pair("Apply", policyID, instanceID);
    }
    Common::Error Revoke(const Common::GUID& policyID, const Common::GUID& instanceID) override
    {
        return Pair("Revoke", policyID, instanceID);
    }
    Common::Error Remove(const Common::GUID& policyId) override
    {
        Seen("Remove");
        first = policyId;
        return answer;
    }
    Common::Error Update(const Policy& policy) override { return Took("Update", policy); }
    Common::Error GetInstanceList(const PolicyFilter& filter, InstancePolicyInfoVector& result) const override
    {
        Seen("GetInstanceList");
        this->filter = filter;
        startSize = result.size();
        InstancePolicyInfo plan;
        plan.Policy = G(kG1);
        plan.Status = 1;
        result.push_back(plan);
        return answer;
    }

    // What every operation returns, success unless a test sets it. The list operations still fill
    // their out-argument when it is a failure.
    Common::Error answer;
    mutable std::vector<std::string> calls;
    mutable PolicyFilter filter;
    mutable GuidList ids;
    // Starts as the opposite of the filter's default, so a test that finds false knows that
    // GetList really ran and stored it.
    mutable bool onlyNames = true;
    // A start value that no test's request produces: a recorded 0 means that the operation ran
    // with an empty list, while 99 means that it never ran.
    mutable size_t startSize = 99;
    Common::GUID first;
    Common::GUID second;
    Policy policy;

private:
    void Seen(const char* name) const { calls.push_back(name); }
    // Copies the policy, because the argument belongs to the routine, and Serve destroys that
    // routine before the test looks at the result.
    Common::Error Took(const char* name, const Policy& p)
    {
        Seen(name);
        policy = p;
        return answer;
    }
    // Keeps the arguments in the order of the operation's parameters, policy first and instance
    // second, so arguments handed over the wrong way round would show up.
    Common::Error Pair(const char* name, const Common::GUID& a, const Common::GUID& b)
    {
        Seen(name);
        first = a;
        second = b;
        return answer;
    }
};

// The request element carries the method's name, and the routine looks for the element of the
// number it was given. The arguments go in as raw XML text without escaping, so callers pass
// finished elements.
std::string Request(const std::string& method, const std::string& arguments)
{
    return "<XML_SERIALIZER><request_PolicyManager_" + method + ">" + arguments + "</request_PolicyManager_" +
           method + "></XML_SERIALIZER>";
}

// Runs the routine of `method` over `packet` as a dispatcher does; what building it threw.
Common::Error Serve(PolicyManager& manager, uint32_t method, const std::string& packet,
                    BindingTesting::RecordingHandler& handler, uint64_t version = 3)
{
    // The try block covers both building and running the routine. A success returned from here
    // only says that nothing was thrown: an operation that fails still gives code 0, and its error
    // has to be looked up in the handler's result.
    try {
        std::unique_ptr<Core::Routine> routine;
        // The routine takes a weak pointer, which needs a shared owner, but the handler lives on
        // the test's stack. The empty deleter keeps the shared pointer from freeing it, and `h`
        // must stay in scope until Run is over, or the weak pointer would have expired.
        auto h = boost::shared_ptr<BindingTesting::RecordingHandler>(&handler, [](void*) {});
        CreatePolicyManagerRoutine(routine, &manager, method, reinterpret_cast<const uint8_t*>(packet.data()),
                                   packet.size(), version, h);
        Common::Error ran;
        routine->Run(ran);
        return Common::Error();
    } catch (const Common::Error& e) {
        return e;
    }
}

// Uses EXPECT because the fatal ASSERT macros work only in functions that return void. A failed
// query is reported with its expression, and the comparison in the caller then runs on whatever
// value came back.
std::string X(const std::vector<uint8_t>& body, const std::string& expression)
{
    BindingTesting::XPathResult r = XPath(body, expression);
    EXPECT_EQ(r.status, 0) << expression;
    return r.value;
}

// Builds one argument element under exactly the name given, so a test can misspell it on purpose:
// "policyID" instead of "policyId" is a different argument.
std::string Guid(const char* name, const char* value) { return std::string("<") + name + ">" + value + "</" + name + ">"; }

// The reply's second "result", read after the error by position as a client reads it.
template <class T>
T ReplyResult(const std::vector<uint8_t>& body, const std::string& method, Common::Error& error)
{
    auto d = ScheduleTesting::Reader(body, 3);
    const std::string element = "reply_PolicyManager_" + method;
    Serialization::DeserializerFieldScope field(*d, element);
    // Both fields are called "result", so only the order of the two reads tells them apart. The
    // error has to be taken first; otherwise the read of T below would meet the error's element.
    d->Read("result", error);
    T value{};
    EXPECT_TRUE(Binding::Detail::ReadArgument(*d, value, "result", 0)) << method;
    field.Close();
    return value;
}

TEST(PolicyManagerBinding, MethodTableReachesTheOperationsWithTheirWireNames)
{
    const std::string pair = Guid("policyID", kG1) + Guid("instanceID", kG2);
    struct Case {
        uint32_t method;
        std::string packet;
        const char* operation;
        Common::GUID first;
        Common::GUID second;
    };
    // The last two GUIDs of a row are what the operation must receive. Remove with "policyID"
    // still runs, but with the zero GUID, since its argument is spelt "policyId". An absent
    // argument differs from a misspelt one: Revoke without "policyID" still gets its "instanceID",
    // because no foreign element stands in front of it.
    const std::vector<Case> cases = {
        {4, Request("Remove", Guid("policyId", kG1)), "Remove", G(kG1), Common::GUID()},
        {4, Request("Remove", Guid("policyID", kG1)), "Remove", Common::GUID(), Common::GUID()},
        {5, Request("Apply", pair), "Apply", G(kG1), G(kG2)},
        // A misspelt argument is not taken, and the argument after it waits behind it.
        {5, Request("Apply", Guid("policyId", kG1) + Guid("instanceID", kG2)), "Apply", Common::GUID(),
         Common::GUID()},
        {6, Request("Revoke", pair), "Revoke", G(kG1), G(kG2)},
        {6, Request("Revoke", Guid("instanceID", kG2)), "Revoke", Common::GUID(), G(kG2)},
    };
    // Each row gets its own manager and handler, so the list of calls must hold exactly one name
    // and the handler must have been completed exactly once.
    for (const Case& c : cases) {
        RecordingManager manager;
        BindingTesting::RecordingHandler handler;
        ASSERT_EQ(Serve(manager, c.method, c.packet, handler).Code(), 0u) << c.packet;
        ASSERT_EQ(manager.calls, std::vector<std::string>{c.operation}) << c.packet;
        EXPECT_EQ(manager.first, c.first) << c.packet;
        EXPECT_EQ(manager.second, c.second) << c.packet;
        EXPECT_EQ(handler.calls, 1);
        // These operations have no out-argument, so the reply element has a single child, the
        // returned error.
        EXPECT_EQ(X(handler.body, "count(/XML_SERIALIZER/*[name()=\"reply_PolicyManager_" +
                                      std::string(c.operation) + "\"]/*)"),
                  "1");
    }

    Policy sent;
    sent.ID = G(kG1);
    sent.Name = u"sent";
    // The policy is saved at version 3, the version at which Serve reads by default, so the
    // argument is complete and passes the rule that a policy to be stored must read whole.
    const std::string policy = "<policy>" + PolicyTesting::Inner(sent, SavePolicy, 3) + "</policy>";
    // Deploy and Update take the same argument, so one text serves both. Only the request
    // element's name and the method number change.
    for (uint32_t method : {3u, 7u}) {
        RecordingManager manager;
        BindingTesting::RecordingHandler handler;
        ASSERT_EQ(Serve(manager, method, Request(method == 3 ? "Deploy" : "Update", policy), handler).Code(), 0u);
        ASSERT_EQ(manager.calls, std::vector<std::string>{method == 3 ? "Deploy" : "Update"});
        EXPECT_EQ(manager.policy.ID, G(kG1));
        EXPECT_EQ(manager.policy.Name, u"sent");
    }

    // A method's request element is named after it: Remove's packet is no Apply request.
    RecordingManager manager;
    BindingTesting::RecordingHandler handler;
    EXPECT_NE(Serve(manager, 5, Request("Remove", Guid("policyId", kG1)), handler).Code(), 0u);
    EXPECT_TRUE(manager.calls.empty());
    EXPECT_EQ(PolicyManagerComponentInfo().GetComponentId(), kPolicyManagerId);
    EXPECT_EQ(PolicyManagerComponentInfo().GetHighestVersion(), 3u);
}

TEST(PolicyManagerBinding, MethodNumbersOutsideTheTableAreUnknown)
{
    // The numbers next to the table on both sides, 1 to 8 being valid, and the largest 32-bit
    // value, which would become -1 if it were treated as signed.
    for (uint32_t method : {0u, 9u, 0xFFFFFFFFu}) {
        RecordingManager manager;
        BindingTesting::RecordingHandler handler;
        // The body is no XML at all. Getting the unknown-method code instead of a parse error
        // shows that the number is checked before the packet is opened.
        EXPECT_EQ(Serve(manager, method, "not a packet", handler).Code(), Binding::ErrorCode::kUnknownComponentMethod)
            << method;
        EXPECT_TRUE(manager.calls.empty());
        // The error reaches the caller only as an exception; the handler is not completed for a
        // method that does not exist.
        EXPECT_EQ(handler.calls, 0);
    }
}

TEST(PolicyManagerBinding, GetIDsReplyHoldsTheErrorThenTheList)
{
    RecordingManager manager;
    BindingTesting::RecordingHandler handler;
    const std::string filter = std::string("<filter><Instances><list/></Instances><Policies><list><item>") + kG1 +
                               "</item></list></Policies><OnlyCentralized>1</OnlyCentralized></filter>";
    // Out-arguments are read like in-arguments: the request's "result" is the start value.
    const std::string result = std::string("<result><list><item>") + kG1 + "</item></list></result>";
    // "result" goes before "filter" because that is the order in which the method reads its
    // arguments, and the reader does not search past an element it was not asked for.
    ASSERT_EQ(Serve(manager, 1, Request("GetIDs", result + filter), handler).Code(), 0u);
    EXPECT_EQ(manager.startSize, 1u);
    EXPECT_EQ(manager.filter.Policies, GuidList{G(kG1)});
    EXPECT_TRUE(manager.filter.OnlyCentralized);
    const std::string reply = "/XML_SERIALIZER/reply_PolicyManager_GetIDs";
    EXPECT_EQ(X(handler.body, "count(" + reply + "/*)"), "2");
    EXPECT_EQ(X(handler.body, "name(" + reply + "/*[1])"), "result");
    // The first "result" has no list inside, which marks it as the error and not the out-argument.
    EXPECT_EQ(X(handler.body, "count(" + reply + "/*[1]/list)"), "0");
    EXPECT_EQ(X(handler.body, "name(" + reply + "/*[2])"), "result");
    // One item from the request plus the one that the manager appended: 1 + 1 = 2.
    EXPECT_EQ(X(handler.body, "count(" + reply + "/result[2]/list/item)"), "2");

    // Our reader takes the two fields by position.
    Common::Error error(1, 1);
    EXPECT_EQ(ReplyResult<GuidList>(handler.body, "GetIDs", error), (GuidList{G(kG1), G(kG2)}));
    // The variable began as Error(1, 1), so success here must have come out of the reply.
    EXPECT_TRUE(error.IsSuccess());

    // The operation's error travels in the first "result".
    RecordingManager failing;
    failing.answer = Common::Error(1, 0xa20006);
    BindingTesting::RecordingHandler second;
    ASSERT_EQ(Serve(failing, 1, Request("GetIDs", ""), second).Code(), 0u);
    EXPECT_EQ(second.result.Code(), 0xa20006u);
    // An absent "result" gives an empty start list, and the operation runs all the same.
    EXPECT_EQ(failing.startSize, 0u);
    EXPECT_TRUE(failing.filter.Policies.empty());
}

TEST(PolicyManagerBinding, GetListReadsIdsAndFilterAndWritesVersionedItems)
{
    RecordingManager manager;
    BindingTesting::RecordingHandler handler;
    const std::string ids = std::string("<ids><list><item>") + kG1 + "</item><item>" + kG2 + "</item></list></ids>";
    ASSERT_EQ(Serve(manager, 2, Request("GetList", ids + "<filter><OnlyNames>1</OnlyNames></filter>"), handler)
                  .Code(),
              0u);
    EXPECT_EQ(manager.ids, (GuidList{G(kG1), G(kG2)}));
    EXPECT_TRUE(manager.onlyNames);
    const std::string list = "/XML_SERIALIZER/reply_PolicyManager_GetList/result[2]/list";
    // The version mark stands on each item, one for each of the two ids, and is not repeated on
    // the item's direct fields. Owner is versioned separately and carries its own 1.
    EXPECT_EQ(X(handler.body, "count(" + list + "/item[@version=\"3\"])"), "2");
    EXPECT_EQ(X(handler.body, "count(" + list + "/item/*[@version=\"3\"])"), "0");
    EXPECT_EQ(X(handler.body, "string(" + list + "/item[2]/Owner/@version)"), "1");
    EXPECT_EQ(X(handler.body, "string(" + list + "/item[2]/Name)"), "listed");

    Common::Error error;
    const PolicyList back = ReplyResult<PolicyList>(handler.body, "GetList", error);
    // Has to be fatal, since calling back() on an empty list is undefined.
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back.back().ID, G(kG2));

    // Without arguments: no ids, OnlyNames false.
    RecordingManager bare;
    BindingTesting::RecordingHandler second;
    ASSERT_EQ(Serve(bare, 2, Request("GetList", ""), second).Code(), 0u);
    EXPECT_TRUE(bare.ids.empty());
    // The manager's flag starts as true, so false is the default filter's value arriving through
    // the call.
    EXPECT_FALSE(bare.onlyNames);
    EXPECT_EQ(X(second.body, "count(/XML_SERIALIZER/reply_PolicyManager_GetList/result[2]/list/*)"), "0");
}

TEST(PolicyManagerBinding, GetInstanceListUsesAVectorAndKeepsAFilterReadHalfWay)
{
    RecordingManager manager;
    BindingTesting::RecordingHandler handler;
    // "Policies" holds something that is no GUID list: "Instances" read before it stays.
    const std::string filter = std::string("<filter><Instances><list><item>") + kG1 +
                               "</item></list></Instances><Policies>x</Policies>"
                               "<OnlyCentralized>1</OnlyCentralized></filter>";
    ASSERT_EQ(Serve(manager, 8, Request("GetInstanceList", filter), handler).Code(), 0u);
    ASSERT_EQ(manager.calls, std::vector<std::string>{"GetInstanceList"});
    EXPECT_EQ(manager.filter.Instances, GuidList{G(kG1)});
    EXPECT_TRUE(manager.filter.Policies.empty());
    // The filter's fields are read in the order Instances, Policies, OnlyCentralized. Reading
    // stops at the bad "Policies", so the 1 that the request holds for OnlyCentralized is never
    // reached and the default false stays.
    EXPECT_FALSE(manager.filter.OnlyCentralized);
    // A filter that breaks off does not fail the call: the operation ran with what had been read,
    // and its own success is what the reply reports.
    EXPECT_TRUE(handler.result.IsSuccess());
    const std::string reply = "/XML_SERIALIZER/reply_PolicyManager_GetInstanceList";
    // This out-argument is a vector, and its items stand under "vector" instead of "list". A
    // client that looks for "list" would find nothing, hence the count of 0 below.
    EXPECT_EQ(X(handler.body, "count(" + reply + "/result[2]/vector/item[@version=\"3\"])"), "1");
    EXPECT_EQ(X(handler.body, "string(" + reply + "/result[2]/vector/item/Status)"), "1");
    EXPECT_EQ(X(handler.body, "count(" + reply + "//list)"), "0");

    Common::Error error;
    const InstancePolicyInfoVector back = ReplyResult<InstancePolicyInfoVector>(handler.body, "GetInstanceList", error);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].Policy, G(kG1));
}

// The full policy's request text without any version marks, as an older client writes it,
// its rotation parameters without the two fields that version 3 added.
std::string OldClientPolicy()
{
    // The source's class needs a factory before a policy holding it can be read back. Registering
    // it here covers the tests too, as they call this helper before they serve the request.
    PolicyTesting::RegisterTestSource();
    Policy p;
    p.ID = G(kG1);
    p.Name = u"old";
    p.BackupScheme.Scheme = 7;
    p.BackupScheme.Params = boost::make_shared<BackupSchemeParams>();
    p.BackupScheme.Params->NumberOfSets = 4;
    p.SourceContent.SourceData = boost::make_shared<PolicyTesting::TestFileSource>(u"/srv");
    p.Destination.ArchiveName = u"arch";
    p.IsCentralized = true;
    p.Owner.Name = u"root";
    std::string text = PolicyTesting::Inner(p, SavePolicy, 3);
    // Removes every version mark, nested ones such as Owner's included. Without marks the reader
    // goes by the interface version of the call, which lets the same text pass at version 1 and
    // fail at version 3.
    text = std::regex_replace(text, std::regex(" version=\"[0-9]+\""), "");
    text = PolicyTesting::Without(text, "MachineWake");
    text = PolicyTesting::Without(text, "Distribution");
    return "<policy>" + text + "</policy>";
}

TEST(PolicyManagerBinding, DeployArgumentsAtEachInterfaceVersion)
{
    const std::string old = OldClientPolicy();
    // Guards the test's own input: if the two fields or the marks were still in the text, the
    // version 1 and version 3 cases below would not test what they claim.
    ASSERT_EQ(old.find("MachineWake"), std::string::npos);
    ASSERT_EQ(old.find("version="), std::string::npos);

    // At version 1 the two fields are not yet required: the policy arrives whole.
    RecordingManager v1;
    BindingTesting::RecordingHandler h1;
    ASSERT_EQ(Serve(v1, 3, Request("Deploy", old), h1, 1).Code(), 0u);
    ASSERT_EQ(v1.calls, std::vector<std::string>{"Deploy"});
    // Fatal, because the lines below dereference Params.
    ASSERT_TRUE(v1.policy.BackupScheme.Params);
    EXPECT_EQ(v1.policy.BackupScheme.Params->NumberOfSets, 4u);
    // The fields absent from the text keep their defaults; at version 1 their absence is no error.
    EXPECT_FALSE(v1.policy.BackupScheme.Params->MachineWake);
    EXPECT_FALSE(v1.policy.BackupScheme.Params->Distribution.Enabled);
    ASSERT_NE(PolicyTesting::AsTestSource(v1.policy.SourceContent.SourceData), nullptr);
    EXPECT_EQ(v1.policy.Destination.ArchiveName, u"arch");
    EXPECT_TRUE(v1.policy.IsCentralized);
    EXPECT_EQ(v1.policy.Owner.Name, u"root");

    // At version 3 the scheme fails, and so does the whole argument: the request is answered
    // with the reader's error and neither Deploy nor Update is called.
    for (uint32_t method : {3u, 7u}) {
        RecordingManager v3;
        BindingTesting::RecordingHandler h3;
        const Common::Error e = Serve(v3, method, Request(method == 3 ? "Deploy" : "Update", old), h3, 3);
        // Any code from 0x9C0002 to 0x9C0006 is accepted, so the test asks for a reader's error
        // without fixing which step of the reading reports it.
        EXPECT_GE(e.Code(), 0x9C0002u) << method;
        EXPECT_LE(e.Code(), 0x9C0006u) << method;
        EXPECT_TRUE(v3.calls.empty()) << method;
    }

    // Without "policy", or under another name: refused the same way, nothing called.
    for (const char* arguments : {"<other/>", "", "<Policy><ID>{00000000-0000-0000-0000-000000000001}</ID></Policy>"}) {
        RecordingManager none;
        BindingTesting::RecordingHandler h0;
        const Common::Error e = Serve(none, 3, Request("Deploy", arguments), h0);
        EXPECT_GE(e.Code(), 0x9C0002u) << arguments;
        EXPECT_LE(e.Code(), 0x9C0006u) << arguments;
        EXPECT_TRUE(none.calls.empty()) << arguments;
    }
}

TEST(PolicyManagerBinding, RecordArgumentsActOnlyInPlainModes)
{
    const std::string packet = "<XML_SERIALIZER><filter><Instances><list/></Instances><Policies><list/></Policies>"
                               "<OnlyCentralized>1</OnlyCentralized></filter></XML_SERIALIZER>";
    // 0 and 3 are the ends of the accepted range, 4 and -1 the values just outside it, 7 and 8 lie
    // further out.
    for (Binding::Detail::ArgumentMode mode : {0, 3, 4, 7, -1, 8}) {
        // Reading uses up the packet, so each mode needs a new reader and a new filter.
        auto d = ScheduleTesting::Reader(std::vector<uint8_t>(packet.begin(), packet.end()), 0);
        PolicyFilter filter;
        const bool read = Binding::Detail::MarshalRecordArgument(*d, &filter, "filter", mode);
        EXPECT_EQ(read, mode >= 0 && mode <= 3) << mode;
        // In a refused mode the value must stay untouched, so OnlyCentralized is true exactly when
        // the read took place.
        EXPECT_EQ(filter.OnlyCentralized, read) << mode;
        auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlNoIndent);
        const PolicyList list(1);
        Binding::Detail::MarshalRecordArgument(*s, &list, "result", mode);
        const std::vector<uint8_t> out = s->GetOutput();
        // `read` also serves as the expectation for writing: a mode that reads nothing must leave
        // no "result" element in the output either.
        EXPECT_EQ(std::string(out.begin(), out.end()).find("<result>") != std::string::npos, read) << mode;
    }
}

}  // namespace
