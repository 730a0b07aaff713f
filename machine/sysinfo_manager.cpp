#include "machine/sysinfo_manager.h"

#include "common/event.h"
#include "common/file_object.h"
#include "common/guid.h"
#include "common/registry.h"
#include "common/resource.h"
#include "common/text.h"
#include "common/timeout_monitor.h"
#include "core/dispatch/user_info.h"
#include "fs/local_path.h"
#include "machine/machine_error.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/system_error.h"
#include "processor/script.h"

#include <cctype>

namespace SysinfoManagement {

const char kSysinfoManagerName[] = "SysinfoManager";

namespace {

const uint64_t kSiteUnknownMethod = 0x00E1011300000001ull;
const uint64_t kSiteTempFolder = 0x00E1011300000002ull;
const uint64_t kSiteNoResource = 0x00E1011300000003ull;
const uint64_t kSiteCollectorPath = 0x00E1011300000004ull;
const uint64_t kSiteCollectorFolder = 0x00E1011300000005ull;
const uint64_t kSiteCollectorExit = 0x00E1011300000006ull;
const uint64_t kSiteOpenOutput = 0x00E1011300000007ull;
const uint64_t kSiteReadOutput = 0x00E1011300000008ull;
const uint64_t kSiteTooLarge = 0x00E1011300000009ull;
const uint64_t kSiteNoGuid = 0x00E101130000000Aull;

// The exit code of a program that has not ended.
const uint32_t kStillActive = 259;

const Serialization::EnumName kTypeNames[] = {
    {TYPE_TEXT, "TYPE_TEXT"},
    {TYPE_TAR_BZ, "TYPE_TAR_BZ"},
    {TYPE_ZIP, "TYPE_ZIP"},
};

Common::Error Failure(uint64_t site)
{
    return Common::Error::FromCatalogue(site, ErrorCode::kCollectFailed, ErrorCode::kTextCollectFailed);
}

Common::Error Failure(uint64_t site, const Common::Error& cause)
{
    Common::Error e = Failure(site);
    e.SetCause(cause);
    return e;
}

Common::Error ExitFailure(uint32_t exitCode)
{
    Common::Error e = Failure(kSiteCollectorExit);
    e.SetParameter("Result", static_cast<int64_t>(exitCode));
    return e;
}

std::string SettingsKey(const char* key)
{
    const char16_t* value = Common::Resource::GetValue(key);
    if (!value)
        throw Failure(kSiteNoResource);
    return Common::WideToUtf8(value);
}

// A DWORD or decimal text value of the collector's key; `fallback` when missing or unreadable.
uint64_t ReadNumber(const std::u16string& key, const char16_t* name, uint64_t fallback)
{
    Common::RegVariant value;
    if (Common::ReadRegValue(Common::HKEY_LOCAL_MACHINE, key, 0, name, value).IsFailure())
        return fallback;
    if (const uint32_t* dword = boost::get<uint32_t>(&value))
        return *dword;
    if (const std::u16string* text = boost::get<std::u16string>(&value)) {
        const std::string digits = Common::WideToUtf8(*text);
        if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
            return fallback;
        return std::stoull(digits);
    }
    return fallback;
}

bool EndsWithBat(const std::string& program)
{
    if (program.size() < 4)
        return false;
    std::string tail = program.substr(program.size() - 4);
    for (char& c : tail)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".bat";
}

struct Collector {
    std::string program;
    std::string workingDirectory;
};

Collector FindCollector()
{
    const std::u16string key = Common::Utf8ToWide(SettingsKey("registry_settings"));
    const std::u16string name = Common::Utf8ToWide(SettingsKey("systeminfo_exe_path"));
    std::u16string program;
    Common::Error e = Common::ReadRegString(Common::HKEY_LOCAL_MACHINE, key, 0, name, program);
    if (e.IsFailure())
        throw Failure(kSiteCollectorPath, e);
    if (program.empty())
        throw Failure(kSiteCollectorPath, Common::FileError::FromSystem(kSiteCollectorPath, "open",
                                                                         Platform::kErrorFileNotFound, program));
    Collector c;
    // The current folder: where a bare name runs and where a relative path lies.
    std::string current;
    const bool anchored = FileSystem::IsAnchoredPath(program);
    if (!anchored && !Platform::CurrentDirectory(current))
        throw Failure(kSiteCollectorFolder,
                      Common::FileError::FromSystem(kSiteCollectorFolder, "getcwd", Platform::GetLastError()));
    // A bare name is found as the system finds programs.
    if (!anchored && program.find_first_of(u"\\/") == std::u16string::npos) {
        c.program = Common::WideToUtf8(program);
        c.workingDirectory = current;
        return c;
    }
    // A path in either form, "C:\Tools\collect" as well as "/opt/tools/collect".
    e = FileSystem::ResolveLocalPath(program, current, c.program);
    if (e.IsFailure())
        throw Failure(kSiteCollectorPath, e);
    const size_t cut = c.program.find_last_of('/');
    c.workingDirectory = cut == 0 ? std::string("/") : c.program.substr(0, cut);
    if (!Platform::IsDirectory(c.workingDirectory))
        throw Failure(kSiteCollectorFolder,
                      Common::FileError::FromSystem(kSiteCollectorFolder, "open", Platform::kErrorPathNotFound,
                                                    Common::Utf8ToWide(c.workingDirectory)));
    return c;
}

uint32_t SetEvent(void* event)
{
    static_cast<Common::Event*>(event)->Set();
    return 0;
}

// Runs the collector as the service itself; its exit code, 259 when the bound passed first,
// or the system's error code when it could not start.
uint32_t RunCollector(const Collector& c, const std::string& output, uint32_t timeoutMs)
{
    std::unique_ptr<Core::ImpersonationContext> asService = Core::ServiceImpersonationContextImpl::Create();
    Common::Event expired(true, false);
    Common::TimeoutMonitor bound;
    bound.Start(&SetEvent, &expired, timeoutMs);
    std::vector<Processor::String> arguments;
    Processor::String command;
    if (EndsWithBat(c.program)) {
        // No shell parses a command line here: the batch file is the shell's script.
        command = Processor::String(u"/bin/sh");
        arguments.push_back(Processor::String(Common::Utf8ToWide(c.program)));
    } else {
        command = Processor::String(Common::Utf8ToWide(c.program));
    }
    arguments.push_back(Processor::String(Common::Utf8ToWide(output)));
    uint32_t exitCode = 0;
    const uint32_t started =
        Processor::Script::RunProcess(command, Processor::String(Common::Utf8ToWide(c.workingDirectory)),
                                      arguments.data(), static_cast<uint32_t>(arguments.size()), &expired, exitCode);
    bound.Cancel();
    return started != 0 ? started : exitCode;
}

}  // namespace

Serialization::Serializer& SaveSysinfoFileType(Serialization::Serializer& s, const SysinfoFileType& type)
{
    Serialization::SaveEnum(s, "SysinfoFileType", type, kTypeNames);
    return s;
}

Serialization::Deserializer& LoadSysinfoFileType(Serialization::Deserializer& d, SysinfoFileType& type)
{
    Serialization::LoadEnum(d, "SysinfoFileType", type, kTypeNames);
    return d;
}

std::u16string SysinfoExtension(SysinfoFileType type)
{
    switch (type) {
    case TYPE_TEXT:
        return u"txt";
    case TYPE_TAR_BZ:
        return u"tar.bz2";
    case TYPE_ZIP:
        return u"zip";
    }
    return std::u16string();
}

const Core::ComponentInfo& SysinfoManagerComponentStub::GetComponentInfo()
{
    return Core::ComponentInfoImpl<kSysinfoManagerId>::Instance();
}

void SysinfoManagerComponentStub::CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId,
                                                const uint8_t* body, uint64_t length, uint64_t interfaceVersion,
                                                const boost::weak_ptr<Core::CompletionHandler>& handler)
{
    if (methodId != 1)
        Binding::Detail::ThrowUnknownComponentMethod(kSiteUnknownMethod, methodId);
    Binding::Detail::RoutineDescriptor d{kSysinfoManagerName, "CollectSysinfo", interfaceVersion};
    Binding::Detail::CreateRoutine(routine, m_component, &SysinfoManager::CollectSysinfo, d, body, length, handler,
                                   {"fileType", 0}, {"blob", 0});
}

SysinfoLimits ReadSysinfoLimits()
{
    SysinfoLimits limits;
    const char16_t* key = Common::Resource::GetValue("registry_settings");
    if (!key)
        return limits;
    limits.timeoutMs = static_cast<uint32_t>(ReadNumber(key, u"SystemInfoTimeout", limits.timeoutMs));
    limits.maxSize = ReadNumber(key, u"SystemInfoMaxSize", limits.maxSize);
    return limits;
}

SysinfoManagerImpl::SysinfoManagerImpl()
{
    Register<SysinfoManager>(this);
    Register<SysinfoManagerImpl>(this);
}

SysinfoManagerImpl::~SysinfoManagerImpl() { RemoveAbandoned(); }

void SysinfoManagerImpl::Deinitialize()
{
    std::lock_guard<std::mutex> hold(m_lock);
    RemoveAbandoned();
}

void SysinfoManagerImpl::RemoveAbandoned() const
{
    for (auto it = m_abandoned.begin(); it != m_abandoned.end();) {
        if (Platform::DeleteFile(*it))
            it = m_abandoned.erase(it);
        else
            ++it;
    }
}

std::string SysinfoManagerImpl::MakeSysinfoFilePath(SysinfoFileType type)
{
    std::string folder = Common::WideToUtf8(Common::Resource::TempDirectory());
    if (!Platform::CreateDirectories(folder))
        throw Failure(kSiteTempFolder, Common::FileError::FromSystem(kSiteTempFolder, "mkdir", Platform::GetLastError(),
                                                                     Common::Utf8ToWide(folder)));
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    Common::GUID id;
    if (!Common::Guid::CreateRandom(id))
        throw Failure(kSiteNoGuid);
    return folder + "sysinfo_" + Common::GuidToString(id) + "." + Common::WideToUtf8(SysinfoExtension(type));
}

Common::Error SysinfoManagerImpl::CollectSysinfo(SysinfoFileType& fileType, std::vector<uint8_t>& blob) const
{
    blob.clear();
    std::lock_guard<std::mutex> hold(m_lock);
    RemoveAbandoned();
    fileType = TYPE_ZIP;
    std::string output;
    try {
        output = MakeSysinfoFilePath(fileType);
        Collect(output, ReadSysinfoLimits(), blob);
    } catch (const Common::Error& e) {
        blob.clear();
        if (!output.empty())
            Platform::DeleteFile(output);
        return e;
    }
    return Common::Error::NoError();
}

void SysinfoManagerImpl::Collect(const std::string& output, const SysinfoLimits& limits,
                                 std::vector<uint8_t>& blob) const
{
    const Collector collector = FindCollector();
    const uint32_t exitCode = RunCollector(collector, output, limits.timeoutMs);
    if (exitCode == kStillActive)
        // The collector may still write its file: a later collection removes it.
        m_abandoned.insert(output);
    if (exitCode != 0)
        throw ExitFailure(exitCode);

    // Closed and removed on every way out.
    struct OutputFile {
        const std::string& path;
        int fd;
        ~OutputFile()
        {
            if (fd >= 0)
                Platform::CloseFile(fd);
            Platform::DeleteFile(path);
        }
    } file{output, Platform::OpenRegularFile(output, Platform::kFileReadWrite, Platform::kOpenExisting)};
    if (file.fd < 0)
        throw Failure(kSiteOpenOutput, Common::FileError::FromSystem(kSiteOpenOutput, "open", Platform::GetLastError(),
                                                                     Common::Utf8ToWide(output)));
    uint64_t size = 0;
    if (!Platform::GetFileSize(file.fd, size))
        throw Failure(kSiteReadOutput, Common::FileError::FromSystem(kSiteReadOutput, "fstat", Platform::GetLastError(),
                                                                     Common::Utf8ToWide(output)));
    if (size > limits.maxSize) {
        Common::Error e = Failure(kSiteTooLarge, Common::Error(kSiteTooLarge, Common::FileError::kIoFailure,
                                                               "The system information is too large to send"));
        e.SetParameter("Result", static_cast<int64_t>(0));
        throw e;
    }
    blob.resize(static_cast<size_t>(size));
    for (size_t at = 0; at < blob.size();) {
        size_t done = 0;
        if (!Platform::ReadFile(file.fd, blob.data() + at, blob.size() - at, done) || done == 0)
            throw Failure(kSiteReadOutput, Common::FileError::FromSystem(kSiteReadOutput, "read",
                                                                         Platform::GetLastError(),
                                                                         Common::Utf8ToWide(output)));
        at += done;
    }
}

}  // namespace SysinfoManagement
