#pragma once
// Test support: a file source description under class number 5 with kind 2, standing where
// the real file source stands once the backup sources exist. It holds one path. Tests only.
#include "policy/records/policy.h"
#include "serialization/object_factory.h"

#include <boost/make_shared.hpp>

#include <string>

namespace PolicyTesting {

constexpr uint32_t kTestSourceClassID = 5;
constexpr uint32_t kTestSourceKind = 2;

class TestFileSource : public PolicyManagement::BackupSourceData {
public:
    TestFileSource() = default;
    explicit TestFileSource(const std::u16string& path) : Path(path) {}

    void Serialize(Serialization::Serializer& s) const override { s.Write("Path", Path); }
    void Deserialize(Serialization::Deserializer& d) override { d.Read("Path", Path); }
    uint32_t GetClassID() const override { return kTestSourceClassID; }
    uint32_t GetPolicyKind() const override { return kTestSourceKind; }

    std::u16string Path;
};

// Registers the factory once per process; later calls find it there.
inline void RegisterTestSource()
{
    Serialization::RegisterObjectFactory(kTestSourceClassID,
                                         boost::make_shared<Serialization::SimpleFactory<TestFileSource>>());
}

inline const TestFileSource* AsTestSource(const PolicyManagement::BackupSourceDataPtr& p)
{
    return dynamic_cast<const TestFileSource*>(p.get());
}

}  // namespace PolicyTesting
