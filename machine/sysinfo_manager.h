#pragma once
// Component 225 "SysinfoManager": a system-information report of the machine, written by an
// outside collector program and returned as bytes. Method 1 CollectSysinfo ("fileType" and
// "blob", both read from the request and written into the reply; "blob" travels as Base64).
//
// The collector is the text value "SystemInfoPath" (resource key "systeminfo_exe_path")
// under the key "registry_settings" names, a path in Windows or Linux form (fs/local_path.h;
// a relative one in the current directory) or a bare name, found as the system finds
// programs; it runs with the service's own rights, in its own folder (the current
// directory for a bare name), with one argument: the output path,
// the module's temporary folder joined with "sysinfo_", a fresh GUID (upper case, no
// braces) and ".zip". A program ending in ".bat" runs through /bin/sh, any other directly
// (a script by its "#!" line). One collection runs at a time.
//
// Every failure is 0xE10002 (catalogue text 2413), with the cause where there is one, and
// "Result" the collector's exit code when it did not end with 0 (259 when it did not end
// within the bound). This build always collects a ZIP archive: the reply says TYPE_ZIP
// whatever was asked. The output file is removed on every path; a collector that outlives
// the bound has its file removed by a later collection, or when the component ends.
#include "binding/component.h"
#include "binding/routine.h"
#include "serialization/generic_forms.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace SysinfoManagement {

enum SysinfoFileType : uint32_t {
    TYPE_TEXT = 0,
    TYPE_TAR_BZ = 1,
    TYPE_ZIP = 2,
};

// The field "SysinfoFileType" with the type's name inside the open field; a value without a
// name travels as its decimal text, with a warning (0x9c0008) either way.
Serialization::Serializer& SaveSysinfoFileType(Serialization::Serializer& s, const SysinfoFileType& type);
Serialization::Deserializer& LoadSysinfoFileType(Serialization::Deserializer& d, SysinfoFileType& type);
// "txt", "tar.bz2", "zip"; empty for any other value.
std::u16string SysinfoExtension(SysinfoFileType type);

constexpr uint32_t kSysinfoManagerId = 225;
extern const char kSysinfoManagerName[];  // "SysinfoManager"

class SysinfoManager {
public:
    virtual ~SysinfoManager() = default;
    virtual Common::Error CollectSysinfo(SysinfoFileType& fileType, std::vector<uint8_t>& blob) const = 0;
};

class SysinfoManagerComponentStub : public Core::ComponentStub {
public:
    // Not owned; it must outlive the stub's routines.
    explicit SysinfoManagerComponentStub(const SysinfoManager* component) : m_component(component) {}
    const Core::ComponentInfo& GetComponentInfo() override;
    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t interfaceVersion,
                       const boost::weak_ptr<Core::CompletionHandler>& handler) override;
    // A collection waits for the collector program.
    bool MayBlock(uint32_t) override { return true; }

private:
    const SysinfoManager* m_component;
};

// The bounds of a collection, beside "SystemInfoPath": "SystemInfoTimeout" (milliseconds)
// and "SystemInfoMaxSize" (bytes), each a DWORD or decimal text.
struct SysinfoLimits {
    uint32_t timeoutMs = 600000;
    // A Base64 reply of the archive must fit the 64 MiB packet cap.
    uint64_t maxSize = 32ull << 20;
};
SysinfoLimits ReadSysinfoLimits();

class SysinfoManagerImpl : public SysinfoManager, public ComponentManagement::Component {
public:
    SysinfoManagerImpl();
    ~SysinfoManagerImpl() override;

    Common::Error CollectSysinfo(SysinfoFileType& fileType, std::vector<uint8_t>& blob) const override;

    uint32_t GetNumber() const override { return kSysinfoManagerId; }
    std::string GetName() const override { return kSysinfoManagerName; }
    uint64_t GetInterfaceVersion() const override { return 1; }
    uint64_t GetSecondVersion() const override { return 1; }
    void Deinitialize() override;

    // The output path of a collection: temporary folder, "sysinfo_", GUID, ".", extension.
    static std::string MakeSysinfoFilePath(SysinfoFileType type);

private:
    void Collect(const std::string& output, const SysinfoLimits& limits, std::vector<uint8_t>& blob) const;
    void RemoveAbandoned() const;

    mutable std::mutex m_lock;
    // Output files of collectors that did not end within the bound.
    mutable std::set<std::string> m_abandoned;
};

}  // namespace SysinfoManagement

namespace Serialization {
template <>
struct Form<SysinfoManagement::SysinfoFileType>
    : FunctionForm<SysinfoManagement::SysinfoFileType, 0, SysinfoManagement::SaveSysinfoFileType,
                   SysinfoManagement::LoadSysinfoFileType> {};
}  // namespace Serialization
