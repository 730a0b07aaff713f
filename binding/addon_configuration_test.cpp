#include "binding/addon_configuration.h"

#include "common/testing/files.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_catalogue.h"
#include "common/text.h"
#include "common/xml/xml_parser.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

using Core::AddonConfiguration;
namespace Code = Core::AddonErrorCode;

class AddonConfigurationFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Make("addon-config-"));
        ASSERT_TRUE(CommonTesting::LoadCatalogue({{543, u"Недопустимый файл конфигурации."}}).IsSuccess());
    }
    std::u16string Write(const std::string& name, const std::string& text, mode_t mode = 0644)
    {
        std::string path = m_dir.Path() + "/" + name;
        CommonTesting::WriteFile(path, text);
        ::chmod(path.c_str(), mode);
        return Common::Utf8ToWide(path);
    }
    std::u16string Dir() const { return Common::Utf8ToWide(m_dir.Path()); }
    std::vector<std::u16string> Modules(const AddonConfiguration& c)
    {
        std::vector<std::u16string> out{u"stale"};
        c.GetModules(out);
        return out;
    }

    CommonTesting::TempDir m_dir;
};

TEST_F(AddonConfigurationFiles, ModulesAreFoundByTheElementTable)
{
    std::u16string file = Write("a.config",
                                "<configuration>"
                                "<module path='/lib/one.so'/>"
                                "<addons><addons><addons><module path='/lib/deep.so'/></addons></addons></addons>"
                                "<other><module path='/lib/hidden.so'/></other>"
                                "<module/>"
                                "<Module path='/lib/capital.so'/>"
                                "<addons><module path='relative.so'/><module path='/lib/two.so'/></addons>"
                                "<module path='C:\\lib\\windows.so'/><module path='\\\\?\\C:\\lib\\long.so'/>"
                                "</configuration>");
    AddonConfiguration c;
    Common::Error result(1, 1);
    c.LoadFile(result, file);
    ASSERT_TRUE(result.IsSuccess()) << Common::WideToUtf8(result.Text());
    // Paths in Windows form as the file manager takes them.
    EXPECT_EQ(Modules(c), (std::vector<std::u16string>{u"/lib/one.so", u"/lib/deep.so", Dir() + u"/relative.so",
                                                       u"/lib/two.so", u"/lib/windows.so", u"/lib/long.so"}));
}

TEST_F(AddonConfigurationFiles, FilesContributeInTheOrderOfTheirPaths)
{
    std::u16string b = Write("b.config", "<addons><module path='/b.so'/></addons>");
    std::u16string a = Write("a.config", "<addons><module path='/a1.so'/><module path='/a2.so'/></addons>");
    AddonConfiguration c({b, a});
    EXPECT_EQ(Modules(c), (std::vector<std::u16string>{u"/a1.so", u"/a2.so", u"/b.so"}));
    // Loaded again, a file contributes again.
    Common::Error result;
    c.LoadFile(result, b);
    EXPECT_EQ(Modules(c), (std::vector<std::u16string>{u"/a1.so", u"/a2.so", u"/b.so", u"/b.so"}));
}

TEST_F(AddonConfigurationFiles, TheBinaryFormIsReadToo)
{
    xml_parser::tag root("root");
    root.add_child("module")->set_attribute("path", "/bin.so");
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(xml_parser::write_binary(root, bytes).IsSuccess());
    std::u16string file = Write("bin.config", std::string(bytes.begin(), bytes.end()));
    AddonConfiguration c({file});
    EXPECT_EQ(Modules(c), (std::vector<std::u16string>{u"/bin.so"}));
}

TEST_F(AddonConfigurationFiles, UnreadableOrUntrustedFilesFail)
{
    struct Case {
        const char* what;
        std::u16string path;
        uint32_t code;
    } cases[] = {
        {"missing", Dir() + u"/missing.config", Code::kInvalidConfiguration},
        {"not XML", Write("bad.config", "<addons><module path='/x.so'>"), Code::kInvalidConfiguration},
        {"group-writable", Write("open.config", "<addons/>", 0664), Code::kUntrusted},
        {"world-writable", Write("open2.config", "<addons/>", 0666), Code::kUntrusted},
    };
    for (const Case& c : cases) {
        AddonConfiguration config;
        Common::Error result;
        config.LoadFile(result, c.path);
        EXPECT_EQ(result.Code(), c.code) << c.what;
        EXPECT_EQ(result.Text(), u"Недопустимый файл конфигурации.: " + c.path) << c.what;
        EXPECT_TRUE(Modules(config).empty()) << c.what;
    }
    // The constructor throws the first failure.
    EXPECT_THROW(AddonConfiguration({Dir() + u"/missing.config"}), Common::Error);

    // A folder others may write to makes its files untrusted.
    ::chmod(m_dir.Path().c_str(), 0777);
    std::u16string file = Write("fine.config", "<addons/>");
    AddonConfiguration config;
    Common::Error result;
    config.LoadFile(result, file);
    EXPECT_EQ(result.Code(), Code::kUntrusted);
    ::chmod(m_dir.Path().c_str(), 0700);
}

}  // namespace
