#pragma once
// Core::AddonBrowser: the add-on modules that the configuration files name, loaded for one
// holder. Its construction loads them (core/service/addons_loader.h: a module that fails
// to load is logged and left out); destroying it releases the loader and with it the
// modules, so whatever the holder got from their add-ons must be released first.
#include "core/service/addons_loader.h"

#include <memory>
#include <string>

namespace Core {

class AddonBrowser {
public:
    // The configuration files beside this module, or those of `folder` when it is not empty.
    explicit AddonBrowser(const std::u16string& folder = std::u16string());
    ~AddonBrowser();
    AddonBrowser(const AddonBrowser&) = delete;
    AddonBrowser& operator=(const AddonBrowser&) = delete;

    // Null when no module is configured or the loading failed before any was loaded.
    AddonsLoader* GetLoader() const { return m_loader.get(); }

private:
    std::unique_ptr<AddonsLoader> m_loader;
};

}  // namespace Core
