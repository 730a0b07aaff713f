// The category helpers: names, starting objects, and override paths that are paths of the
// category's own record.
#include "configuration/category_helper.h"

#include "common/testing/code_of.h"
#include "configuration/configuration_error.h"
#include "configuration/configuration_utils.h"
#include "configuration/records/category_bodies.h"
#include "serialization/dual_archive.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace ConfigurationManagement;
using CommonTesting::CodeOf;

// Keeps the transformed path of every typed field written.
class PathCollector : public Serialization::Destination {
public:
    explicit PathCollector(std::set<std::string>& paths) : m_paths(paths) {}
    // Kind and value are ignored, since only the path matters; the set drops repeats, such as
    // those that several elements of a list could give.
    void Put(const std::string& path, Serialization::ValueKind, const std::u16string&) override
    {
        m_paths.insert(Utils::ConfigurationPathTransformer().Transform(path));
    }

private:
    // Belongs to the caller and must outlive the serializer that owns this collector.
    std::set<std::string>& m_paths;
};

std::set<std::string> FieldPaths(const ConfigurationPtr& object)
{
    std::set<std::string> paths;
    // The object is written in full to both destinations, but the XML packet is dropped; only the
    // collector's paths are used.
    auto s = Serialization::MakeDualSerializer(Serialization::CreateXMLPacketSerializer(0),
                                               std::make_unique<PathCollector>(paths));
    // The record is written inside this field so that the transformer gets full paths; the test
    // below expects override paths without this prefix.
    Serialization::SerializerFieldScope field(*s, "SerializedConfig");
    SaveConfigurationBase(*s, object);
    field.Close();
    return paths;
}

TEST(CategoryHelpers, EachCategoryHasItsNameObjectAndOverridePaths)
{
    struct Row {
        uint32_t category;
        std::u16string name;
        size_t paths;
    } rows[] = {
        {0, u"Protection", 0}, {1, u"General", 8}, {2, u"Centralized", 9}, {3, u"ManagedMachine", 2},
        {4, u"VaultRelay", 9},
    };
    for (const Row& row : rows) {
        std::unique_ptr<CategoryHelper> helper = CreateCategoryHelper(row.category);
        EXPECT_EQ(helper->GetCategoryName(), row.name);
        // release() hands the object over, leaving ConfigurationPtr to own it instead of the
        // unique_ptr.
        ConfigurationPtr object(helper->CreateConfiguration().release());
        // Stops the test here on null, as the next lines use the object.
        ASSERT_TRUE(object);
        EXPECT_EQ(object->GetCategory(), row.category);
        EXPECT_TRUE(ConfigurationEqual(object.get(), CreateCategoryObject(row.category).get()));

        const std::set<std::string> overrides = helper->GetOverridePaths();
        // The count catches what the loop below cannot: a missing path, a path listed twice (the
        // set merges them), or an empty table, for which the loop checks nothing.
        EXPECT_EQ(overrides.size(), row.paths) << row.category;
        const std::set<std::string> own = FieldPaths(object);
        // Checked in one direction only: a field of the record without an override path is no
        // failure.
        for (const std::string& path : overrides) {
            EXPECT_EQ(own.count(path), 1u) << path << " is no field of category " << row.category;
            EXPECT_EQ(path.find("SerializedConfig"), std::string::npos) << path;
        }
    }
}

TEST(CategoryHelpers, ANumberWithoutHelperIsRefused)
{
    // 5 is the first number past the last category; the largest value shows that the whole 32-bit
    // range ends in the default case.
    for (uint32_t category : {5u, 6u, std::numeric_limits<uint32_t>::max()}) {
        // Declared outside the try so that the expectations also run, and fail, when nothing is
        // thrown.
        Common::Error e;
        try {
            CreateCategoryHelper(category);
        } catch (const Common::Error& thrown) {
            e = thrown;
        }
        EXPECT_EQ(e.Code(), ErrorCode::kNoCategoryHelper) << category;
        EXPECT_EQ(e.Site(), 0xfdc26d583f002165ull);
        // The number comes back through the argument; starting from 0 keeps an unfilled one from
        // passing as 205.
        uint32_t text = 0;
        EXPECT_TRUE(e.CatalogueNumber(text));
        EXPECT_EQ(text, 205u);
    }
}

}  // namespace
