#include "builder/package_impl.h"

#include "builder/builder_error.h"
#include "builder/configuration_impl.h"
#include "builder/configuration_script.h"
#include "builder/linux_environment.h"
#include "builder/package_file.h"
#include "builder/temp_files.h"
#include "common/text.h"

namespace Builder {

namespace {

// The line numbers the placer is asked with.
enum : uint32_t {
    kFirstFile = 1,
    kSecondFile = 2,
};

std::u16string Attribute(const xml_parser::tag* element, const char* name)
{
    return element ? element->get_wide_attribute(name) : std::u16string();
}

// An empty target means the name.
std::u16string TargetOr(const std::u16string& target, const std::u16string& name)
{
    return target.empty() ? name : target;
}

Processor::String Widened(const std::string& bytes) { return Processor::String(Common::WidenAscii(bytes)); }

Processor::String Prefix(MediumWriter& writer) { return MenuLineText(writer.GetPathPrefix(), u"path prefix"); }

// The appended setup element "name" with the prefix and the placed path.
xml_parser::tag* AddPlaced(xml_parser::tag& parent, const char* name, MediumWriter& writer,
                           const Processor::String& placed)
{
    xml_parser::tag* child = parent.add_child(name);
    child->set_wide_attribute("name", (writer.GetPathPrefix() + placed).ToWide());
    return child;
}

// Where a key of the kernel arguments stands: at the start or after a blank.
size_t FindKey(const std::string& text, const std::string& key)
{
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
        if (at == 0 || text[at - 1] == ' ')
            return at;
    return std::string::npos;
}

// The end of the token that starts at `at`: the next blank, or the end of the text.
size_t TokenEnd(const std::string& text, size_t at)
{
    size_t end = text.find(' ', at);
    return end == std::string::npos ? text.size() : end;
}

}  // namespace

const Processor::String& MenuLineText(const Processor::String& text, const char16_t* field)
{
    std::u16string wide = text.ToWide();
    if (wide.find_first_of(u"\r\n") != std::u16string::npos)
        throw UnsafeTextError(0x0018001300000002ull, field);
    return text;
}

// ---- PackageBase ----------------------------------------------------------------------------

PackageBase::PackageBase(i_dir* directory)
{
    if (directory)
        m_directory = directory->OpenDir(u".");
}

PackageBase::~PackageBase() = default;

Processor::String PackageBase::GetTitle()
{
    Processor::AutoRef<Configuration> configuration = Self<Configuration>();
    return configuration ? configuration->GetBootableTitle() : Processor::String();
}

FilePtr PackageBase::OpenPackageFile(const std::u16string& name)
{
    return Builder::OpenPackageFile(name, m_directory.get());
}

// ---- DOS --------------------------------------------------------------------------------------

DosPackageBaseImpl::DosPackageBaseImpl(const xml_parser::tag& element, i_dir* directory)
    : PackageBase(directory), m_program(Attribute(element.find_child("dosexe"), "name"))
{
}

Processor::QueryResult DosPackageBaseImpl::QueryPackage(uint32_t number)
{
    return Processor::QueryFor<ConfigurationPlacement, DosConfiguration>(this, number);
}

Processor::String DosPackageBaseImpl::GetLoaderMenuText(MediumWriter& writer, FilePlacer& placer)
{
    Processor::String text(u"RUN ");
    text += Prefix(writer);
    text += MenuLineText(placer.PlaceFile(m_program, kFirstFile), u"program path");
    text += Processor::String(u"\nRESTART\n");
    return text;
}

void DosPackageBaseImpl::PlaceFiles(MediumWriter& writer, FilePlacer& placer)
{
    std::u16string path = placer.PlaceFile(m_program, kFirstFile).ToWide();
    writer.AddFile(OpenDosExecutable(), path);
    if (Processor::Cast<ParameterlessMedium>(&writer))
        return;
    Processor::AutoRef<Configuration> configuration = Self<Configuration>();
    if (!configuration)
        return;
    writer.AddFile(WriteParametersDocument(configuration), DosParametersFileName(path));
}

FilePtr DosPackageBaseImpl::OpenDosExecutable() { return OpenPackageFile(m_program); }

void DosPackageBaseImpl::WriteSetup(MediumWriter& writer, FilePlacer& placer, xml_parser::tag& element)
{
    AddPlaced(element, "dosexe", writer, placer.PlaceFile(m_program, kFirstFile));
}

std::u16string DosParametersFileName(const std::u16string& path)
{
    size_t dot = path.rfind(u'.');
    return dot == std::u16string::npos ? std::u16string(u"etc") : path.substr(0, dot + 1) + u"etc";
}

// ---- Linux ------------------------------------------------------------------------------------

LinuxPackageBaseImpl::LinuxPackageBaseImpl(const xml_parser::tag& element, i_dir* directory)
    : PackageBase(directory), m_is64(element.find_child("kernel") == nullptr)
{
    // A 32-bit package ignores the 64-bit elements, and the other way round.
    const char* kernelName = m_is64 ? "kernel64" : "kernel";
    const char* initrdName = m_is64 ? "initrd64" : "initrd";
    const xml_parser::tag* kernel = element.find_child(kernelName);
    const xml_parser::tag* initrd = element.find_child(initrdName);
    Image& k = Kernel();
    k.name = Attribute(kernel, "name");
    k.target = Attribute(kernel, "target");
    k.arguments = kernel ? kernel->get_attribute("value") : std::string();
    Image& i = Initrd();
    i.name = Attribute(initrd, "name");
    i.target = Attribute(initrd, "target");
}

Processor::QueryResult LinuxPackageBaseImpl::QueryPackage(uint32_t number)
{
    return Processor::QueryFor<ConfigurationPlacement, LinuxConfiguration, KernelParametersSetter>(this, number);
}

FilePtr LinuxPackageBaseImpl::Open(const Image& image)
{
    return image.name.empty() ? FilePtr() : OpenPackageFile(image.name);
}

FilePtr LinuxPackageBaseImpl::OpenInitrd() { return Open(m_initrd); }
FilePtr LinuxPackageBaseImpl::OpenKernel() { return Open(m_kernel); }
FilePtr LinuxPackageBaseImpl::OpenInitrd64() { return Open(m_initrd64); }
FilePtr LinuxPackageBaseImpl::OpenKernel64() { return Open(m_kernel64); }

boost::shared_ptr<Action> LinuxPackageBaseImpl::GetBootAction()
{
    if (!m_is64 || m_initrd64.name.empty())
        return boost::shared_ptr<Action>();
    boost::shared_ptr<LoadKernelAction> action(new LoadKernelAction);
    BootFileReference kernel;
    kernel.Path = m_kernel64.placed;
    action->SetKernel(kernel, m_kernel64.arguments);
    BootFileReference ramdisk;
    ramdisk.Path = m_initrd64.placed;
    action->SetRamdisk(ramdisk);
    return action;
}

Processor::String LinuxPackageBaseImpl::GetLoaderMenuText(MediumWriter& writer, FilePlacer& placer)
{
    if (m_is64 && m_initrd64.name.empty())
        return Processor::String();
    Image& initrd = Initrd();
    Image& kernel = Kernel();
    Processor::String text(u"VGA VESA\nMBRCRCS ON /SKIPBOOT\nINITRD ");
    text += Prefix(writer);
    initrd.placed =
        MenuLineText(placer.PlaceTargetFile(initrd.name, initrd.target, kFirstFile), u"initrd path").ToWide();
    // The 64-bit entry places both images before it asks for the kernel line's prefix.
    Processor::String kernelPrefix;
    if (m_is64) {
        kernel.placed =
            MenuLineText(placer.PlaceTargetFile(kernel.name, kernel.target, kSecondFile), u"kernel path").ToWide();
        kernelPrefix = Prefix(writer);
    } else {
        kernelPrefix = Prefix(writer);
        kernel.placed =
            MenuLineText(placer.PlaceTargetFile(kernel.name, kernel.target, kSecondFile), u"kernel path").ToWide();
    }
    text += Processor::String(initrd.placed) + Processor::String(u" /S\nKERNEL ") + kernelPrefix +
            Processor::String(kernel.placed);
    if (!kernel.arguments.empty())
        text += Processor::String(u" ") + MenuLineText(Widened(kernel.arguments), u"kernel arguments");
    text += MenuLineText(GetKernelCommandLine(Object()), u"LinuxKernelCommandLine");
    text += Processor::String(u" quiet\n");
    return text;
}

void LinuxPackageBaseImpl::PlaceFiles(MediumWriter& writer, FilePlacer& placer)
{
    Image& initrd = Initrd();
    Image& kernel = Kernel();
    // Without a name there is no file to hand to the writer.
    if (initrd.name.empty())
        throw PackageFileNotFound(0x0018401100000002ull, initrd.name).SetParameter("field", m_is64 ? u"initrd64" : u"initrd");
    if (kernel.name.empty())
        throw PackageFileNotFound(0x0018401100000003ull, kernel.name).SetParameter("field", m_is64 ? u"kernel64" : u"kernel");
    FilePtr image = Open(initrd);
    if (!Processor::Cast<ParameterlessMedium>(&writer))
        image = ExtendInitrd(writer, image);
    writer.AddFile(image, placer.PlaceTargetFile(initrd.name, initrd.target, kFirstFile).ToWide());
    std::u16string kernelPath = placer.PlaceTargetFile(kernel.name, kernel.target, kSecondFile).ToWide();
    writer.AddFile(Open(kernel), kernelPath);
}

FilePtr LinuxPackageBaseImpl::ExtendInitrd(MediumWriter& writer, const FilePtr& initrd)
{
    LinuxEx::RamdiskFileList entries;
    Processor::AutoRef<Configuration> configuration = Self<Configuration>();
    if (configuration) {
        try {
            entries.emplace_back(WriteParametersDocument(configuration), LinuxEx::kConfigurationFileName);
            AddRamdiskEntries(writer.GetBuilderDirectory(), configuration, entries);
        } catch (...) {
            ReleaseRamdiskEntries(entries);
            throw;
        }
    }
    boost::shared_ptr<tmp_file> extended = CreateTempFile();
    Common::Error appended = LinuxEx::AppendLinuxEnvironment(extended, initrd, entries, -1);
    ReleaseRamdiskEntries(entries);
    // The incomplete copy goes with its last reference; the initrd stays as it was.
    if (appended.IsFailure())
        throw Common::Error(0x0018401100000004ull, appended.Code()).SetCause(appended);
    extended->rewind();
    return extended;
}

void LinuxPackageBaseImpl::SetKernelParameters(const std::string& parameters)
{
    Image& kernel = Kernel();
    kernel.arguments = EditKernelArguments(kernel.arguments, parameters);
}

std::string EditKernelArguments(std::string arguments, std::string parameters)
{
    for (const char* key : {"product=", "media_for"}) {
        size_t at = FindKey(parameters, key);
        if (at == std::string::npos)
            continue;
        size_t end = TokenEnd(parameters, at);
        std::string token = parameters.substr(at, end - at);
        parameters.erase(at, end - at);
        size_t own = FindKey(arguments, key);
        if (own != std::string::npos)
            arguments.replace(own, TokenEnd(arguments, own) - own, token);
    }
    return arguments + " " + parameters;
}

void LinuxPackageBaseImpl::WriteSetup(MediumWriter& writer, FilePlacer& placer, xml_parser::tag& element)
{
    Image& kernel = Kernel();
    Image& initrd = Initrd();
    xml_parser::tag* k = AddPlaced(element, m_is64 ? "kernel64" : "kernel", writer, placer.PlaceFile(kernel.name, kFirstFile));
    if (!kernel.arguments.empty())
        k->set_attribute("value", kernel.arguments);
    AddPlaced(element, m_is64 ? "initrd64" : "initrd", writer, placer.PlaceFile(initrd.name, kSecondFile));
}

// ---- PXE --------------------------------------------------------------------------------------

PXEPackageBaseImpl::PXEPackageBaseImpl(const xml_parser::tag& element, i_dir* directory) : PackageBase(directory)
{
    const xml_parser::tag* boot = element.find_child("pxeboot");
    m_loader.Name = Attribute(boot, "name");
    m_loader.Target = TargetOr(Attribute(boot, "target"), m_loader.Name);
    const xml_parser::tag* list = boot ? boot->find_child("directory") : nullptr;
    if (!list)
        return;
    for (const auto& child : list->children()) {
        if (child->name() != "file")
            continue;
        PXEFile file;
        file.Name = child->get_text();
        file.Target = TargetOr(child->get_wide_attribute("target"), file.Name);
        m_files.push_back(file);
    }
}

Processor::QueryResult PXEPackageBaseImpl::QueryPackage(uint32_t number)
{
    return Processor::QueryFor<ConfigurationPlacement, PXEConfiguration>(this, number);
}

Processor::String PXEPackageBaseImpl::GetLoaderMenuText(MediumWriter& writer, FilePlacer& placer)
{
    Processor::String text(u"VGA VESA\nMBRCRCS ON\nCHAINBOOT ");
    text += Prefix(writer);
    text += MenuLineText(placer.PlaceFile(m_loader.Name, kFirstFile), u"loader path");
    text += Processor::String(u"\n");
    return text;
}

void PXEPackageBaseImpl::PlaceFiles(MediumWriter& writer, FilePlacer& placer)
{
    std::u16string path = placer.PlaceFile(m_loader.Name, kFirstFile).ToWide();
    writer.AddFile(GetLoaderFile().File, path);
    std::vector<PXEFile> files = GetFiles();
    uint32_t number = kSecondFile;
    for (PXEFile& file : files)
        writer.AddFile(file.File, placer.PlaceTargetFile(file.Name, file.Target, number++).ToWide());
}

PXEFile PXEPackageBaseImpl::GetLoaderFile()
{
    PXEFile loader = m_loader;
    loader.File = OpenPackageFile(loader.Name);
    return loader;
}

std::vector<PXEFile> PXEPackageBaseImpl::GetFiles()
{
    std::vector<PXEFile> files = m_files;
    for (PXEFile& file : files)
        file.File = OpenPackageFile(file.Name);
    return files;
}

void PXEPackageBaseImpl::WriteSetup(MediumWriter& writer, FilePlacer& placer, xml_parser::tag& element)
{
    xml_parser::tag* boot = AddPlaced(element, "pxeboot", writer, placer.PlaceFile(m_loader.Name, kFirstFile));
    boot->set_wide_attribute("target", m_loader.Target);
    if (m_files.empty())
        return;
    xml_parser::tag* list = boot->add_child("directory");
    uint32_t number = kSecondFile;
    for (const PXEFile& file : m_files) {
        xml_parser::tag* entry = list->add_child("file");
        entry->set_text((writer.GetPathPrefix() + placer.PlaceTargetFile(file.Name, file.Target, number++)).ToWide());
        entry->set_wide_attribute("target", file.Target);
    }
}

}  // namespace Builder
