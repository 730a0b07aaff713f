#pragma once
// The two layers that every configuration class of the builder reads from its
// "configuration" element: ConfigurationImpl (Builder::Configuration: identity, boot texts,
// files, RAM disk, order, priority) and DisplayableConfigurationImpl (what a console shows
// and the user fills in). The package classes build on DisplayableConfigurationImpl.
//
//   <configuration>
//     <guid>{38 characters, braces included}</guid>          required
//     <statustext>..</statustext>                             required
//     <title>..</title> <description>..</description>         required (displayable layer)
//     <bootable_title/> <bootable_description/> <title_asci/> <confirmation/>
//     <confirmation_asci/> <version/> <language/> <hidden/> <snap_restore_off/>
//     <order value="5"/> <priority>7</priority> <icon size=".." name="..">..</icon>
//     <directory name=".."><file src=".." base="fullpath|mediabuilder">name</file></directory>
//     <initrd name=".." src=".." base="..">
//       <ramdisk_files><file ...>path in the RAM disk</file></ramdisk_files>
//       <ramdisk_registry><addon name=".."/></ramdisk_registry>
//     </initrd>                                               (or initrd64)
//     <parameters-section>..</parameters-section>             (builder/configuration_parameters_impl.h)
//     <features><feature id=".."/></features>
//   </configuration>
//
// Children are found by their exact name, the first of a name counting, except "icon",
// "file", "parameters-section" and "feature", which are all read in order. A missing
// required child or a "guid" that is not 38 UTF-16 units long raises Processor::Error 105
// without text; an initrd whose image name equals its source while it lists RAM-disk files
// raises 1100 (catalogue text 1205); the errors of the file, add-on, icon and parameter
// readers pass through. The configuration is then not made.
//
// The sort key (GetOrder) is the product's order times 65536 plus the low 16 bits of the
// configuration's own "order" value (32767 when absent): configurations sort by product
// first, and a large "order" cannot move a configuration into another product's range.
#include "builder/configuration.h"
#include "builder/icon_reader.h"
#include "builder/linux_environment.h"
#include "builder/medium.h"
#include "builder/product.h"
#include "builder/ramdisk_registry.h"
#include "builder/sortable.h"
#include "common/xml/xml_parser.h"
#include "fs/i_dir.h"
#include "processor/ref_object.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace Builder {

class ConfigurationImpl : public Configuration,
                          public Sortable,
                          public ConfigurationImplementationDetails,
                          public ProductsSetupDetails,
                          public IconReader {
public:
    // Reads the common part of the element. The product is held without keeping it alive;
    // `directory` is the product file's directory (may be null).
    ConfigurationImpl(Product* product, const xml_parser::tag& element, i_dir* directory,
                      const Processor::String& splashName, uint16_t productOrder);
    ~ConfigurationImpl() override;

    Processor::QueryResult QueryInterface(uint32_t number) override;

    // Builder::Configuration (IsHidden is the displayable layer's).
    Processor::AutoRef<Product> GetProduct() const override;
    std::string GetGuid() const override { return m_guid; }
    Processor::AutoRef<Processor::Interface> GetReservedObject() const override;
    RamdiskRegistry* GetRamdiskRegistry() const override { return m_ramdiskRegistry.get(); }
    Processor::String GetStatusText() const override { return m_statusText; }
    Processor::String GetBootableTitle() const override { return m_bootableTitle; }
    Processor::String GetAsciiTitle() const override { return m_asciiTitle; }
    Processor::String GetBootableDescription() const override { return m_bootableDescription; }
    Processor::String GetConfirmation() const override { return m_confirmation; }
    Processor::String GetAsciiConfirmation() const override { return m_asciiConfirmation; }
    Processor::AutoRef<Processor::Binary> GetIcon(uint32_t size) const override { return IconReader::GetIcon(size); }
    bool IsSnapRestoreAllowed() const override { return m_snapRestoreAllowed; }
    Processor::String GetDirectoryName() const override { return m_directoryName; }
    const ConfigurationFileList& GetDirectoryFiles() const override { return m_directoryFiles; }
    const ConfigurationFileList& GetRamdiskFiles() const override { return m_ramdiskFiles; }
    void SetExtraFiles(const ConfigurationFileList& files) override;
    const ConfigurationFileList& GetExtraFiles() const override { return m_extraFiles; }
    ConfigurationFile GetInitrd() const override { return m_initrd; }
    i_dir* GetBaseDirectory() const override { return m_baseDirectory.get(); }
    uint32_t GetPriority() const override { return m_priority; }

    // Builder::Sortable: against another configuration's sort key.
    uint32_t Compare(const Processor::AutoRef<Processor::Interface>& other) override;
    // The configuration's parameters: none in this layer.
    virtual ConfigurationParametersList GetParameters() const;

    // ConfigurationImplementationDetails.
    uint32_t GetOrder() const override { return m_orderKey; }

    // ProductsSetupDetails: appends "guid", "statustext" and the icons to the
    // configuration's element of the setup document.
    void WriteSetup(MediumWriter& writer, FilePlacer& placer, xml_parser::tag& element) override;

    // The splash name the product handed over when it made the configuration.
    const Processor::String& SplashName() const { return m_splashName; }

private:
    void ReadDirectory(const xml_parser::tag& element);
    void ReadRamdisk(const xml_parser::tag& initrd);

    std::string m_guid;
    Processor::MemberRefPtr<Product> m_product;
    uint32_t m_orderKey;
    Processor::String m_statusText;
    Processor::String m_splashName;
    Processor::String m_bootableDescription;
    Processor::String m_bootableTitle;
    Processor::String m_asciiTitle;
    Processor::String m_confirmation;
    Processor::String m_asciiConfirmation;
    Processor::String m_directoryName;
    ConfigurationFile m_initrd;
    ConfigurationFileList m_directoryFiles;
    ConfigurationFileList m_ramdiskFiles;
    ConfigurationFileList m_extraFiles;
    std::unique_ptr<i_dir> m_baseDirectory;
    bool m_snapRestoreAllowed = true;
    std::unique_ptr<RamdiskRegistry> m_ramdiskRegistry;
    uint32_t m_priority = 0;
};

// A configuration that a console shows. Its Builder::Configuration operations are those of
// ConfigurationImpl; asked for Builder::Configuration it answers with its
// DisplayableConfiguration, so that both casts lead to the same object.
class DisplayableConfigurationImpl : public DisplayableConfiguration, public ConfigurationImpl {
public:
    DisplayableConfigurationImpl(Product* product, const xml_parser::tag& element, i_dir* directory,
                                 const Processor::String& splashName, uint16_t productOrder);

    Processor::QueryResult QueryInterface(uint32_t number) override;

    // Builder::DisplayableConfiguration.
    Processor::String GetTitle() const override { return m_title; }
    Processor::String GetDescription() const override { return m_description; }
    Processor::String GetVersion() const override { return m_version; }
    Processor::String GetLanguage() const override { return m_language; }
    ConfigurationParametersList GetParameters() const override { return m_parameters; }
    bool HasFeature(const std::string& name) const override { return m_features.count(name) != 0; }
    bool IsHidden() const override { return m_hidden; }

    // Prepends "language", "version", "title" and "description" to what ConfigurationImpl
    // writes.
    void WriteSetup(MediumWriter& writer, FilePlacer& placer, xml_parser::tag& element) override;

    // The operations both bases declare, answered once by the common layer.
    Processor::AutoRef<Product> GetProduct() const override { return ConfigurationImpl::GetProduct(); }
    std::string GetGuid() const override { return ConfigurationImpl::GetGuid(); }
    Processor::AutoRef<Processor::Interface> GetReservedObject() const override
    {
        return ConfigurationImpl::GetReservedObject();
    }
    RamdiskRegistry* GetRamdiskRegistry() const override { return ConfigurationImpl::GetRamdiskRegistry(); }
    Processor::String GetStatusText() const override { return ConfigurationImpl::GetStatusText(); }
    Processor::String GetBootableTitle() const override { return ConfigurationImpl::GetBootableTitle(); }
    Processor::String GetAsciiTitle() const override { return ConfigurationImpl::GetAsciiTitle(); }
    Processor::String GetBootableDescription() const override { return ConfigurationImpl::GetBootableDescription(); }
    Processor::String GetConfirmation() const override { return ConfigurationImpl::GetConfirmation(); }
    Processor::String GetAsciiConfirmation() const override { return ConfigurationImpl::GetAsciiConfirmation(); }
    Processor::AutoRef<Processor::Binary> GetIcon(uint32_t size) const override
    {
        return ConfigurationImpl::GetIcon(size);
    }
    bool IsSnapRestoreAllowed() const override { return ConfigurationImpl::IsSnapRestoreAllowed(); }
    Processor::String GetDirectoryName() const override { return ConfigurationImpl::GetDirectoryName(); }
    const ConfigurationFileList& GetDirectoryFiles() const override { return ConfigurationImpl::GetDirectoryFiles(); }
    const ConfigurationFileList& GetRamdiskFiles() const override { return ConfigurationImpl::GetRamdiskFiles(); }
    void SetExtraFiles(const ConfigurationFileList& files) override { ConfigurationImpl::SetExtraFiles(files); }
    const ConfigurationFileList& GetExtraFiles() const override { return ConfigurationImpl::GetExtraFiles(); }
    ConfigurationFile GetInitrd() const override { return ConfigurationImpl::GetInitrd(); }
    i_dir* GetBaseDirectory() const override { return ConfigurationImpl::GetBaseDirectory(); }
    uint32_t GetPriority() const override { return ConfigurationImpl::GetPriority(); }

private:
    Processor::String m_title;
    Processor::String m_description;
    Processor::String m_version;
    Processor::String m_language;
    ConfigurationParametersList m_parameters;
    bool m_hidden = false;
    std::set<std::string> m_features;
};

// Reads a "file" (or "initrd") element into `record`: Name the text, Path "src" else the
// text, Base from "base" ("fullpath" 1, "mediabuilder" 2, any letter case; other values
// leave it). A "fullpath" file without "src" raises 0x180010 (catalogue text 1205).
void ReadConfigurationFile(const xml_parser::tag& element, ConfigurationFile& record);

// Opens the file a record names for reading: base 0 in `baseDirectory`, 1 as a full path,
// 2 in `builderDirectory`. An unknown base, or a directory that is needed but missing,
// raises 0x180010 (catalogue text 1205); a file that cannot be opened 0x180011 with its path
// as the text.
FilePtr OpenConfigurationFile(const ConfigurationFile& record, i_dir* builderDirectory, i_dir* baseDirectory);

// Appends to `entries` what the configuration puts into its RAM disk, each file with its
// path inside the RAM disk (UTF-8): the files of its add-ons, then its RAM-disk files, then
// its extra files. Stops at the first failure, leaving what was appended before in the
// list for the caller to release.
void AddRamdiskEntries(i_dir* builderDirectory, const Processor::AutoRef<Configuration>& configuration,
                       LinuxEx::RamdiskFileList& entries);

// Releases every file of the list and empties it.
void ReleaseRamdiskEntries(LinuxEx::RamdiskFileList& entries);

}  // namespace Builder
