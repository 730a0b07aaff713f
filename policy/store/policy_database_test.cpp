// The policy store on a fresh state directory with the real record store, protected storage
// and credential store.
#include "policy/store/policy_database_impl.h"

#include "common/testing/code_of.h"
#include "common/testing/test_shell.h"
#include "common/text.h"
#include "core/zul/testing/scoped_caller.h"
#include "policy/records/policy_error.h"
#include "policy/store/packed_object.h"
#include "policy/store/testing/store_fixture.h"
#include "serialization/db/db_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <vector>

namespace {

using namespace PolicyManagement;
using namespace PolicyStoreTesting;
using CommonTesting::CodeOf;
using CustomSerialization::kMaskedPassword;

const std::u16string kMasked = kMaskedPassword;

// Binary mode keeps the bytes as they are on disk, which the search for password text relies on. A
// file that cannot be opened yields an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Looks for the text in both forms a file could hold it in: UTF-8, and UTF-16 with the low byte
// first. For u"pw" the second is 'p', 0, 'w', 0. The text must not be empty, since an empty string
// is found in any content.
bool HoldsText(const std::string& bytes, const std::u16string& text)
{
    const std::string utf8 = Common::WideToUtf8(text);
    std::string utf16;
    for (char16_t c : text) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    return bytes.find(utf8) != std::string::npos || bytes.find(utf16) != std::string::npos;
}

// Every file below the folder, path to content.
std::vector<std::pair<std::string, std::string>> FilesBelow(const std::string& folder)
{
    // With the error code overloads, a missing folder or a failed step ends the walk instead of
    // throwing, and the files gathered so far are returned. ExpectNoPasswordInClear therefore
    // checks that it saw at least one record file.
    std::vector<std::pair<std::string, std::string>> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file())
            files.emplace_back(it->path().string(), ReadFile(it->path().string()));
    return files;
}

// The order is fixed, source account first and destination second; the expected vectors in the
// tests below depend on it.
std::vector<std::u16string> Passwords(const Policy& p) { return {p.Account.Password, p.Destination.Account.Password}; }

// Checks the store from two sides: through m_db, and around it by opening the record set directly.
// The direct way matters because reads through m_db mask passwords themselves and would hide one
// that had been written into a record.
class PolicyDatabaseTest : public StoreFixture {
protected:
    // The stored "Data" of every policy record, read from the record store itself.
    std::vector<std::vector<uint8_t>> StoredData()
    {
        DB::ModuleBase<ZULDB::XML> module;
        std::vector<std::vector<uint8_t>> data;
        for (auto rs = module.OpenOrThrow(u"Policy;Policies", ZULDB::kModeReadOnly); !rs->IsEnd(); rs->MoveNext())
            data.push_back(rs->GetBlob("Data"));
        return data;
    }

    // Nothing of the store but the protected storage holds a password in clear, and the
    // protected storage keeps it sealed: the record files are XML that xmllint reads, the
    // packed policies carry masked or empty passwords, the listing too, and no file of the
    // state directory holds the text.
    void ExpectNoPasswordInClear(const std::vector<std::u16string>& secrets)
    {
        size_t records = 0;
        for (const auto& file : FilesBelow(m_state.Path())) {
            SCOPED_TRACE(file.first);
            // The length test has to come first: for a shorter path, size() - 4 would wrap around
            // and compare() would throw out_of_range.
            if (file.first.size() > 4 && file.first.compare(file.first.size() - 4, 4, ".xml") == 0) {
                ++records;
                TestShell::Result lint = TestShell::XmlLint(file.second);
                EXPECT_EQ(lint.status, 0) << lint.output;
            }
            // The search covers the files of the protected storage as well as the records, so it
            // also shows that the password maps are sealed on disk.
            for (const std::u16string& secret : secrets)
                EXPECT_FALSE(HoldsText(file.second, secret)) << Common::WideToUtf8(secret);
        }
        // Without this, an empty or wrong folder would let the loop above pass with nothing
        // examined.
        EXPECT_GT(records, 0u);
        for (const std::vector<uint8_t>& data : StoredData()) {
            Policy plain;
            // Unpacked without a credential handler, so the passwords appear just as the record
            // carries them. A handler that masks on reading would make the check below pass
            // whatever was stored.
            Managed::UnpackSerializedObject(data, [&](Serialization::Deserializer& d) { LoadPolicy(d, plain); });
            for (const std::u16string& password : Passwords(plain))
                EXPECT_TRUE(password.empty() || password == kMasked);
        }
        // An empty filter selects all policies. GetPolicyList passes over records it cannot read,
        // so the size comparison below is what shows that every policy was really listed and
        // checked.
        std::list<Common::GUID> all = m_db->GetPolicyIDs(PolicyFilter());
        std::list<Policy> listed;
        m_db->GetPolicyList(all, listed);
        EXPECT_EQ(listed.size(), all.size());
        for (const Policy& p : listed)
            for (const std::u16string& password : Passwords(p))
                EXPECT_TRUE(password.empty() || password == kMasked);
    }

    std::vector<std::u16string> StoredPasswords(const Common::GUID& id)
    {
        return Passwords(m_db->GetPolicy(id, true));
    }
};

TEST_F(PolicyDatabaseTest, PasswordsLiveApartAndFollowTheirPairsThroughUpdates)
{
    // Holds every password used in the test, including replaced ones. After the second step, for
    // instance, u"pw-alice" is no longer in use and still must not turn up in any file.
    const std::vector<std::u16string> secrets = {u"pw-alice", u"pw-bob", u"pw-alice-2", u"pw-carol"};
    Policy policy = MakePolicy(kPolicyP, u"Nightly");
    m_db->AddPolicy(policy);
    ExpectNoPasswordInClear(secrets);
    EXPECT_EQ(Passwords(m_db->GetPolicy(kPolicyP, false)), (std::vector<std::u16string>{kMasked, kMasked}));
    EXPECT_EQ(StoredPasswords(kPolicyP), (std::vector<std::u16string>{u"pw-alice", u"pw-bob"}));

    struct Step {
        const char* name;
        Common::Credentials account;
        Common::Credentials destination;
        std::vector<std::u16string> expected;
    };
    // The steps build on each other, so their order matters. In the fourth, the destination
    // becomes alice with a mask. The stored pair of that number is bob's, so the user name
    // decides: the first stored alice pair with a password supplies u"pw-alice-2", set two steps
    // earlier. In the fifth, alice already stands at the destination's number and her password is
    // found there directly.
    const Step steps[] = {
        {"masked keeps both", {u"alice", kMasked}, {u"bob", kMasked}, {u"pw-alice", u"pw-bob"}},
        {"a new password", {u"alice", u"pw-alice-2"}, {u"bob", kMasked}, {u"pw-alice-2", u"pw-bob"}},
        {"an empty password erases", {u"alice", kMasked}, {u"bob", u""}, {u"pw-alice-2", u""}},
        {"the pairs change places", {u"bob", u"pw-carol"}, {u"alice", kMasked}, {u"pw-carol", u"pw-alice-2"}},
        {"the first pair removed", {u"", u""}, {u"alice", kMasked}, {u"", u"pw-alice-2"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Starts from the masked policy, as a caller would that reads, edits and writes back
        // without ever seeing the passwords.
        Policy changed = m_db->GetPolicy(kPolicyP, false);
        changed.Account = step.account;
        changed.Destination.Account = step.destination;
        // A different comment in each step shows that the record itself was rewritten, not just
        // the password map.
        changed.Comments = Common::Utf8ToWide(step.name);
        m_db->UpdatePolicy(changed);
        EXPECT_EQ(StoredPasswords(kPolicyP), step.expected);
        EXPECT_EQ(m_db->GetPolicy(kPolicyP, false).Comments, changed.Comments);
        ExpectNoPasswordInClear(secrets);
    }
}

// A masked password whose user name has no stored password cannot be resolved: the update is
// refused and the stored policy and passwords stay.
TEST_F(PolicyDatabaseTest, MaskedPasswordOfAnUnknownUserFailsTheWholeUpdate)
{
    m_db->AddPolicy(MakePolicy(kPolicyP, u"Nightly"));
    struct Case {
        const char* name;
        Common::Credentials destination;
    } cases[] = {
        {"another user", {u"mallory", kMasked}},
        {"a user name that only pairs without password have", {u"", kMasked}},
    };
    // Prepares two stored pairs named bob, of which just the first has a password. The masked
    // first pair cannot use its own number, where alice is stored, so it takes u"pw-bob" from the
    // destination pair. The destination's empty password gets no entry in the new map.
    Policy emptied = m_db->GetPolicy(kPolicyP, false);
    emptied.Destination.Account.Password.clear();
    emptied.Account.UserName = u"bob";
    emptied.Account.Password = kMasked;
    // First pair now "bob" with bob's password, second "bob" without one.
    m_db->UpdatePolicy(emptied);
    ASSERT_EQ(StoredPasswords(kPolicyP), (std::vector<std::u16string>{u"pw-bob", u""}));
    // The preparation is not repeated between cases, so the second case also depends on the first
    // refused update having changed nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Policy changed = m_db->GetPolicy(kPolicyP, false);
        changed.Name = u"Changed";
        // This pair resolves by its own number, which leaves the destination as the sole cause of
        // the failure. One unresolved pair must stop the whole update, including the new name and
        // the pairs that did resolve.
        changed.Account = {u"bob", kMasked};  // resolves: bob's first pair has one
        changed.Destination.Account = c.destination;
        EXPECT_EQ(CodeOf([&] { m_db->UpdatePolicy(changed); }), ErrorCode::kNoStoredPassword);
        EXPECT_EQ(m_db->GetPolicy(kPolicyP, false).Name, u"Nightly");
        EXPECT_EQ(StoredPasswords(kPolicyP), (std::vector<std::u16string>{u"pw-bob", u""}));
    }
}

TEST_F(PolicyDatabaseTest, RecordFieldsAndTheSecretEntry)
{
    Policy policy = MakePolicy(kPolicyP, u"Nightly", u"S-1-22-1-42");
    m_db->AddPolicy(policy);
    DB::ModuleBase<ZULDB::XML> module;
    auto rs = module.OpenOrThrow(u"Policy;Policies", ZULDB::kModeReadOnly);
    ASSERT_FALSE(rs->IsEnd());
    const Managed::PolicyRow row = Managed::ReadPolicyRow(*rs);
    EXPECT_EQ(row.ID, kPolicyP);
    EXPECT_EQ(row.OwnerUID, u"S-1-22-1-42");
    EXPECT_EQ(row.Name, u"Nightly");
    // The packed form starts with these four characters. The damaged record in a later test keeps
    // them and spoils what follows.
    EXPECT_EQ(std::string(row.Data.begin(), row.Data.begin() + 4), "BXML");

    // The map as the protected storage holds it, and nowhere else.
    Managed::PolicySecretStore secrets(m_storage->Get());
    // The keys are pair numbers as strings, 1 for the account and 3 for the destination. They need
    // not be consecutive, because pairs with an empty password have no entry. A change in the
    // order in which a policy's pairs are packed would shift these numbers.
    EXPECT_EQ(secrets.ReadMap(kPolicyP),
              (CustomSerialization::PasswordMap{{u"1", u"pw-alice"}, {u"3", u"pw-bob"}}));

    // The source description and the rest read back.
    const Policy back = m_db->GetPolicy(kPolicyP, true);
    // An assertion that ends the test, since the next line dereferences the pointer.
    ASSERT_TRUE(back.SourceContent.SourceData);
    EXPECT_TRUE(PolicySourcesTesting::SameSource(*back.SourceContent.SourceData, *policy.SourceContent.SourceData));
    EXPECT_EQ(back.Destination.LocationUri, policy.Destination.LocationUri);

    // Removing takes the entry too; the plans stay.
    InstancePolicyInfo plan;
    // The plan needs an ID of its own; this GUID serves as a distinct value, and no policy is
    // stored under it here.
    plan.ID = kPolicyR;
    plan.Policy = kPolicyP;
    plan.Instance = kInstanceA;
    m_db->AddBackupPlan(plan);
    m_db->RemovePolicy(kPolicyP);
    EXPECT_EQ(CodeOf([&] { m_db->GetPolicy(kPolicyP, false); }), ErrorCode::kPolicyNotFound);
    // A policy without a map reads as an empty map, not as an error.
    EXPECT_TRUE(secrets.ReadMap(kPolicyP).empty());
    EXPECT_TRUE(m_db->HasBackupPlan(kPolicyP, kInstanceA));
    // Once the policy is gone, a second removal and an update both report that it is not found;
    // UpdatePolicy does not add a missing record.
    EXPECT_EQ(CodeOf([&] { m_db->RemovePolicy(kPolicyP); }), ErrorCode::kPolicyNotFound);
    EXPECT_EQ(CodeOf([&] { m_db->UpdatePolicy(policy); }), ErrorCode::kPolicyNotFound);
}

TEST_F(PolicyDatabaseTest, OwnerRule)
{
    struct Case {
        const char* name;
        const char16_t* caller;  // null: no operational context
        bool privileged;
        bool allowed;
    } cases[] = {
        {"the owner", u"u1", false, true},
        {"another user", u"u2", false, false},
        {"another, privileged user", u"u2", true, true},
        {"no operational context", nullptr, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The policy and its plan are added before any caller is set, so the setup is the same in
        // each case and the rule is applied just to the calls that follow.
        m_db->AddPolicy(MakePolicy(kPolicyP, u"Nightly", u"u1"));
        InstancePolicyInfo plan;
        plan.ID = kPolicyR;
        plan.Policy = kPolicyP;
        plan.Instance = kInstanceA;
        m_db->AddBackupPlan(plan);

        // Held by pointer so that the caller's context can be ended for the neutral reads and set
        // up again before the removal. With a null caller it stays empty, which is the case
        // without operational context.
        std::unique_ptr<ZULTesting::ScopedCaller> caller;
        if (c.caller)
            caller.reset(new ZULTesting::ScopedCaller(c.caller, c.privileged));
        // CodeOf gives 0 when nothing is thrown, so one expected value serves both outcomes.
        const uint32_t expected = c.allowed ? 0u : ErrorCode::kAccessDenied;

        Policy changed = MakePolicy(kPolicyP, u"Changed", u"u1");
        changed.Account.Password = u"pw-new";
        EXPECT_EQ(CodeOf([&] { m_db->UpdatePolicy(changed); }), expected);
        InstancePolicyInfo updated = plan;
        updated.State = 18;
        updated.Status = 1;
        updated.LastRunTime = 1234;
        EXPECT_EQ(CodeOf([&] { m_db->UpdateBackupPlan(updated); }), expected);
        // The two access checks must give the same answer as the operations they stand for, so
        // that a caller can ask beforehand.
        EXPECT_EQ(CodeOf([&] { m_db->CheckUpdateAccess(kPolicyP); }), expected);
        EXPECT_EQ(CodeOf([&] { m_db->CheckRemoveAccess(kPolicyP); }), expected);

        // Back to no operational context, which may read and remove anything, so the result is
        // inspected independently of the caller under test.
        caller.reset();
        const Policy stored = m_db->GetPolicy(kPolicyP, true);
        EXPECT_EQ(stored.Name, c.allowed ? u"Changed" : u"Nightly");
        EXPECT_EQ(stored.Account.Password, c.allowed ? u"pw-new" : u"pw-alice");
        // The plan's values must arrive in two places: in the plan's own record and in the
        // Statistics of its policy. UpdateBackupPlan therefore rewrites the policy too, and a
        // refused caller must leave both as they were.
        EXPECT_EQ(stored.Statistics.State, c.allowed ? 18u : kInitialState);
        EXPECT_EQ(stored.Statistics.LastRunTime, c.allowed ? 1234 : 0);
        EXPECT_EQ(m_db->GetBackupPlanByID(kPolicyR).State, c.allowed ? 18u : kInitialState);
        // UpdateBackupPlan keeps the stored passwords.
        EXPECT_EQ(stored.Destination.Account.Password, u"pw-bob");

        if (c.caller)
            caller.reset(new ZULTesting::ScopedCaller(c.caller, c.privileged));
        EXPECT_EQ(CodeOf([&] { m_db->RemovePolicy(kPolicyP); }), expected);
        caller.reset();
        EXPECT_EQ(CodeOf([&] { m_db->GetPolicy(kPolicyP, false); }), c.allowed ? ErrorCode::kPolicyNotFound : 0u);
        // A refused removal leaves the policy stored. It is removed here so that the next case can
        // add the same ID again.
        if (!c.allowed)
            m_db->RemovePolicy(kPolicyP);
        // Plans outlive their policy, so they need a removal of their own before the next case.
        m_db->RemoveBackupPlans(kPolicyP, kInstanceA);
    }
}

TEST_F(PolicyDatabaseTest, GetPolicyIDs)
{
    Policy central = MakePolicy(kPolicyR, u"Central");
    central.IsCentralized = true;
    m_db->AddPolicy(MakePolicy(kPolicyP, u"P"));
    m_db->AddPolicy(MakePolicy(kPolicyQ, u"Q"));
    m_db->AddPolicy(central);
    auto addPlan = [&](const char* id, const Common::GUID& policy, const Common::GUID& instance) {
        InstancePolicyInfo plan;
        plan.ID = Id(id);
        plan.Policy = policy;
        plan.Instance = instance;
        m_db->AddBackupPlan(plan);
    };
    // P runs on A twice (two plans), Q on B.
    addPlan("C0000000-0000-0000-0000-000000000001", kPolicyP, kInstanceA);
    addPlan("C0000000-0000-0000-0000-000000000002", kPolicyP, kInstanceA);
    addPlan("C0000000-0000-0000-0000-000000000003", kPolicyQ, kInstanceB);

    const Common::GUID unknown = Id("FFFFFFFF-0000-0000-0000-000000000000");
    // The filter's fields are instances, policies and the centralized flag. Given instances, the
    // plans alone decide: the first case returns P although the list names Q and P is not
    // centralized, and its two plans on A yield it once. Without instances, the list and the flag
    // both narrow the result, and an unknown ID drops out. Q sorts before P because its GUID
    // starts with 00000001 and P's with 6B29FC40.
    struct Case {
        const char* name;
        PolicyFilter filter;
        std::list<Common::GUID> expected;
    } cases[] = {
        {"instances: each policy once, other fields unused", {{kInstanceA}, {kPolicyQ}, true}, {kPolicyP}},
        {"instances A and B", {{kInstanceA, kInstanceB}, {}, false}, {kPolicyP, kPolicyQ}},
        {"listed policies in GUID order", {{}, {kPolicyP, unknown, kPolicyQ}, false}, {kPolicyQ, kPolicyP}},
        {"only centralized", {{}, {}, true}, {kPolicyR}},
        {"only centralized among listed", {{}, {kPolicyP, kPolicyR}, true}, {kPolicyR}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(m_db->GetPolicyIDs(c.filter), c.expected);
    }
    // The order of an unfiltered result is not being tested, so it is sorted before the
    // comparison.
    std::list<Common::GUID> all = m_db->GetPolicyIDs(PolicyFilter());
    all.sort(Common::GuidLess);
    EXPECT_EQ(all, (std::list<Common::GUID>{kPolicyQ, kPolicyP, kPolicyR}));
}

TEST_F(PolicyDatabaseTest, PolicyListAndBrowsePassOverWhatDoesNotRead)
{
    m_db->AddPolicy(MakePolicy(kPolicyP, u"P"));
    m_db->AddPolicy(MakePolicy(kPolicyQ, u"Q"));
    {
        // Q's packed policy damaged in place.
        DB::ModuleBase<ZULDB::XML> module;
        // The ID in brackets limits the set to Q's record, so the write below cannot touch P. The
        // inner block closes the set before the store reads again.
        auto rs = module.OpenOrThrow(u"Policy;Policies[" + Common::GuidToWString(kPolicyQ) + u"]",
                                     ZULDB::kModeReadWrite);
        rs->SetBlob("Data", std::vector<uint8_t>{'B', 'X', 'M', 'L', 1, 2});
        rs->Update();
    }
    std::list<Policy> listed;
    // Asks for a damaged, an unknown and a good policy: the first two are left out without an
    // error, and P after them is still delivered.
    m_db->GetPolicyList({kPolicyQ, Id("FFFFFFFF-0000-0000-0000-000000000000"), kPolicyP}, listed);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().Name, u"P");

    // The limit of 10 is out of reach with two records, so Continue never stops the walk here, and
    // Q is absent because it cannot be unpacked.
    struct Visitor : PolicyVisitor {
        bool Continue() override { return names.size() < limit; }
        void Visit(const Policy& p) override { names.push_back(p.Name); }
        size_t limit = 10;
        std::vector<std::u16string> names;
    } visitor;
    m_db->Browse(visitor);
    EXPECT_EQ(visitor.names, (std::vector<std::u16string>{u"P"}));
    // Unlike the list and the walk, a request for a single damaged policy fails. Any non-zero code
    // is accepted.
    EXPECT_EQ(CodeOf([&] { m_db->GetPolicy(kPolicyQ, false); }) != 0, true);
}

TEST_F(PolicyDatabaseTest, BackupPlans)
{
    // The fields get values that differ from each other, so a mix-up between them would show. The
    // negative LastRunTime checks that the sign survives storing. No policy is added in this test:
    // plans are stored and found without one.
    auto plan = [](const char* id, const Common::GUID& policy, const Common::GUID& instance, uint32_t state) {
        InstancePolicyInfo p;
        p.ID = Id(id);
        p.Policy = policy;
        p.Instance = instance;
        p.State = state;
        p.Status = 2;
        p.CreationTime = 1600000000;
        p.LastRunTime = -5;
        p.LastBackupTime = 1700000000;
        return p;
    };
    const InstancePolicyInfo pa = plan("C0000000-0000-0000-0000-000000000001", kPolicyP, kInstanceA, 17);
    const InstancePolicyInfo pb = plan("C0000000-0000-0000-0000-000000000002", kPolicyP, kInstanceB, 18);
    const InstancePolicyInfo qa = plan("C0000000-0000-0000-0000-000000000003", kPolicyQ, kInstanceA, 19);
    for (const auto& p : {pa, pb, qa})
        m_db->AddBackupPlan(p);

    const InstancePolicyInfo read = m_db->GetBackupPlan(kPolicyP, kInstanceB);
    EXPECT_EQ(read.ID, pb.ID);
    EXPECT_EQ(read.State, 18u);
    EXPECT_EQ(read.Status, 2u);
    EXPECT_EQ(read.CreationTime, 1600000000);
    EXPECT_EQ(read.LastRunTime, -5);
    EXPECT_EQ(read.LastBackupTime, 1700000000);
    EXPECT_TRUE(m_db->HasBackupPlan(kPolicyQ, kInstanceA));
    EXPECT_FALSE(m_db->HasBackupPlan(kPolicyQ, kInstanceB));
    // For a missing pair HasBackupPlan answers false, while GetBackupPlan throws.
    EXPECT_EQ(CodeOf([&] { m_db->GetBackupPlan(kPolicyQ, kInstanceB); }), ErrorCode::kPlanNotFound);
    EXPECT_EQ(m_db->GetBackupPlanByID(qa.ID).Policy, kPolicyQ);

    std::list<Common::GUID> instances = m_db->GetPolicyInstanceIDs(kPolicyP);
    instances.sort(Common::GuidLess);
    EXPECT_EQ(instances, (std::list<Common::GUID>{kInstanceA, kInstanceB}));

    auto ids = [](const std::vector<InstancePolicyInfo>& plans) {
        std::vector<Common::GUID> out;
        for (const auto& p : plans)
            out.push_back(p.ID);
        std::sort(out.begin(), out.end(), Common::GuidLess);
        return out;
    };
    // An empty list sets no limit, and two lists must both match, so A with P leaves just pa. The
    // centralized flag in the last case has no effect on plans. This differs from GetPolicyIDs,
    // where instances push the policy list aside.
    struct Case {
        const char* name;
        PolicyFilter filter;
        std::vector<Common::GUID> expected;
    } cases[] = {
        {"no lists: all", {}, {pa.ID, pb.ID, qa.ID}},
        {"instance only", {{kInstanceA}, {}, false}, {pa.ID, qa.ID}},
        {"policy only", {{}, {kPolicyQ}, false}, {qa.ID}},
        {"both", {{kInstanceA}, {kPolicyP}, true}, {pa.ID}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids(m_db->GetBackupPlans(c.filter)), c.expected);
    }

    // Removal by ID takes the stored pair, not the argument's.
    InstancePolicyInfo stale = pa;
    // The argument now carries pa's ID with pb's policy and instance. Had the removal gone by that
    // pair, pb would be lost and pa kept.
    stale.Instance = kInstanceB;
    m_db->RemoveBackupPlan(stale);
    EXPECT_FALSE(m_db->HasBackupPlan(kPolicyP, kInstanceA));
    EXPECT_TRUE(m_db->HasBackupPlan(kPolicyP, kInstanceB));
    // The reverse case: the policy and instance match pb but the ID is unknown, so the removal
    // must fail and pb must stay.
    InstancePolicyInfo unknown = pb;
    unknown.ID = Id("C0000000-0000-0000-0000-0000000000FF");
    EXPECT_EQ(CodeOf([&] { m_db->RemoveBackupPlan(unknown); }), ErrorCode::kPlanNotFound);
    EXPECT_TRUE(m_db->HasBackupPlan(kPolicyP, kInstanceB));
    m_db->RemoveBackupPlans(kPolicyP, kInstanceB);
    EXPECT_EQ(ids(m_db->GetBackupPlans(PolicyFilter())), (std::vector<Common::GUID>{qa.ID}));
}

TEST(PolicyQueries, TextsOfTheQueries)
{
    // Building a query text needs neither storage nor a state directory, so a null storage and a
    // plain TEST are enough.
    Managed::DBModule module(nullptr);
    EXPECT_EQ(module.PoliciesQuery(), u"Policy;Policies");
    EXPECT_EQ(module.PoliciesQuery({kPolicyP}), u"Policy;Policies[6B29FC40-CA47-1067-B31D-00DD010662DA]");
    // Several IDs are joined by a comma without a space, in the order given and not sorted.
    EXPECT_EQ(module.PoliciesQuery({kPolicyP, kPolicyQ}),
              u"Policy;Policies[6B29FC40-CA47-1067-B31D-00DD010662DA,00000001-0002-0003-0405-060708090A0B]");
    EXPECT_EQ(module.PlansQuery(), u"InstancePolicy;PolicyStatistics");
    EXPECT_EQ(module.GetDataSource(), u"vornite_zul");
}

}  // namespace
