#pragma once
// Core::ArgumentProcessor: the service's start-up options as the service host reads them.
//
// The arguments are read in pairs: each name is followed by its value, and a name needs no
// leading dash. An odd count leaves the last name with an empty value; a negative count
// (no arguments at all, less the program's name) stands for one empty name with an empty
// value. A name given twice is kept twice, in the order given; lookups answer its first
// value. The options never change after construction, so any thread may read them.
#include <cstdint>
#include <map>
#include <string>

namespace Core {

class ArgumentProcessor {
public:
    // By name; equal names in the order given.
    typedef std::multimap<std::string, std::string> Arguments;

    virtual ~ArgumentProcessor() = default;
    // True for a name given with or without a value.
    virtual bool HasArgument(const std::string& key) const = 0;
    // The first value of the name, or an empty string.
    virtual void GetArgument(std::string& value, const std::string& key) const = 0;
    virtual const Arguments& GetArguments() const = 0;

    std::string GetArgument(const std::string& key) const
    {
        std::string value;
        GetArgument(value, key);
        return value;
    }
};

class ArgumentProcessorImpl : public ArgumentProcessor {
public:
    // `count` strings of `arguments` (a null array or a null string reads as none, or as an
    // empty string).
    ArgumentProcessorImpl(int32_t count, const char* const* arguments);

    using ArgumentProcessor::GetArgument;
    bool HasArgument(const std::string& key) const override;
    void GetArgument(std::string& value, const std::string& key) const override;
    const Arguments& GetArguments() const override { return m_arguments; }

private:
    Arguments m_arguments;
};

}  // namespace Core
