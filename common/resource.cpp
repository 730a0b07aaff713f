#include "common/resource.h"

#include "common/message_catalogue.h"
#include "common/resource_file.h"
#include "common/stream.h"
#include "common/text.h"
#include "common/trace.h"
#include "common/xml/xml_parser.h"
#include "platform/state_dir.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Common {
namespace Resource {

namespace {

using Values = std::map<std::string, std::u16string>;

std::mutex& Lock()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

// Loaded value sets stay alive for the life of the process: callers keep pointers.
std::vector<std::unique_ptr<Values>>& Kept()
{
    static auto* v = new std::vector<std::unique_ptr<Values>>;
    return *v;
}

std::atomic<const Values*> g_values{nullptr};

Error Invalid(uint64_t site, const std::string& why)
{
    return FileError::Make(site, FileError::kCorrupt, ("resource file: " + why).c_str());
}

Error Read(const uint8_t* data, size_t size, Values& out)
{
    std::unique_ptr<xml_parser::tag> root;
    xml_parser::parse_error pe;
    if (!xml_parser::parse(root, data, size, &pe))
        return Invalid(0x0001000200000001ull, pe.message);
    if (root->name() != "resource")
        return Invalid(0x0001000200000002ull, "the root element is not \"resource\"");
    for (const auto& child : root->children()) {
        if (child->name() != "value" || !child->has_attribute("key") || child->child_count() != 0)
            return Invalid(0x0001000200000003ull, "an element other than <value key=\"...\">text</value>");
        std::string key = WideToUtf8(child->get_wide_attribute("key"));
        if (key.empty())
            return Invalid(0x0001000200000004ull, "an empty key");
        if (!out.emplace(key, child->get_text()).second)
            return Invalid(0x0001000200000005ull, "the key \"" + key + "\" is given twice");
    }
    return Error();
}

void Install(std::unique_ptr<Values> values)
{
    g_values.store(values.get(), std::memory_order_release);
    Kept().push_back(std::move(values));
}

const Values& Current()
{
    if (const Values* v = g_values.load(std::memory_order_acquire))
        return *v;
    std::lock_guard<std::mutex> guard(Lock());
    if (const Values* v = g_values.load(std::memory_order_acquire))
        return *v;
    std::unique_ptr<Values> values(new Values);
    Error e;
    boost::shared_ptr<ro_file> file = ResourceFile::Open(ResourceFile::kResourceName, &e);
    std::vector<uint8_t> bytes;
    if (file && Stream::ReadToEnd(*file, bytes, ResourceFile::kMaxEntrySize))
        e = Read(bytes.data(), bytes.size(), *values);
    else if (file)
        e = file->GetErrorState();
    // Without a resource file every key is absent; callers handle that case.
    if (e.IsFailure()) {
        values->clear();
        Trace::LogError(Trace::kWarning, e);
    }
    const Values& ref = *values;
    Install(std::move(values));
    return ref;
}

}  // namespace

const char16_t* GetValue(const char* key)
{
    if (!key)
        return nullptr;
    const Values& v = Current();
    auto it = v.find(key);
    return it == v.end() ? nullptr : it->second.c_str();
}

std::u16string GetString(const char* key)
{
    const char16_t* v = GetValue(key);
    return v ? std::u16string(v) : std::u16string();
}

std::u16string ComponentsBehavior() { return GetString("components_behavior"); }

std::u16string DataDirectory()
{
    // The maker's and the product's words are catalogue texts 69 and 1940, the same words
    // that name the registry keys.
    std::u16string dir = Utf8ToWide(Platform::StateDirectory());
    dir += u"/" + MessageCatalogue::StringOr(69, u"Vornite");
    dir += u"/" + MessageCatalogue::StringOr(1940, u"PlateMarshal");
    std::u16string kind = ComponentsBehavior();
    Text::ToUpper(kind);
    if (!kind.empty())
        dir += u"/" + kind;
    return dir;
}

std::u16string DataPath(const std::u16string& name) { return DataDirectory() + u"/" + name; }

std::u16string TempDirectory() { return DataPath(u"Temp"); }

Error Load(const uint8_t* data, size_t size)
{
    std::unique_ptr<Values> values(new Values);
    Error e = Read(data, size, *values);
    if (e.IsFailure())
        return e;
    std::lock_guard<std::mutex> guard(Lock());
    Install(std::move(values));
    return Error();
}

void Reset()
{
    std::lock_guard<std::mutex> guard(Lock());
    g_values.store(nullptr, std::memory_order_release);
}

}  // namespace Resource
}  // namespace Common
