// Where the trust decisions come from: the table files inside the trusted-certificate
// folder, the client folders per service kind, the registry values, and the pin check of
// outgoing connections over a fake security manager.
#include "security/access_point_handler.h"
#include "security/server_certificate.h"
#include "security/trust_locations.h"
#include "security/trusted_certificates_checker.h"

#include "security/certificates/certificate_impl.h"
#include "security/security_manager.h"

#include "common/registry.h"
#include "common/testing/recording_sink.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "network/ssl/openssl_test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace {

using namespace SecurityManagement;

// Pairs locations with and without an ending separator, a plain path, an empty one and two that
// name no local folder with module paths in both styles. The registry half checks the default
// while no value is set, then writes one and expects the next call to use it.
TEST(TrustLocations, TheTablesLieInsideTheTrustedFolder)
{
    // Must come first: the default folder lies below this state directory, so dflt is built from
    // its path.
    CommonTesting::StateDir state("trust-locations-");
    const std::u16string dflt = Common::Utf8ToWide(state.Path() + "/trust/");
    struct Row {
        std::u16string location;
        std::u16string module;
        std::u16string table;
    } rows[] = {
        {u"file:///srv/trust/", u"/opt/agent/lib/libagent.so", u"/srv/trust/libagent.so.tch"},
        {u"file:///srv/trust", u"/opt/agent/lib/libagent.so", u"/srv/trust/libagent.so.tch"},
        {u"/srv/trust", u"libagent.so", u"/srv/trust/libagent.so.tch"},
        {u"", u"/opt/agent/lib/libagent.so", dflt + u"libagent.so.tch"},
        {u"store://local/Trusted", u"D:\\bin\\agent.dll", dflt + u"agent.dll.tch"},
        {u"relative/trust/", u"/x/libagent.so", dflt + u"libagent.so.tch"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Common::WideToUtf8(TablePathFor(r.location, r.module, u".tch")), Common::WideToUtf8(r.table))
            << Common::WideToUtf8(r.location);
    // From the registry, with the default folder when the value is missing.
    EXPECT_EQ(GetRegistrationTablePath().substr(0, dflt.size()), dflt);
    EXPECT_EQ(GetTrustedHashesTablePath().substr(GetTrustedHashesTablePath().size() - 4), u".tch");
    ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"Software\\Vornite\\Encryption\\Server", 0,
                                      u"TrustedCertificates", Common::RegVariant(std::u16string(u"file:///srv/t")))
                    .IsSuccess());
    // The module here is the test program.
    EXPECT_EQ(Common::WideToUtf8(GetRegistrationTablePath()), "/srv/t/security_tests.sdb");
}

// A location in Windows form maps as the file layer maps it; one that maps to no folder (a
// drive without a folder, a store, a relative path) falls back to STATE/trust/, and the
// operator is told where the tables went instead, once per location.
TEST(TrustLocations, AWindowsFormMapsAndAFallbackIsLogged)
{
    CommonTesting::StateDir state("trust-windows-");
    const std::u16string dflt = Common::Utf8ToWide(state.Path() + "/trust/");
    // A drive's folder comes from AGENT_DRIVE_ and its letter: T: is set, so "T:/trust/" becomes
    // "/srv/drive-t/trust/", while U: is cleared in case the environment has it and must fall
    // back. C: maps to the root with no variable set here.
    ASSERT_EQ(::setenv("AGENT_DRIVE_T", "/srv/drive-t", 1), 0);
    ::unsetenv("AGENT_DRIVE_U");
    struct Row {
        std::u16string location;
        std::u16string table;
        // True where a configured location falls back. The empty location falls back too but was
        // not configured, so it stays silent.
        bool warned;
    } rows[] = {
        {u"file:///C:/srv/trust/", u"/srv/trust/libagent.so.tch", false},
        {u"file:///C:\\srv\\trust", u"/srv/trust/libagent.so.tch", false},
        {u"file:///T:/trust/", u"/srv/drive-t/trust/libagent.so.tch", false},
        {u"file:///srv/trust/", u"/srv/trust/libagent.so.tch", false},
        {u"file:///U:/trust/", dflt + u"libagent.so.tch", true},
        {u"store://local/Trusted", dflt + u"libagent.so.tch", true},
        {u"relative/trust/", dflt + u"libagent.so.tch", true},
        {u"", dflt + u"libagent.so.tch", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(Common::WideToUtf8(r.location));
        // A fresh sink for each row, so that a warning from an earlier location is not counted
        // against this one.
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        EXPECT_EQ(Common::WideToUtf8(TablePathFor(r.location, u"/x/libagent.so", u".tch")), Common::WideToUtf8(r.table));
        // The second table of the same location: the path differs in its last four characters, and
        // the fallback must not be reported again.
        EXPECT_EQ(Common::WideToUtf8(TablePathFor(r.location, u"/x/libagent.so", u".sdb")),
                  Common::WideToUtf8(r.table.substr(0, r.table.size() - 4) + u".sdb"));
        std::vector<std::string> warnings;
        for (const auto& m : sink->Messages())
            if (m.level == Common::Trace::kWarning)
                warnings.push_back(Common::WideToUtf8(m.text));
        // The text after << is evaluated only when the expectation fails, so front() is not called
        // on an empty list.
        if (!r.warned) {
            EXPECT_TRUE(warnings.empty()) << warnings.front();
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u) << "once for both tables";
        EXPECT_NE(warnings[0].find("\"" + Common::WideToUtf8(r.location) + "\""), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(Common::WideToUtf8(dflt)), std::string::npos) << warnings[0];
    }
    ::unsetenv("AGENT_DRIVE_T");
}

// Covers the three kinds of the table and two numbers outside it, then the client folder with the
// location unset, set and of the wrong type.
TEST(TrustLocations, KindsAndClientFolders)
{
    CommonTesting::StateDir state("trust-kinds-");
    struct Row {
        uint32_t kind;
        std::u16string name;
    } rows[] = {{33, u"ZDM"}, {34, u"KTP"}, {35, u"QRV"}, {36, u""}, {0, u""}};
    for (const Row& r : rows) {
        EXPECT_EQ(GetServiceKindName(r.kind), r.name) << r.kind;
        uint32_t kind = 0;
        EXPECT_EQ(ServiceKindFromName(r.name, kind), !r.name.empty()) << r.kind;
    }
    EXPECT_EQ(GetClientCertificateFolder(35), u"QRV/") << "no location: the kind's name alone";
    ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"Software\\Vornite\\Encryption\\Client", 0,
                                      u"Certificates", Common::RegVariant(std::u16string(u"file:///C:/Certs/")))
                    .IsSuccess());
    EXPECT_EQ(GetClientCertificateFolder(35), u"file:///C:/Certs/QRV/");
    // Kind 36 has no name, so the location's slash and the added one meet; nothing tidies the
    // joined text.
    EXPECT_EQ(GetClientCertificateFolder(36), u"file:///C:/Certs//");
    // A value that is not a string reads as empty.
    ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"Software\\Vornite\\Encryption\\Client", 0,
                                      u"Certificates", Common::RegVariant(uint32_t(5)))
                    .IsSuccess());
    EXPECT_EQ(GetClientCertificatesLocation(), u"");
    EXPECT_EQ(ReadLocalMachineString(u"Software\\Nothing", u"Here"), u"");
}

// ---- the pin check ------------------------------------------------------------------------

class PinsOnly : public SecurityManager {
public:
    // The pin check is expected to need GetTrustedHash alone. The other methods fail, so a check
    // that came to lean on one of them would not pass by accident.
    Common::Error GetCertificate(uint32_t, std::vector<uint8_t>&) override { return Common::Error(1, 1); }
    Common::Error AddTrustedService(const ServiceInfo&, const std::vector<uint8_t>&) override { return Common::Error(1, 1); }
    Common::Error RemoveTrustedService(const ServiceInfo&) override { return Common::Error(1, 1); }
    Common::Error GetTrustedServices(std::vector<ServiceInfo>&) override { return Common::Error(1, 1); }
    Common::Error AcquireTicket(uint32_t, const std::vector<uint8_t>&, Ticket&) override { return Common::Error(1, 1); }
    Common::Error GetServerCertificate(std::vector<uint8_t>&) override { return Common::Error(1, 1); }
    Common::Error AddTrustedCertificate(const std::u16string&, uint32_t, const std::vector<uint8_t>&) override
    {
        return Common::Error(1, 1);
    }
    Common::Error RemoveTrustedCertificate(const std::u16string&, uint32_t) override { return Common::Error(1, 1); }
    // Answers in three steps: a failure set by the test wins, a missing pin gives 0xCD000D, and a
    // found one is copied out. The key is address, colon and service in decimal, so service 35 on
    // host is looked up as "host:35", and the tests must fill pins with keys of that form.
    Common::Error GetTrustedHash(const std::u16string& address, uint32_t serviceID, std::vector<uint8_t>& hash) override
    {
        ++asked;
        if (failure.IsFailure())
            return failure;
        auto found = pins.find(address + u":" + Common::Utf8ToWide(std::to_string(serviceID)));
        if (found == pins.end())
            return Common::Error(1, 0xCD000D);
        hash = found->second;
        return Common::Error();
    }
    std::map<std::u16string, std::vector<uint8_t>> pins;
    // Starts as success, so lookups reach the pins until a test sets an error; assigning
    // Common::Error() switches them back.
    Common::Error failure;
    int asked = 0;
};

// A certificate that is only what a check can read, not a certificate object.
class BareCertificate : public Network::Certificate {
public:
    // Takes any bytes without parsing them, which lets a test present something that is no
    // certificate at all.
    explicit BareCertificate(std::vector<uint8_t> der) : m_der(std::move(der)) {}
    std::u16string GetSubjectName() const override { return u""; }
    std::u16string GetIssuerName() const override { return u""; }
    bool IsVerified() const override { return false; }
    void GetEncoded(std::vector<uint8_t>& out) const override { out = m_der; }

private:
    std::vector<uint8_t> m_der;
};

bool MakePeer(const NetworkTest::OpenSslFiles& f) { return f.SelfSigned("peer", "/CN=peer"); }

// Checks that acceptance at depth 0 depends on host, service and certificate together, that other
// depths are let through with their result untouched, and that a lookup which cannot be made ends
// in refusal.
TEST(PinCheck, OnlyThePeersOwnPinnedCertificatePasses)
{
    static NetworkTest::OpenSslMaterial material("pin-check-", &MakePeer);
    ASSERT_TRUE(material.ok);
    const std::vector<uint8_t> der = material.files.Bytes("peer.der");
    std::vector<uint8_t> thumbprint;
    // The pin is taken with GetHash over the same DER bytes the peer presents, so the matching
    // rows compare equal.
    Network::CreateStoreCertificate(der)->GetHash(thumbprint);

    PinsOnly manager;
    manager.pins[u"host:35"] = thumbprint;
    // As long as a SHA-1 thumbprint but not the peer's, so localhost:35 is refused for a different
    // value and not for a different length; localhost:36 has no entry at all.
    manager.pins[u"localhost:35"] = std::vector<uint8_t>(20, 0);
    TrustedCertificatesChecker check(&manager);
    EXPECT_TRUE(check.IsMandatory());
    struct Row {
        const char* what;
        std::u16string host;
        uint32_t service;
        // 0 is the peer's own certificate, the one compared with a pin. At -1 and 1 the rows name
        // a host without a pin and are still accepted.
        int32_t depth;
        bool bare;
        bool accepted;
    } rows[] = {
        {"pinned", u"host", 35, 0, false, true},
        {"pinned, seen only as bytes", u"host", 35, 0, true, true},
        {"another service", u"host", 36, 0, false, false},
        {"another host", u"other", 35, 0, false, false},
        {"localhost with another pin", u"localhost", 35, 0, false, false},
        {"localhost without pin", u"localhost", 36, 0, false, false},
        {"a certificate above the peer's", u"nobody", 1, -1, false, true},
        {"a chain certificate that did not verify", u"nobody", 1, 1, false, true},
    };
    auto object = Network::CreateStoreCertificate(der);
    BareCertificate bare(der);
    for (const Row& r : rows) {
        Network::CertificateCheckContext context;
        context.peerHost = r.host;
        context.service = r.service;
        context.depth = r.depth;
        // Starts as not verified, so a verified result at the end can only come from the check.
        context.result = Network::kCertificateNotVerified;
        // The cast gives both branches one common type, so the conditional yields a reference to
        // either object without a copy.
        Network::Certificate& certificate = r.bare ? static_cast<Network::Certificate&>(bare) : *object;
        EXPECT_EQ(check.Check(certificate, context), r.accepted) << r.what;
        // Acceptance changes the result at depth 0 alone: the rows with depth -1 and 1 pass the
        // check but stay not verified.
        const uint32_t expected =
            r.accepted && r.depth == 0 ? Network::kCertificateVerified : Network::kCertificateNotVerified;
        EXPECT_EQ(context.result, expected) << r.what;
    }
    // A manager that fails, bytes that are no certificate, no manager: refused.
    Network::CertificateCheckContext context;
    // This host and service have a matching pin, so each refusal below is due to the one thing
    // changed before it.
    context.peerHost = u"host";
    context.service = 35;
    manager.failure = Common::Error(1, 0xCD000E);
    EXPECT_FALSE(check.Check(*object, context));
    // Cleared first, so that the refusal of the three junk bytes is not the manager's error again.
    manager.failure = Common::Error();
    BareCertificate junk({1, 2, 3});
    EXPECT_FALSE(check.Check(junk, context));
    TrustedCertificatesChecker orphan(nullptr);
    EXPECT_FALSE(orphan.Check(*object, context));
}

// A manager that also tells the SHA-256 digests of its pins, as the real one does.
class PinsWithDigests : public PinsOnly, public PinnedDigests {
public:
    // A missing digest returns false and leaves the argument alone. The digests are kept apart
    // from the pins under the same "address:service" key, so a test has to fill both for one peer.
    bool PinnedSha256(const std::u16string& address, uint32_t service, std::vector<uint8_t>& digest) override
    {
        auto found = digests.find(address + u":" + Common::Utf8ToWide(std::to_string(service)));
        if (found == digests.end())
            return false;
        digest = found->second;
        return true;
    }
    std::map<std::u16string, std::vector<uint8_t>> digests;
};

bool MakePeerAndOther(const NetworkTest::OpenSslFiles& f)
{
    return f.SelfSigned("peer", "/CN=peer") && f.SelfSigned("other", "/CN=other");
}

// The fingerprint openssl prints for a certificate file.
std::string OpenSslFingerprint(const NetworkTest::OpenSslFiles& f, const std::string& pem)
{
    // openssl prints a label, "=" and the fingerprint: 32 bytes as two hex digits with 31 colons
    // between them, 64 + 31 = 95 characters, so the cut also drops the line's end. Without "=" the
    // whole output comes back, for the caller's size check to catch.
    const std::string out = f.Output("openssl x509 -noout -fingerprint -sha256 -in " + pem);
    const size_t at = out.find('=');
    return at == std::string::npos ? out : out.substr(at + 1, 95);
}

// A peer that presents another certificate than the one pinned is refused with a line that
// names it and both certificates, so that an operator sees that the certificate changed; a
// peer never pinned is refused without it.
TEST(PinCheck, AChangedCertificateIsLoggedWithBothFingerprints)
{
    static NetworkTest::OpenSslMaterial material("pin-changed-", &MakePeerAndOther);
    ASSERT_TRUE(material.ok);
    const std::vector<uint8_t> presented = material.files.Bytes("peer.der");
    const std::vector<uint8_t> other = material.files.Bytes("other.der");
    std::vector<uint8_t> otherThumbprint;
    Network::CreateStoreCertificate(other)->GetHash(otherThumbprint);
    const std::string presentedPrint = OpenSslFingerprint(material.files, "peer.pem");
    const std::string otherPrint = OpenSslFingerprint(material.files, "other.pem");
    // Stops here if openssl gave no fingerprint: with an empty one, the search for the presented
    // print would match on its label alone.
    ASSERT_EQ(presentedPrint.size(), 95u);

    PinsWithDigests withDigests;
    // Both managers pin the other certificate for this address, so the presented one does not
    // match; only the first can also tell the pin's SHA-256.
    withDigests.pins[u"10.0.0.7:35"] = otherThumbprint;
    withDigests.digests[u"10.0.0.7:35"] = Sha256Digest(other);
    PinsOnly thumbprintsOnly;
    thumbprintsOnly.pins[u"10.0.0.7:35"] = otherThumbprint;
    struct Row {
        const char* what;
        SecurityManager* manager;
        std::u16string host;
        std::string pinned;  // empty: no line
    } rows[] = {
        {"a changed certificate", &withDigests, u"10.0.0.7", "pinned SHA-256 fingerprint " + otherPrint},
        {"a pin kept without its digest", &thumbprintsOnly, u"10.0.0.7",
         "pinned SHA-1 thumbprint " + FingerprintText(otherThumbprint)},
        {"a peer never pinned", &withDigests, u"10.0.0.8", ""},
    };
    auto object = Network::CreateStoreCertificate(presented);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        TrustedCertificatesChecker check(r.manager);
        Network::CertificateCheckContext context;
        context.peerHost = r.host;
        context.service = 35;
        context.depth = 0;
        context.result = Network::kCertificateNotVerified;
        EXPECT_FALSE(check.Check(*object, context));
        std::vector<std::string> lines;
        // Other messages may be traced at this level, so the line is picked by its phrase and then
        // held to the warning level.
        for (const auto& m : sink->Messages())
            if (Common::WideToUtf8(m.text).find("does not match") != std::string::npos) {
                EXPECT_EQ(m.level, Common::Trace::kWarning);
                lines.push_back(Common::WideToUtf8(m.text));
            }
        // A peer without a pin has no second certificate to name, so silence is expected; the
        // refusal itself was checked above.
        if (r.pinned.empty()) {
            EXPECT_TRUE(lines.empty()) << lines.front();
            continue;
        }
        // An ASSERT, because the lines below index the first entry and would read past the end of
        // an empty list.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(Common::WideToUtf8(r.host)), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("service 35"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(r.pinned), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("presented SHA-256 fingerprint " + presentedPrint), std::string::npos) << lines[0];
    }
}

// What an access point learns from the handler the security layer gives it.
class RecordingStatus : public Binding::AccessPoint::StatusHandler {
public:
    // The point is recorded as an address and not dereferenced, which lets the test pass a pointer
    // to no real access point.
    void OnConnectComplete(Binding::AccessPoint* point) override { seen.push_back({"connected", point}); }
    void OnDisconnected(Binding::AccessPoint* point) override { seen.push_back({"disconnected", point}); }
    void OnError(Binding::AccessPoint* point, const Common::Error& error) override
    {
        seen.push_back({"error", point});
        lastError = error.Code();
    }
    std::vector<std::pair<std::string, Binding::AccessPoint*>> seen;
    uint32_t lastError = 0;
};

// Follows a handler made around the caller's one: reports must arrive unchanged and in order, the
// certificate check must answer from the given manager's pins, and a null handler must be
// tolerated without losing the check.
TEST(AccessPointHandler, PassesTheReportsOnAndHandsOutThePinCheck)
{
    static NetworkTest::OpenSslMaterial material("pin-handler-", &MakePeer);
    ASSERT_TRUE(material.ok);
    const std::vector<uint8_t> der = material.files.Bytes("peer.der");
    std::vector<uint8_t> thumbprint;
    Network::CreateStoreCertificate(der)->GetHash(thumbprint);
    PinsOnly manager;
    manager.pins[u"host:35"] = thumbprint;

    RecordingStatus own;
    Binding::AccessPoint* point = reinterpret_cast<Binding::AccessPoint*>(&own);  // only passed on, never used
    {
        // The inner scope destroys the wrapper before own is inspected, which shows that it does
        // not own the handler passed in: own is on the stack, and deleting it would break the
        // test.
        std::unique_ptr<Binding::AccessPoint::StatusHandler> handler = CreateAccessPointHandler(&manager, &own);
        handler->OnConnectComplete(point);
        handler->OnError(point, Common::Error(1, 0xAD0003));
        handler->OnDisconnected(point);
        EXPECT_EQ(handler->GetCredentialsProvider(), nullptr);
        Network::CheckCertificateCallback* check = handler->GetCertificateCheck();
        ASSERT_NE(check, nullptr);
        EXPECT_TRUE(check->IsMandatory());
        auto object = Network::CreateStoreCertificate(der);
        Network::CertificateCheckContext context;
        context.peerHost = u"host";
        context.service = 35;
        EXPECT_TRUE(check->Check(*object, context)) << "the pinned certificate";
        // The certificate stays the same; the change of host alone turns the answer, as the pins
        // hold host:35 and nothing for localhost.
        context.peerHost = u"localhost";
        EXPECT_FALSE(check->Check(*object, context)) << "no pin, not even for localhost";
    }
    // The caller's handler got each report once, in order, and outlives the wrapper.
    ASSERT_EQ(own.seen.size(), 3u);
    EXPECT_EQ(own.seen[0].first, "connected");
    EXPECT_EQ(own.seen[1].first, "error");
    EXPECT_EQ(own.seen[2].first, "disconnected");
    EXPECT_EQ(own.seen[1].second, point);
    EXPECT_EQ(own.lastError, 0xAD0003u);

    // Without a handler of its own the reports go nowhere, and the check is still there.
    std::unique_ptr<Binding::AccessPoint::StatusHandler> bare = CreateAccessPointHandler(&manager, nullptr);
    // These calls have no expectations: passing means that they return with nothing to forward to.
    bare->OnConnectComplete(point);
    bare->OnError(point, Common::Error(1, 1));
    bare->OnDisconnected(point);
    ASSERT_NE(bare->GetCertificateCheck(), nullptr);
    EXPECT_TRUE(bare->GetCertificateCheck()->IsMandatory());
}

}  // namespace
