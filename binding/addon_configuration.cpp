#include "binding/addon_configuration.h"

#include "common/disk_file.h"
#include "common/message_catalogue.h"
#include "common/text.h"
#include "common/xml/xml_parser.h"
#include "fs/local_path.h"
#include "platform/system_error.h"
#include "platform/trusted_file.h"

#include <memory>

namespace Core {

namespace {

enum : uint64_t {
    kSiteCannotOpen = 0x00AD014600000001ull,
    kSiteNotXml = 0x00AD014600000002ull,
    kSiteUntrusted = 0x00AD014600000003ull,
    kSiteUntrustedWhy = 0x00AD014600000004ull,
};

Common::Error ConfigurationError(uint64_t site, uint32_t code, const std::u16string& path)
{
    std::u16string text =
        Common::MessageCatalogue::StringOr(AddonErrorCode::kTextInvalidConfiguration, u"Invalid configuration file.");
    Common::Error e = Common::MakeTextError(site, code, text + u": " + path);
    e.SetParameter("path", path);
    return e;
}

std::u16string FolderOf(const std::u16string& path)
{
    size_t slash = path.rfind(u'/');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

void Collect(const xml_parser::tag& element, const std::u16string& folder, std::vector<std::u16string>& modules)
{
    if (element.name() == "addons") {
        for (const auto& child : element.children())
            Collect(*child, folder, modules);
    } else if (element.name() == "module" && element.has_attribute("path")) {
        std::u16string path = element.get_wide_attribute("path");
        std::string linuxPath;
        if (FileSystem::IsAnchoredPath(path)) {
            // "C:\Agent\addon.so" as well as "/opt/agent/addon.so"; a path that maps to no
            // folder stays as written, and its loading fails naming it.
            if (FileSystem::ResolveLocalPath(path, "/", linuxPath).IsSuccess())
                path = Common::Utf8ToWide(linuxPath);
        } else if (!path.empty()) {
            // Never from the current folder: that is wherever the service was started.
            path = folder + path;
        }
        modules.push_back(path);
    }
}

}  // namespace

AddonConfiguration::AddonConfiguration(const std::vector<std::u16string>& files)
{
    for (const std::u16string& file : files) {
        Common::Error result;
        LoadFile(result, file);
        if (result.IsFailure())
            throw result;
    }
}

void AddonConfiguration::LoadFile(Common::Error& result, const std::u16string& path)
{
    std::string why;
    int fd = Platform::OpenTrustedFile(Common::WideToUtf8(path), &why);
    if (fd < 0) {
        uint32_t system = Platform::GetLastError();
        if (system == Platform::kErrorAccessDenied) {
            result = ConfigurationError(kSiteUntrusted, AddonErrorCode::kUntrusted, path);
            Common::Error cause(kSiteUntrustedWhy, AddonErrorCode::kUntrusted, why.c_str());
            result.SetCause(cause.AttachWin32Error(system));
        } else {
            result = ConfigurationError(kSiteCannotOpen, AddonErrorCode::kInvalidConfiguration, path);
            result.AttachWin32Error(system);
        }
        return;
    }
    boost::shared_ptr<Common::DiskFile> file = Common::DiskFile::Adopt(fd, Platform::kFileRead, path);
    xml_parser::parse_error parseError;
    std::unique_ptr<xml_parser::tag> root;
    if (!file || !xml_parser::parse(root, *file, &parseError) || !root) {
        result = ConfigurationError(kSiteNotXml, AddonErrorCode::kInvalidConfiguration, path);
        if (!parseError.message.empty())
            result.SetParameter("detail", Common::Utf8ToWide(parseError.message));
        return;
    }
    std::vector<std::u16string> modules;
    std::u16string folder = FolderOf(path);
    for (const auto& child : root->children())
        Collect(*child, folder, modules);

    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::u16string>& list = m_files[path];
    list.insert(list.end(), modules.begin(), modules.end());
    result = Common::Error::NoError();
}

void AddonConfiguration::GetModules(std::vector<std::u16string>& modules) const
{
    modules.clear();
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& file : m_files)
        modules.insert(modules.end(), file.second.begin(), file.second.end());
}

}  // namespace Core
