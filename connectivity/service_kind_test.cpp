// Service kinds: this module's own from its resource file, a local service's from its pipe
// name, and the tables between them.
#include "connectivity/service_kind.h"

#include "common/resource.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Connectivity;

void LoadResource(const std::string& values)
{
    const std::string doc = "<resource>" + values + "</resource>";
    ASSERT_TRUE(Common::Resource::Load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()).IsSuccess());
}

uint32_t CatalogueNumberOf(const Common::Error& e)
{
    uint32_t n = 0;
    return e.CatalogueNumber(n) ? n : 0;
}

TEST(ServiceKinds, ThisModulesKindIsReadUntilItIsKnown)
{
    struct Case {
        const char* resource;
        bool known;
    } cases[] = {
        {"", false},
        {"<value key=\"components_behavior\">qrv</value>", false},  // letter case counts
        {"<value key=\"components_behavior\"> QRV</value>", false},
        {"<value key=\"components_behavior\">QRV</value>", true},
    };
    for (const Case& c : cases) {
        LoadResource(c.resource);
        uint32_t kind = 7;
        Common::Error e = GetServiceKind(kind);
        if (!c.known) {
            EXPECT_EQ(e.Code(), 0xAF0002u) << c.resource;
            EXPECT_EQ(e.NarrowText(), "Can't detect service module type") << c.resource;
            EXPECT_EQ(kind, 7u) << "nothing written";
            continue;
        }
        ASSERT_TRUE(e.IsSuccess());
        EXPECT_EQ(kind, 35u);
    }
    // Once known, the kind is kept for the life of the process.
    LoadResource("<value key=\"components_behavior\">KTP</value>");
    uint32_t kind = 0;
    ASSERT_TRUE(GetServiceKind(kind).IsSuccess());
    EXPECT_EQ(kind, 35u);
}

TEST(ServiceKinds, ModuleTypesAndVersions)
{
    struct Case {
        uint32_t kind;
        bool valid;
        uint32_t moduleType;
    } cases[] = {{33, true, 0}, {34, true, 2}, {35, true, 1}, {32, false, 0}, {36, false, 0}, {0xFFFFFFFF, false, 0}};
    for (const Case& c : cases) {
        uint32_t type = 99;
        uint16_t protocol = 99, pipe = 99;
        Common::Error e = ServiceKindToModuleType(c.kind, type);
        Common::Error p = GetProtocolVersion(c.kind, protocol);
        Common::Error q = GetPipeVersion(c.kind, pipe);
        EXPECT_TRUE(CheckServiceKind(c.kind).IsSuccess());
        if (c.valid) {
            EXPECT_TRUE(e.IsSuccess() && p.IsSuccess() && q.IsSuccess()) << c.kind;
            EXPECT_EQ(type, c.moduleType) << c.kind;
            EXPECT_EQ(protocol, 2u);
            EXPECT_EQ(pipe, 2u);
        } else {
            for (const Common::Error* x : {&e, &p, &q}) {
                EXPECT_EQ(x->Code(), 0xAF0002u) << c.kind;
                EXPECT_EQ(CatalogueNumberOf(*x), 559u) << c.kind;
            }
            EXPECT_EQ(type, 99u);
        }
    }
}

TEST(ServiceKinds, FromPipeNames)
{
    struct Case {
        const char* name;
        uint32_t kind;  // 0: none
    } cases[] = {
        {"local_add_qrv_pipe", 35},
        {"\\\\.\\pipe\\local_add_qrv_pipe", 35},
        {"local_add_ss_pipe", 34},
        {"add_zul_pipe", 33},
        {"ss_and_qrv", 35},  // "qrv" is looked for first
        {"zul_ss", 33},
        {"LOCAL_ADD_QRV_PIPE", 0},
        {"", 0},
        {"local_pipe", 0},
    };
    for (const Case& c : cases) {
        uint32_t kind = 0;
        uint16_t version = 0;
        Common::Error e = ServiceKindFromName(c.name, kind);
        Common::Error v = GetPipeVersionForName(c.name, version);
        if (c.kind) {
            EXPECT_TRUE(e.IsSuccess()) << c.name;
            EXPECT_EQ(kind, c.kind) << c.name;
            EXPECT_TRUE(v.IsSuccess()) << c.name;
            EXPECT_EQ(version, 2u) << c.name;
        } else {
            EXPECT_EQ(e.Code(), 0xAF0002u) << c.name;
            EXPECT_EQ(CatalogueNumberOf(e), 559u) << c.name;
            EXPECT_EQ(v.Code(), 0xAF0002u) << c.name;
            EXPECT_EQ(CatalogueNumberOf(v), 559u) << c.name;
        }
    }
}

}  // namespace
