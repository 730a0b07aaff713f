// An instance provider library for tests, built in several kinds (one definition each):
//   TEST_PROVIDER_REPORTS    reports the instances listed in the file that the environment
//                            variable AGENT_TEST_PROVIDER_INSTANCES names, one per line as
//                            "GUID TYPE PATH"; a line "fail" makes GetInstances fail with
//                            code 0x4242, a missing file reports nothing. Its identifier is
//                            TEST_PROVIDER_ID.
//   TEST_PROVIDER_NO_FREE    exports CreateInstanceProvider alone
//   TEST_PROVIDER_THROWS     its CreateInstanceProvider throws a Common::Error with a text of
//                            its own
// Each step is recorded in the test event log as "<kind> create", "<kind> free".
#include "core/service/testing/event_log.h"
#include "machine/instance_provider.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

#if defined(TEST_PROVIDER_REPORTS)
const char kKind[] = "reports";
#elif defined(TEST_PROVIDER_NO_FREE)
const char kKind[] = "no-free";
#else
const char kKind[] = "throws";
#endif

class TestProvider final : public InstanceManagement::InstanceProvider {
public:
    Common::Error GetInstances(InstanceManagement::InstanceList& instances) override
    {
        const char* path = std::getenv("AGENT_TEST_PROVIDER_INSTANCES");
        if (!path)
            return Common::Error();
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line == "fail")
                return Common::MakeTextError(0x4242, u"the test provider fails");
            std::istringstream fields(line);
            std::string id, type, fullPath;
            if (!(fields >> id >> type >> fullPath))
                continue;
            InstanceManagement::Instance instance;
            Common::Guid::Parse(instance.ID, id);
            instance.Type = static_cast<uint32_t>(std::stoul(type));
            instance.FullPath = std::u16string(fullPath.begin(), fullPath.end());
            instances.push_back(instance);
        }
        return Common::Error();
    }
    Common::GUID GetProviderID() override
    {
        Common::GUID id;
        Common::Guid::Parse(id, TEST_PROVIDER_ID);
        return id;
    }
};

}  // namespace

extern "C" InstanceManagement::InstanceProvider* CreateInstanceProvider(ComponentManagement::ComponentManager&)
{
    CoreTesting::RecordEvent(std::string(kKind) + " create");
#if defined(TEST_PROVIDER_THROWS)
    std::u16string text = u"the provider cannot start: ";
    text += u"its own text";
    throw Common::MakeTextError(0x4343, text);
#else
    return new TestProvider;
#endif
}

#if !defined(TEST_PROVIDER_NO_FREE)
extern "C" void FreeInstanceProvider(InstanceManagement::InstanceProvider* provider)
{
    CoreTesting::RecordEvent(std::string(kKind) + " free");
    delete static_cast<TestProvider*>(provider);
}
#endif
