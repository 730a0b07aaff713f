#pragma once
// CommonConfigurationImpl<P>: the configuration class over a package P (DosPackageBaseImpl,
// LinuxPackageBaseImpl or PXEPackageBaseImpl): one object that answers for the displayable
// configuration read from the "configuration" element and for its package. Made by a
// product from its configuration element (CreateConfiguration); raises what the readers of
// either part raise, and is then not made.
#include "builder/configuration_impl.h"
#include "builder/package_impl.h"

#include <cstdint>

namespace Builder {

template <class P>
class CommonConfigurationImpl : public DisplayableConfigurationImpl, public P {
public:
    CommonConfigurationImpl(Product* product, const xml_parser::tag& element, i_dir* directory,
                            const Processor::String& splashName, uint16_t productOrder)
        : DisplayableConfigurationImpl(product, element, directory, splashName, productOrder), P(element, directory)
    {
    }

    Processor::QueryResult QueryInterface(uint32_t number) override
    {
        // Both parts are setup writers; the common layer answers for the one object.
        if (number != ProductsSetupDetails::kInterfaceNumber) {
            Processor::QueryResult r = P::QueryPackage(number);
            if (r)
                return r;
        }
        return DisplayableConfigurationImpl::QueryInterface(number);
    }

    Processor::String GetSplashName() const override { return SplashName(); }
    Processor::String GetIconName() const override { return IconReader::GetIconName(); }

    // Nothing for a hidden configuration; else a "configuration" element with the
    // displayable part and then the package part.
    void WriteSetup(MediumWriter& writer, FilePlacer& placer, xml_parser::tag& parent) override
    {
        if (IsHidden())
            return;
        xml_parser::tag* element = parent.add_child("configuration");
        DisplayableConfigurationImpl::WriteSetup(writer, placer, *element);
        P::WriteSetup(writer, placer, *element);
    }

protected:
    ~CommonConfigurationImpl() override = default;
};

typedef CommonConfigurationImpl<DosPackageBaseImpl> DosConfigurationImpl;
typedef CommonConfigurationImpl<LinuxPackageBaseImpl> LinuxConfigurationImpl;
typedef CommonConfigurationImpl<PXEPackageBaseImpl> PXEConfigurationImpl;

}  // namespace Builder
