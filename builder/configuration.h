#pragma once
// The configurations of the builder's object model: one bootable configuration of a product
// (Builder::Configuration), the part a console shows (DisplayableConfiguration), and the
// three package kinds (DOS program, Linux kernel, PXE boot) with the kernel-line editor.
//
// Every interface is a numbered Processor interface; callers move between them only with
// Processor::Cast, which answers an empty reference when the object is not of that kind,
// and never through an implementation class. Texts are Processor::String unless narrow text
// (bytes) is said. What the operations read from a configuration element is described
// with the implementation (builder/configuration_impl.h); getters never raise.
#include "builder/configuration_parameters.h"
#include "common/file_object.h"
#include "fs/i_dir.h"
#include "processor/binary.h"
#include "processor/interface.h"
#include "processor/string.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Builder {

class Product;
class RamdiskRegistry;

// An open file handed from the builder to its caller, or to the RAM-disk writer.
typedef boost::shared_ptr<ro_file> FilePtr;

// A file that a configuration names (the initrd image, the files of its directory and of
// its RAM disk).
struct ConfigurationFile {
    enum : uint32_t {
        kBaseNone = 0,         // found in the configuration's base directory
        kBaseFullPath = 1,     // Path is a full path
        kBaseMediaBuilder = 2  // found in the medium writer's builder directory
    };
    Processor::String Path;  // the element's "src", else its text
    Processor::String Name;  // the element's text; for the initrd its "name"
    uint32_t Base = kBaseNone;
};
typedef std::vector<ConfigurationFile> ConfigurationFileList;

class Configuration : public Processor::Interface {
    PROCESSOR_INTERFACE(Configuration, 0x0A46040Du, Processor::Interface)
public:
    // The owning product; empty once the product is gone (the configuration does not keep
    // it alive).
    virtual Processor::AutoRef<Product> GetProduct() const = 0;
    // The "guid" text narrowed: 38 bytes, braces included.
    virtual std::string GetGuid() const = 0;
    // Always empty; the slot keeps the later operations in place.
    virtual Processor::AutoRef<Processor::Interface> GetReservedObject() const = 0;
    // The add-ons of the initrd element; null when it names none. Owned by the configuration.
    virtual RamdiskRegistry* GetRamdiskRegistry() const = 0;
    virtual Processor::String GetStatusText() const = 0;
    virtual Processor::String GetBootableTitle() const = 0;
    virtual Processor::String GetAsciiTitle() const = 0;
    virtual Processor::String GetBootableDescription() const = 0;
    virtual Processor::String GetConfirmation() const = 0;
    virtual Processor::String GetAsciiConfirmation() const = 0;
    // The icon stored for exactly that size, or empty.
    virtual Processor::AutoRef<Processor::Binary> GetIcon(uint32_t size) const = 0;
    virtual bool IsSnapRestoreAllowed() const = 0;
    virtual Processor::String GetDirectoryName() const = 0;
    virtual const ConfigurationFileList& GetDirectoryFiles() const = 0;
    virtual const ConfigurationFileList& GetRamdiskFiles() const = 0;
    // Replaces the extra files by a copy of the list (the list it returned itself included).
    virtual void SetExtraFiles(const ConfigurationFileList& files) = 0;
    virtual const ConfigurationFileList& GetExtraFiles() const = 0;
    virtual ConfigurationFile GetInitrd() const = 0;
    // The directory the configuration's files are found in; null when there is none. Owned
    // by the configuration.
    virtual i_dir* GetBaseDirectory() const = 0;
    virtual bool IsHidden() const = 0;
    virtual uint32_t GetPriority() const = 0;
};

class DisplayableConfiguration : public Configuration {
    PROCESSOR_INTERFACE(DisplayableConfiguration, 0x0A40980Du, Configuration)
public:
    virtual Processor::String GetTitle() const = 0;
    virtual Processor::String GetDescription() const = 0;
    virtual Processor::String GetVersion() const = 0;
    virtual Processor::String GetLanguage() const = 0;
    // The configuration's own parameter objects (not copies): SetValue on them changes the
    // configuration's parameters.
    virtual ConfigurationParametersList GetParameters() const = 0;
    virtual bool HasFeature(const std::string& name) const = 0;
};

class DosConfiguration : public Processor::Interface {
    PROCESSOR_INTERFACE(DosConfiguration, 0x4516980Du, Processor::Interface)
public:
    virtual FilePtr OpenDosExecutable() = 0;
};

class LinuxConfiguration : public Processor::Interface {
    PROCESSOR_INTERFACE(LinuxConfiguration, 0x34C5B80Du, Processor::Interface)
public:
    // Each null when the package names no such image.
    virtual FilePtr OpenInitrd() = 0;
    virtual FilePtr OpenKernel() = 0;
    virtual FilePtr OpenInitrd64() = 0;
    virtual FilePtr OpenKernel64() = 0;
    virtual std::string GetKernelArguments() const = 0;
    virtual std::string GetKernel64Arguments() const = 0;
};

// A file of a PXE package and where it goes.
struct PXEFile {
    std::u16string Name;
    std::u16string Target;
    FilePtr File;
};

class PXEConfiguration : public Processor::Interface {
    PROCESSOR_INTERFACE(PXEConfiguration, 0x447D480Du, Processor::Interface)
public:
    virtual PXEFile GetLoaderFile() = 0;
    virtual std::vector<PXEFile> GetFiles() = 0;
};

class KernelParametersSetter : public Processor::Interface {
    PROCESSOR_INTERFACE(KernelParametersSetter, 0x2168B20Bu)
public:
    // Edits the "product=" and "media_for" tokens of the kernel arguments.
    virtual void SetKernelParameters(const std::string& parameters) = 0;
};

class ConfigurationImplementationDetails : public Processor::Interface {
    PROCESSOR_INTERFACE(ConfigurationImplementationDetails, 0x24F59483u)
public:
    // The sort key: the product's order in the high 16 bits, the configuration's own in the
    // low 16.
    virtual uint32_t GetOrder() const = 0;
};

}  // namespace Builder
