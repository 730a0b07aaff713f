#pragma once
// Component plugins: libraries apart from the module that add components to it. A plugin
// may export, with C linkage,
//   uint32_t ComponentGetPluginVersion();
//   intptr_t ComponentInitializePlugin(void* argument);
// The component-model provider calls the second with its Core::ComponentList, to which the
// plugin appends its entries (the list then owns them). Both are optional: without the
// first GetVersion answers 0xFFFFFFFF, without the second Initialize answers 0 and calls
// nothing. Nothing checks either answer.
//
// A plugin is named as on the original platform ("NAME.dll") and loaded from the folder
// given, by default the folder of this module, as "libNAME.so" by its absolute path. The
// file must be trusted as add-on modules are (platform/trusted_file.h): owned by root or
// the agent's user and writable by no one else, in folders of the same kind; otherwise it
// is refused and nothing of it runs. A plugin stays loaded while a reference to it is
// held; nothing taken from it may be used after the last one goes.
#include "common/shared_library.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Core {

class ComponentPlugin {
public:
    virtual uint32_t GetVersion() = 0;
    virtual intptr_t Initialize(void* argument) = 0;
    // Unloads the library once nothing else holds it.
    virtual ~ComponentPlugin() = default;
};

typedef uint32_t (*ComponentGetPluginVersionFunction)();
typedef intptr_t (*ComponentInitializePluginFunction)(void* argument);

class ComponentPluginImpl : public ComponentPlugin {
public:
    explicit ComponentPluginImpl(const boost::shared_ptr<Common::SharedLibrary>& library);
    uint32_t GetVersion() override;
    intptr_t Initialize(void* argument) override;

private:
    boost::shared_ptr<Common::SharedLibrary> m_library;
    ComponentGetPluginVersionFunction m_getVersion;
    ComponentInitializePluginFunction m_initialize;
};

typedef std::vector<boost::shared_ptr<ComponentPlugin>> ComponentPluginList;

// The folder of this module, with its final slash; empty when unknown.
std::u16string FolderOfThisModule();

// Loads the plugin `fileName` from `folder`. A file that is missing, untrusted or cannot be
// loaded throws Common::Error ErrorCode::kLibraryLoad with the path as "$module" (an
// untrusted one with ERROR_ACCESS_DENIED as reason and why in "detail").
boost::shared_ptr<ComponentPlugin> CreateComponentPlugin(const std::u16string& fileName,
                                                         const std::u16string& folder = FolderOfThisModule());
// The same, appended to the list; on failure the list is left as it was.
boost::shared_ptr<ComponentPlugin> LoadComponentPlugin(ComponentPluginList& list, const std::u16string& fileName,
                                                       const std::u16string& folder = FolderOfThisModule());

}  // namespace Core
