#include "builder/configuration_impl.h"

#include "builder/builder_error.h"
#include "builder/configuration_parameters_impl.h"
#include "common/text.h"
#include "fs/file_system.h"
#include "processor/error.h"

namespace Builder {

namespace {

// A configuration without an "order" sorts after those of its product that have one below
// this value.
const uint32_t kDefaultOrder = 32767;
const size_t kGuidLength = 38;

const xml_parser::tag* Child(const xml_parser::tag& element, const char* name) { return element.find_child(name); }

Processor::String TextOf(const xml_parser::tag& child) { return Processor::String(child.get_text()); }

// The text of a child that must be there.
Processor::String Required(const xml_parser::tag& element, const char* name, uint64_t site)
{
    const xml_parser::tag* child = Child(element, name);
    if (!child)
        ThrowMalformedElement(site);
    return TextOf(*child);
}

// The text of the first child of the names given that is there; `site` when none is.
Processor::String Either(const xml_parser::tag& element, const char* first, const char* second, uint64_t site)
{
    const xml_parser::tag* child = Child(element, first);
    return child ? TextOf(*child) : Required(element, second, site);
}

Processor::String Optional(const xml_parser::tag& element, const char* name, const Processor::String& fallback)
{
    const xml_parser::tag* child = Child(element, name);
    return child ? TextOf(*child) : fallback;
}

void ReadFiles(const xml_parser::tag& list, ConfigurationFileList& out)
{
    for (const auto& child : list.children()) {
        if (child->name() != "file")
            continue;
        ConfigurationFile record;
        ReadConfigurationFile(*child, record);
        out.push_back(record);
    }
}

}  // namespace

ConfigurationImpl::ConfigurationImpl(Product* product, const xml_parser::tag& element, i_dir* directory,
                                     const Processor::String& splashName, uint16_t productOrder)
    : IconReader(element),
      m_product(static_cast<const Processor::RefObject*>(this), product),
      m_orderKey((static_cast<uint32_t>(productOrder) << 16) | kDefaultOrder)
{
    m_statusText = Required(element, "statustext", 0x0018006900000001ull);
    m_splashName = splashName;
    m_bootableDescription = Either(element, "bootable_description", "description", 0x0018006900000002ull);
    m_bootableTitle = Either(element, "bootable_title", "title", 0x0018006900000003ull);
    if (directory)
        m_baseDirectory = directory->OpenDir(u".");
    m_asciiTitle = Optional(element, "title_asci", m_bootableTitle);
    m_confirmation = Optional(element, "confirmation", Processor::String());
    m_asciiConfirmation = Optional(element, "confirmation_asci", m_confirmation);
    m_snapRestoreAllowed = Child(element, "snap_restore_off") == nullptr;
    ReadDirectory(element);
    if (const xml_parser::tag* order = Child(element, "order")) {
        // Only the low 16 bits belong to the configuration: the high half is the product's.
        uint32_t value = static_cast<uint32_t>(order->get_int_attribute("value", kDefaultOrder));
        m_orderKey = (static_cast<uint32_t>(productOrder) << 16) | (value & 0xFFFFu);
    }
    const xml_parser::tag* guid = Child(element, "guid");
    if (!guid)
        ThrowMalformedElement(0x0018006900000004ull);
    std::u16string guidText = guid->get_text();
    if (guidText.size() != kGuidLength)
        ThrowMalformedElement(0x0018006900000005ull);
    m_guid = Common::NarrowAscii(guidText);
    const xml_parser::tag* initrd = Child(element, "initrd");
    if (!initrd)
        initrd = Child(element, "initrd64");
    if (initrd)
        ReadRamdisk(*initrd);
    if (const xml_parser::tag* priority = Child(element, "priority")) {
        uint64_t value = 0;
        if (Common::Text::ParseNumber(value, priority->get_text(), 10))
            m_priority = static_cast<uint32_t>(value);
    }
}

ConfigurationImpl::~ConfigurationImpl() = default;

void ConfigurationImpl::ReadDirectory(const xml_parser::tag& element)
{
    const xml_parser::tag* directory = Child(element, "directory");
    if (!directory)
        return;
    m_directoryName = Processor::String(directory->get_wide_attribute("name"));
    ReadFiles(*directory, m_directoryFiles);
}

void ConfigurationImpl::ReadRamdisk(const xml_parser::tag& initrd)
{
    ReadConfigurationFile(initrd, m_initrd);
    m_initrd.Name = Processor::String(initrd.get_wide_attribute("name"));
    m_ramdiskRegistry = CreateRamdiskRegistry(initrd);
    const xml_parser::tag* files = Child(initrd, "ramdisk_files");
    if (!files)
        return;
    ReadFiles(*files, m_ramdiskFiles);
    // The image would be one of its own files.
    if (m_initrd.Base == ConfigurationFile::kBaseNone && m_initrd.Name == m_initrd.Path && !m_ramdiskFiles.empty())
        throw Common::Error::FromCatalogue(0x0018044C00000001ull, ErrorCode::kNoComponentPart,
                                           ErrorCode::kTextInvalidRamdisk);
}

Processor::QueryResult ConfigurationImpl::QueryInterface(uint32_t number)
{
    return Processor::QueryFor<Configuration, Sortable, ConfigurationImplementationDetails, ProductsSetupDetails>(
        this, number);
}

Processor::AutoRef<Product> ConfigurationImpl::GetProduct() const { return m_product.Get(); }

Processor::AutoRef<Processor::Interface> ConfigurationImpl::GetReservedObject() const
{
    return Processor::AutoRef<Processor::Interface>();
}

void ConfigurationImpl::SetExtraFiles(const ConfigurationFileList& files)
{
    if (&files != &m_extraFiles)
        m_extraFiles = files;
}

uint32_t ConfigurationImpl::Compare(const Processor::AutoRef<Processor::Interface>& other)
{
    return CompareOrder<ConfigurationImplementationDetails>(m_orderKey, other);
}

ConfigurationParametersList ConfigurationImpl::GetParameters() const { return ConfigurationParametersList(); }

void ConfigurationImpl::WriteSetup(MediumWriter& writer, FilePlacer& placer, xml_parser::tag& element)
{
    element.add_child("guid")->set_text(Common::WidenAscii(m_guid));
    element.add_child("statustext")->set_text(m_statusText.ToWide());
    WriteIcons(writer, placer, element);
}

DisplayableConfigurationImpl::DisplayableConfigurationImpl(Product* product, const xml_parser::tag& element,
                                                           i_dir* directory, const Processor::String& splashName,
                                                           uint16_t productOrder)
    : ConfigurationImpl(product, element, directory, splashName, productOrder)
{
    m_title = Required(element, "title", 0x0018006900000006ull);
    m_description = Required(element, "description", 0x0018006900000007ull);
    m_version = Optional(element, "version", Processor::String());
    m_hidden = Child(element, "hidden") != nullptr;
    m_language = Optional(element, "language", Processor::String());
    for (const auto& child : element.children())
        if (child->name() == "parameters-section")
            ReadParametersSection(*child, m_parameters);
    if (const xml_parser::tag* features = Child(element, "features")) {
        for (const auto& child : features->children()) {
            if (child->name() != "feature")
                continue;
            std::string id = child->get_attribute("id");
            if (!id.empty())
                m_features.insert(id);
        }
    }
}

Processor::QueryResult DisplayableConfigurationImpl::QueryInterface(uint32_t number)
{
    DisplayableConfiguration* self = this;
    Processor::QueryResult r;
    if (number == DisplayableConfiguration::kInterfaceNumber) {
        r.pointer = Processor::AutoRef<Processor::Interface>(self);
        r.metaClass = &DisplayableConfiguration::StaticMetaClass();
    } else if (number == Configuration::kInterfaceNumber) {
        r.pointer = Processor::AutoRef<Processor::Interface>(static_cast<Configuration*>(self));
        r.metaClass = &Configuration::StaticMetaClass();
    } else {
        r = ConfigurationImpl::QueryInterface(number);
    }
    return r;
}

void DisplayableConfigurationImpl::WriteSetup(MediumWriter& writer, FilePlacer& placer, xml_parser::tag& element)
{
    element.add_child("language")->set_text(m_language.ToWide());
    element.add_child("version")->set_text(m_version.ToWide());
    element.add_child("title")->set_text(m_title.ToWide());
    element.add_child("description")->set_text(m_description.ToWide());
    ConfigurationImpl::WriteSetup(writer, placer, element);
}

void ReadConfigurationFile(const xml_parser::tag& element, ConfigurationFile& record)
{
    record.Name = Processor::String(element.get_text());
    record.Path = Processor::String(element.get_wide_attribute("src"));
    std::u16string base = element.get_wide_attribute("base");
    if (Common::Text::EqualsAsciiNoCase(base, "fullpath"))
        record.Base = ConfigurationFile::kBaseFullPath;
    else if (Common::Text::EqualsAsciiNoCase(base, "mediabuilder"))
        record.Base = ConfigurationFile::kBaseMediaBuilder;
    if (!record.Path.IsEmpty())
        return;
    if (record.Base == ConfigurationFile::kBaseFullPath)
        throw InvalidRamdiskError(0x0018001000000003ull);
    record.Path = record.Name;
}

FilePtr OpenConfigurationFile(const ConfigurationFile& record, i_dir* builderDirectory, i_dir* baseDirectory)
{
    std::u16string path = record.Path.ToWide();
    i_dir* where = nullptr;
    std::unique_ptr<i_dir> current;
    switch (record.Base) {
    case ConfigurationFile::kBaseNone:
        where = baseDirectory;
        break;
    case ConfigurationFile::kBaseFullPath:
        current = OpenCurrentDirectory();
        if (!current || current->HasError()) {
            Common::Error e = InvalidRamdiskError(0x0018001000000004ull);
            if (current)
                e.SetCause(current->GetError());
            throw e;
        }
        where = current.get();
        break;
    case ConfigurationFile::kBaseMediaBuilder:
        where = builderDirectory;
        break;
    default:
        break;
    }
    // An unknown base, or a configuration or writer without the directory it needs.
    if (!where)
        throw InvalidRamdiskError(0x0018001000000005ull).SetParameter("path", path);
    FilePtr file = where->OpenFile(path, i_dir::OPEN_READ);
    if (!file)
        throw Common::Error(0x0018001100000001ull, ErrorCode::kRamdiskFileOpen, path).SetCause(where->GetError());
    return file;
}

void AddRamdiskEntries(i_dir* builderDirectory, const Processor::AutoRef<Configuration>& configuration,
                       LinuxEx::RamdiskFileList& entries)
{
    i_dir* base = configuration->GetBaseDirectory();
    if (RamdiskRegistry* registry = configuration->GetRamdiskRegistry()) {
        if (!base)
            throw InvalidRamdiskError(0x0018001000000006ull);
        CollectedFileList collected;
        // What was collected before a failure still goes to the caller, who releases it.
        auto handOver = [&] {
            for (CollectedFile& c : collected)
                entries.emplace_back(c.file, Common::WideToUtf8(c.path));
            collected.clear();
        };
        try {
            registry->CollectFiles(base->GetPathText(), collected);
        } catch (...) {
            handOver();
            throw;
        }
        handOver();
    }
    for (const ConfigurationFileList* list : {&configuration->GetRamdiskFiles(), &configuration->GetExtraFiles()})
        for (const ConfigurationFile& record : *list)
            entries.emplace_back(OpenConfigurationFile(record, builderDirectory, base),
                                 Common::WideToUtf8(record.Name.ToWide()));
}

void ReleaseRamdiskEntries(LinuxEx::RamdiskFileList& entries) { LinuxEx::RamdiskFileList().swap(entries); }

}  // namespace Builder
