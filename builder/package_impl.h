#pragma once
// The boot packages of configurations: what a DOS, Linux or PXE configuration puts on a
// medium, reads from its "configuration" element, writes into the boot-loader menu and into
// the setup document. Each package class is the second base of the configuration class over
// it (CommonConfigurationImpl, builder/common_configuration_impl.h), which answers for both;
// a package reaches its own configuration by asking its object for the interface.
//
//   DOS    <dosexe name="PROG.EXE"/>
//   Linux  <kernel name="linux" target="/boot/linux" value="root=/dev/ram0"/>
//          <initrd name="initrd.gz" target="/boot/initrd"/>       (32-bit)
//          <kernel64 .../> <initrd64 .../>                         (64-bit: no "kernel")
//   PXE    <pxeboot name="pxe.0" target="..."><directory>
//            <file target="...">name</file>...</directory></pxeboot>
//
// A missing attribute reads as empty; an empty PXE target is the name. Files are found by
// OpenPackageFile (builder/package_file.h) and belong to whoever asked for them.
//
// Menu texts (GetLoaderMenuText), lines ending with LF only:
//   DOS    RUN <prefix><program>            PXE   VGA VESA
//          RESTART                                MBRCRCS ON
//                                                 CHAINBOOT <prefix><loader>
//   Linux  VGA VESA
//          MBRCRCS ON /SKIPBOOT
//          INITRD <prefix><initrd> /S
//          KERNEL <prefix><kernel>[ <arguments>][ <LinuxKernelCommandLine>] quiet
// <prefix> is the writer's path prefix, asked anew for each line; the paths are the
// placer's. A 64-bit Linux package without an initrd64 gives the empty text. A line break
// in any of the texts that go into a line would add directives of its own: it raises
// 0x180013 (catalogue text 695) with "field" naming the text.
#include "builder/boot_action.h"
#include "builder/configuration.h"
#include "builder/medium.h"
#include "common/xml/xml_parser.h"
#include "fs/i_dir.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Builder {

// What the three package kinds share: the package directory, the file search and the
// operations that are the same in all of them.
class PackageBase : public ConfigurationPlacement {
public:
    // The bootable title of the object seen as a Configuration; empty when it is none.
    Processor::String GetTitle() override;
    Processor::String GetReservedText() const override { return Processor::String(); }
    void Reserved() override {}
    FilePtr OpenPackageFile(const std::u16string& name) override;

protected:
    // `directory` is the product file's directory (may be null); the package keeps its own.
    explicit PackageBase(i_dir* directory);
    ~PackageBase() override;

    // The object seen as `T`, or empty.
    template <class T>
    Processor::AutoRef<T> Self()
    {
        return Processor::Cast<T>(static_cast<ConfigurationPlacement*>(this));
    }
    Processor::AutoRef<Processor::Interface> Object()
    {
        return Processor::AutoRef<Processor::Interface>(static_cast<ConfigurationPlacement*>(this));
    }

private:
    std::unique_ptr<i_dir> m_directory;
};

class DosPackageBaseImpl : public PackageBase, public DosConfiguration, public ProductsSetupDetails {
public:
    DosPackageBaseImpl(const xml_parser::tag& element, i_dir* directory);

    Processor::QueryResult QueryPackage(uint32_t number);

    boost::shared_ptr<Action> GetBootAction() override { return boost::shared_ptr<Action>(); }
    Processor::String GetLoaderMenuText(MediumWriter& writer, FilePlacer& placer) override;
    // The program, then (unless the writer is a ParameterlessMedium) the parameters
    // document beside it, named like the placed program with "etc" after its last '.'.
    void PlaceFiles(MediumWriter& writer, FilePlacer& placer) override;

    FilePtr OpenDosExecutable() override;
    // "dosexe" with "name" the placed program path.
    void WriteSetup(MediumWriter& writer, FilePlacer& placer, xml_parser::tag& element) override;

private:
    std::u16string m_program;
};

// The name of the parameters document of a DOS program placed at `path`: the text after
// its last '.' replaced by "etc" ("A:\PROG.EXE" gives "A:\PROG.etc"); without a '.' the
// whole name is "etc".
std::u16string DosParametersFileName(const std::u16string& path);

class LinuxPackageBaseImpl : public PackageBase,
                             public LinuxConfiguration,
                             public ProductsSetupDetails,
                             public KernelParametersSetter {
public:
    LinuxPackageBaseImpl(const xml_parser::tag& element, i_dir* directory);

    Processor::QueryResult QueryPackage(uint32_t number);

    // For a 64-bit package with an initrd64 only: loads the kernel64 with its arguments
    // and the initrd64, at the paths the latest menu text placed them.
    boost::shared_ptr<Action> GetBootAction() override;
    // Records the placed paths of its variant, which GetBootAction reads.
    Processor::String GetLoaderMenuText(MediumWriter& writer, FilePlacer& placer) override;
    // The initrd (extended by the configuration's parameters document, the time zone and
    // its RAM-disk files unless the writer is a ParameterlessMedium), then the kernel. A
    // package without an initrd or kernel name is refused (0x40011) before anything is
    // placed.
    void PlaceFiles(MediumWriter& writer, FilePlacer& placer) override;

    FilePtr OpenInitrd() override;
    FilePtr OpenKernel() override;
    FilePtr OpenInitrd64() override;
    FilePtr OpenKernel64() override;
    std::string GetKernelArguments() const override { return m_kernel.arguments; }
    std::string GetKernel64Arguments() const override { return m_kernel64.arguments; }

    // Takes the "product=" and "media_for" tokens of `parameters` into the kernel
    // arguments of the package's variant, in place of the arguments' own ones, and appends
    // a blank and the rest of `parameters`. A key counts only at the start of a text or
    // after a blank ("xproduct=" is no "product=").
    void SetKernelParameters(const std::string& parameters) override;

    // "kernel" and "initrd" (or "kernel64" and "initrd64") with the placed paths.
    void WriteSetup(MediumWriter& writer, FilePlacer& placer, xml_parser::tag& element) override;

    bool Is64() const { return m_is64; }

private:
    struct Image {
        std::u16string name;
        std::u16string target;
        std::string arguments;  // kernels only
        std::u16string placed;  // set by GetLoaderMenuText
    };

    FilePtr Open(const Image& image);
    FilePtr ExtendInitrd(MediumWriter& writer, const FilePtr& initrd);
    Image& Kernel() { return m_is64 ? m_kernel64 : m_kernel; }
    Image& Initrd() { return m_is64 ? m_initrd64 : m_initrd; }

    Image m_kernel;
    Image m_initrd;
    Image m_kernel64;
    Image m_initrd64;
    bool m_is64;
};

// The arguments after SetKernelParameters: `arguments` edited by `parameters`.
std::string EditKernelArguments(std::string arguments, std::string parameters);

class PXEPackageBaseImpl : public PackageBase, public PXEConfiguration, public ProductsSetupDetails {
public:
    PXEPackageBaseImpl(const xml_parser::tag& element, i_dir* directory);

    Processor::QueryResult QueryPackage(uint32_t number);

    boost::shared_ptr<Action> GetBootAction() override { return boost::shared_ptr<Action>(); }
    Processor::String GetLoaderMenuText(MediumWriter& writer, FilePlacer& placer) override;
    // The loader, then the files of its directory: these are all opened before the first
    // of them is added, so a missing one adds none of them.
    void PlaceFiles(MediumWriter& writer, FilePlacer& placer) override;

    PXEFile GetLoaderFile() override;
    std::vector<PXEFile> GetFiles() override;
    // "pxeboot" with the placed loader path and its target, and a "directory" with one
    // "file" per file when there are any.
    void WriteSetup(MediumWriter& writer, FilePlacer& placer, xml_parser::tag& element) override;

private:
    PXEFile m_loader;
    std::vector<PXEFile> m_files;  // without files: opened on request
};

// The text as it may stand in a loader-menu line; one with a CR or LF raises 0x180013
// naming `field`.
const Processor::String& MenuLineText(const Processor::String& text, const char16_t* field);

}  // namespace Builder
