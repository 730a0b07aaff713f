#pragma once
// What the tests of packages, menu texts and products share: a package directory of real
// files beside the fresh state directory, configurations of the three package kinds read
// from XML text into it, and the builder's registry settings. Tests only.
#include "builder/common_configuration_impl.h"
#include "builder/testing/builder_fixture.h"
#include "common/registry.h"
#include "common/testing/files.h"
#include "fs/winnt_dir.h"
#include "platform/registry_store.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace BuilderTesting {

class PackageFixture : public BuilderFixture {
protected:
    void SetUp() override
    {
        BuilderFixture::SetUp();
        ASSERT_TRUE(m_packages.Make("package-"));
        m_directory.reset(new winnt_dir(m_packages.Path()));
    }

    std::string PackagePath(const std::string& name) const { return m_packages.Path() + "/" + name; }
    // Writes a file of the package directory, with the folders it needs.
    void Put(const std::string& name, const std::string& bytes) const
    {
        std::filesystem::path path(PackagePath(name));
        std::filesystem::create_directories(path.parent_path());
        CommonTesting::WriteFile(path.string(), bytes);
    }

    // A configuration of class C read from the package elements and what else the
    // "configuration" element is to hold; raises what the readers raise.
    template <class C>
    Processor::AutoRef<C> Make(const std::string& package, const std::string& guid = "{00000000-0000-0000-0000-000000000001}")
    {
        std::unique_ptr<xml_parser::tag> root = Parse(ConfigurationXml(package, guid));
        if (!root)
            return {};
        return Processor::Create<C>(&m_product, *root, m_directory.get(), Processor::String(u"splash.png"),
                                    m_product.Order());
    }

    // The object of a configuration class seen as interface T, or empty.
    template <class T, class C>
    static Processor::AutoRef<T> As(const Processor::AutoRef<C>& configuration)
    {
        return Processor::Cast<T>(static_cast<Builder::DisplayableConfiguration*>(configuration.Get()));
    }

    // Any interface of the object, as the packages and scripts are handed one.
    template <class C>
    static Processor::AutoRef<Processor::Interface> Object(const Processor::AutoRef<C>& configuration)
    {
        return Processor::AutoRef<Processor::Interface>(static_cast<Builder::DisplayableConfiguration*>(configuration.Get()));
    }

    // A value under the builder's registry key.
    static void SetBuilderValue(const std::u16string& name, uint32_t type, const std::vector<uint8_t>& data)
    {
        namespace Store = Platform::Registry;
        Store::Key root, key;
        ASSERT_EQ(Store::OpenRoot(Store::kLocalMachine, true, root), 0u);
        ASSERT_EQ(Store::CreateKey(root, u"SOFTWARE\\Vornite\\MediaBuilder", key), 0u);
        ASSERT_EQ(Store::SetValue(key, name, type, data.data(), data.size()), 0u);
    }
    static void SetBuilderValue(const std::u16string& name, const std::u16string& value)
    {
        SetBuilderValue(name, Platform::Registry::kSz, Common::EncodeRegString(value));
    }

    // Writes the product files into the package directory and lists them, in this order, in
    // the builder's product catalogue.
    void Catalogue(const std::vector<std::pair<std::string, std::string>>& files)
    {
        std::vector<std::u16string> paths;
        for (const auto& f : files) {
            Put(f.first, f.second);
            paths.push_back(Common::Utf8ToWide(PackagePath(f.first)));
        }
        SetBuilderValue(u"Products", Platform::Registry::kMultiSz, Common::EncodeRegMultiString(paths));
    }

    TestProduct m_product{2};
    CommonTesting::TempDir m_packages;
    std::unique_ptr<i_dir> m_directory;
};

}  // namespace BuilderTesting
