#pragma once
// Test support: the parameters of a request as it is recorded, the goldens laid out by
// hand (CLIENTS_GOLDEN_DIR), and replies laid out by hand for the outside components'
// requests. Tests only.
#include "binding/request.h"
#include "binding/request_script.h"
#include "binding/testing/loopback.h"
#include "binding/testing/xml_query.h"
#include "clients/archive/testing/xml_tree.h"
#include "common/base64.h"
#include "common/testing/test_shell.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace ArchiveTesting {

// The parameters packet of a request as it is recorded: the text XML of the call.
inline std::vector<uint8_t> Parameters(Binding::Request& request)
{
    std::unique_ptr<Binding::RequestScript> script = Binding::RequestScript::FromRequest(request);
    const Connectivity::Packet* p = script->Parameters();
    return p ? std::vector<uint8_t>(p->Data(), p->Data() + p->Size()) : std::vector<uint8_t>();
}

inline std::string ReadGolden(const std::string& name)
{
    std::ifstream in(std::string(CLIENTS_GOLDEN_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The packet compared with the golden as XML trees, the passwords decoded; both are XML
// that xmllint reads.
inline void ExpectGolden(const std::vector<uint8_t>& parameters, const std::string& golden)
{
    EXPECT_TRUE(BindingTesting::WellFormed(parameters)) << golden;
    const std::string text = ReadGolden(golden);
    const std::string expected = CanonicalTree(text, false);
    ASSERT_FALSE(expected.empty()) << golden;
    EXPECT_EQ(CanonicalPacket(parameters), expected) << golden;
    EXPECT_EQ(TestShell::XmlLint(text).status, 0) << golden;
}

inline void ExpectGolden(Binding::Request& request, const std::string& golden)
{
    ExpectGolden(Parameters(request), golden);
}

// The interface versions from 0 to 4 that the request accepts; every other one must be
// refused with 0xAD0017. The last one accepted stays selected.
inline std::vector<uint64_t> AcceptedVersions(Binding::Request& request)
{
    std::vector<uint64_t> accepted;
    for (uint64_t version = 0; version <= 4; ++version) {
        try {
            request.SetSelectedVersion(version);
            accepted.push_back(version);
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), 0x00AD0017u) << version;
        }
    }
    return accepted;
}

// The request's descriptor names the component and the method; no version is selected.
inline void ExpectDescriptor(Binding::Request& request, uint32_t component, const std::string& componentName,
                             uint32_t method, const std::string& methodName)
{
    auto* base = dynamic_cast<Binding::Detail::RequestBase*>(&request);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->Descriptor().ComponentId, component);
    EXPECT_EQ(base->Descriptor().ComponentName, componentName);
    EXPECT_EQ(base->Descriptor().MethodId, method);
    EXPECT_EQ(base->Descriptor().MethodName, methodName);
    EXPECT_EQ(request.GetSelectedVersion(), ~0ull) << "no version is selected by a builder";
}

// A reply body laid out by hand: "reply_<component>_<method>" holding the result (Base64 of
// its byte form), then `fields`.
inline std::vector<uint8_t> ReplyBody(const std::string& component, const std::string& method,
                                      const Common::Error& result, const std::string& fields)
{
    std::vector<uint8_t> error;
    result.Serialize(error);
    const std::string tag = "reply_" + component + "_" + method;
    const std::string body = "<XML_SERIALIZER><" + tag + "><result>" + Common::Base64Encode(error) + "</result>" +
                             fields + "</" + tag + "></XML_SERIALIZER>";
    return std::vector<uint8_t>(body.begin(), body.end());
}

// Reads the reply into the request's variables (at version 3 unless one is selected); the
// call's result.
inline Common::Error Answer(Binding::Request& request, const std::string& component, const std::string& method,
                            const Common::Error& result, const std::string& fields)
{
    if (request.GetSelectedVersion() == ~0ull)
        request.SetSelectedVersion(3);
    Common::Error read(9, 9);
    request.ReadReply(read, *BindingTesting::MakeReply(result, ReplyBody(component, method, result, fields)));
    return read;
}

}  // namespace ArchiveTesting
