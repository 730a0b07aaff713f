#pragma once
// Provider libraries: Core::PluginLoader finds them by file name in one folder and
// Core::PluginObjectExtractor<InstanceManagement::InstanceProvider> loads each and takes
// its provider (machine/instance_provider.h).
//
// A candidate is a file whose name is longer than four characters, ends in ".dll" in any
// case and contains "rovider" ("SqlProvider.DLL", "mailprovider.dll"). The file names follow
// the original platform; the files here are ELF libraries, which the loader takes whatever
// their name. A candidate is loaded only when it and its folders are trusted (owned by the
// agent's user or root, writable by no one else): anyone else who could plant a file there
// would run code with the service's rights. A refused file is logged at level 1 with its
// path, any other failure of one library at level 3; the scan goes on.
//
// Thread safety: LoadPlugin and Clear serialise on the extractor's lock. The provider list
// is filled while loading and emptied by Clear; whoever walks it must not load or clear at
// the same time.
#include "binding/component.h"
#include "common/shared_library.h"
#include "common/sync.h"
#include "machine/instance_provider.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <list>
#include <map>
#include <string>
#include <utility>

namespace Core {

class PluginLoader {
public:
    virtual ~PluginLoader() = default;

    // Scans the folder of this module followed by `relativeFolder` (joined as text: an
    // empty one is the module's own folder). A folder that cannot be opened loads nothing.
    void Load(ComponentManagement::ComponentManager& manager, const std::u16string& relativeFolder);
    // Scans one folder, given whole.
    void LoadFolder(ComponentManagement::ComponentManager& manager, const std::u16string& folder);
    // Loads one library and takes its object. Throws Common::Error.
    virtual void LoadPlugin(ComponentManagement::ComponentManager& manager, const std::u16string& fullPath) = 0;

    // The folder that Load scans for a relative folder.
    static std::u16string PluginFolder(const std::u16string& relativeFolder);
    // Longer than four characters, the last four ".dll" in any case.
    static bool IsLibraryFileName(const std::u16string& name);
    // A library file name that contains "rovider".
    static bool IsProviderFileName(const std::u16string& name);
};

template <class T>
class PluginObjectExtractor;

template <>
class PluginObjectExtractor<InstanceManagement::InstanceProvider> : public PluginLoader {
public:
    typedef InstanceManagement::InstanceProvider Provider;
    typedef std::list<Provider*> ProviderList;

    PluginObjectExtractor();
    ~PluginObjectExtractor() override;

    // A path already loaded loads nothing. A library without either export is unloaded
    // again without an error; one whose create export answers no object likewise. An error
    // of the library (also one the provider throws) leaves as a copy made from its byte
    // form, which refers to nothing inside the library.
    void LoadPlugin(ComponentManagement::ComponentManager& manager, const std::u16string& fullPath) override;
    // Empties the provider list, then frees every provider and unloads its library.
    void Clear();

    // The providers in load order; not owned.
    const ProviderList& Providers() const { return m_providers; }
    size_t LibraryCount();
    Common::CriticalSection& Lock() { return m_lock; }

private:
    void TakeProvider(ComponentManagement::ComponentManager& manager, const std::u16string& fullPath,
                      const boost::shared_ptr<Common::SharedLibrary>& library);

    Common::CriticalSection m_lock;
    ProviderList m_providers;
    const std::string m_createName;
    const std::string m_freeName;
    std::map<std::u16string, std::pair<boost::shared_ptr<Common::SharedLibrary>, boost::shared_ptr<Provider>>>
        m_libraries;
};

}  // namespace Core
