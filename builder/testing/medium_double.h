#pragma once
// A medium writer and file placer for tests, in one object that records every call in
// order and keeps the bytes of each file it is handed. Paths are made from what the placer
// is asked, so a test sees which name, target and number went in:
//   PlaceFile(name, n)               "/p<n>/<name>"
//   PlaceTargetFile(name, target, n) "/t<n>/<name>><target>"
// The path prefix is the next of `prefixes` (the last one repeats). It answers
// ParameterlessMedium when `parameterless` is set. Tests only.
#include "builder/medium.h"
#include "common/text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace BuilderTesting {

class MediumDouble : public Builder::MediumWriter, public Builder::FilePlacer, public Builder::ParameterlessMedium {
public:
    struct Added {
        std::u16string path;
        std::string bytes;
    };

    Processor::QueryResult QueryInterface(uint32_t number) override
    {
        if (number == Builder::ParameterlessMedium::kInterfaceNumber && parameterless)
            return Processor::QueryFor<Builder::ParameterlessMedium>(this, number);
        return Processor::QueryResult();
    }

    void AddFile(const Builder::FilePtr& file, const std::u16string& path) override
    {
        calls.push_back("AddFile " + Common::WideToUtf8(path));
        Added a;
        a.path = path;
        if (file) {
            char buffer[4096];
            size_t n;
            while ((n = file->read(buffer, sizeof buffer)) > 0)
                a.bytes.append(buffer, n);
        } else {
            calls.back() += " (null)";
        }
        added.push_back(a);
    }
    Processor::String GetPathPrefix() override
    {
        calls.push_back("GetPathPrefix");
        if (prefixes.empty())
            return Processor::String();
        std::u16string prefix = prefixes[prefixUsed < prefixes.size() ? prefixUsed : prefixes.size() - 1];
        ++prefixUsed;
        return Processor::String(prefix);
    }
    i_dir* GetBuilderDirectory() override { return builder; }
    Processor::String PlaceTargetFile(const std::u16string& name, const std::u16string& target, uint32_t number) override
    {
        calls.push_back("PlaceTargetFile " + Common::WideToUtf8(name) + " " + Common::WideToUtf8(target) + " " +
                        std::to_string(number));
        if (!placedPath.empty())
            return Processor::String(placedPath);
        return Processor::String(u"/t" + Number(number) + u"/" + name + u">" + target);
    }
    Processor::String PlaceFile(const std::u16string& name, uint32_t number) override
    {
        calls.push_back("PlaceFile " + Common::WideToUtf8(name) + " " + std::to_string(number));
        if (!placedPath.empty())
            return Processor::String(placedPath);
        return Processor::String(u"/p" + Number(number) + u"/" + name);
    }

    bool parameterless = false;
    std::vector<std::u16string> prefixes;
    size_t prefixUsed = 0;
    // When set, every placed path is this one.
    std::u16string placedPath;
    i_dir* builder = nullptr;
    std::vector<std::string> calls;
    std::vector<Added> added;

private:
    static std::u16string Number(uint32_t n) { return Common::WidenAscii(std::to_string(n)); }
};

}  // namespace BuilderTesting
