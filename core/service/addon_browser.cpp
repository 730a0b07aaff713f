#include "core/service/addon_browser.h"

namespace Core {

AddonBrowser::AddonBrowser(const std::u16string& folder)
{
    if (folder.empty())
        AddonsLoader::LoadFromConfiguration(m_loader);
    else
        AddonsLoader::LoadFromConfiguration(m_loader, folder);
}

AddonBrowser::~AddonBrowser() = default;

}  // namespace Core
