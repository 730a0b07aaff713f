#pragma once
// What the builder hands to, and takes from, the caller that writes a boot medium.
//
// MediumWriter and FilePlacer are the caller's objects: the writer receives the files that
// go onto the medium, the placer decides where a package file lies on it and must answer
// the same path for the same question. No class of the builder implements them.
// ConfigurationPlacement is what a boot package contributes to a medium, and
// ProductsSetupDetails lets products and configurations describe themselves in the setup
// document (an XML tag tree that the caller builds).
#include "builder/configuration.h"
#include "common/xml/xml_parser.h"
#include "fs/i_dir.h"
#include "processor/interface.h"
#include "processor/string.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace Builder {

class Action;

class MediumWriter : public Processor::Interface {
public:
    // Puts the file onto the medium under the path; the writer takes the file over.
    virtual void AddFile(const FilePtr& file, const std::u16string& path) = 0;
    // The text put before every placed path in menu texts and setup elements.
    virtual Processor::String GetPathPrefix() = 0;
    // Where RAM-disk files with base "mediabuilder" are opened; owned by the writer.
    virtual i_dir* GetBuilderDirectory() = 0;
};

class FilePlacer : public Processor::Interface {
public:
    // The path under which the file lies on the medium.
    virtual Processor::String PlaceTargetFile(const std::u16string& name, const std::u16string& target,
                                              uint32_t number) = 0;
    // The same for a file without a target.
    virtual Processor::String PlaceFile(const std::u16string& name, uint32_t number) = 0;
};

// Answered by a medium writer whose medium takes no parameters: the packages then put no
// parameters document on it and leave the Linux RAM disk as it is. The packages only ask
// whether a writer answers it.
class ParameterlessMedium : public Processor::Interface {
    PROCESSOR_INTERFACE(ParameterlessMedium, 0x215219C2u)
};

class ProductsSetupDetails : public Processor::Interface {
    PROCESSOR_INTERFACE(ProductsSetupDetails, 0x0D1919C2u)
public:
    // Appends this object's description to `parent`.
    virtual void WriteSetup(MediumWriter& writer, FilePlacer& placer, xml_parser::tag& parent) = 0;
};

class ConfigurationPlacement : public Processor::Interface {
    PROCESSOR_INTERFACE(ConfigurationPlacement, 0x244099C2u)
public:
    virtual Processor::String GetSplashName() const = 0;
    virtual Processor::String GetIconName() const = 0;
    // Only Linux packages give one.
    virtual boost::shared_ptr<Action> GetBootAction() = 0;
    virtual Processor::String GetLoaderMenuText(MediumWriter& writer, FilePlacer& placer) = 0;
    // Empty in every package kind; the slot keeps the later operations in place.
    virtual Processor::String GetReservedText() const = 0;
    // The bootable title of the same object seen as a Configuration; empty when it is none.
    virtual Processor::String GetTitle() = 0;
    virtual void PlaceFiles(MediumWriter& writer, FilePlacer& placer) = 0;
    // Does nothing in every package kind.
    virtual void Reserved() = 0;
    // A package file, found in the package directory and then in the builder's installation
    // directory; a file that is not found raises an error.
    virtual FilePtr OpenPackageFile(const std::u16string& name) = 0;
};

}  // namespace Builder
