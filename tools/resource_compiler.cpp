// Compiles the resource file: reads its XML text (resources/resource.xml), checks it as the
// module's reader will, and writes the binary form ("BXML", docs/formats.md).
//
//   resource_compiler SOURCE OUTPUT
#include "common/resource.h"
#include "common/text.h"
#include "common/xml/xml_parser.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: resource_compiler SOURCE OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << argv[1] << ": cannot be opened\n";
        return 1;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unique_ptr<xml_parser::tag> root;
    xml_parser::parse_error error;
    if (!xml_parser::parse(root, text.data(), text.size(), &error)) {
        std::cerr << argv[1] << ":" << error.line << ":" << error.column << ": " << error.message << "\n";
        return 1;
    }
    std::vector<uint8_t> binary;
    Common::Error e = xml_parser::write_binary(*root, binary);
    if (e.IsSuccess())
        e = Common::Resource::Load(binary.data(), binary.size());
    if (e.IsFailure()) {
        std::cerr << argv[1] << ": " << Common::WideToUtf8(Common::ErrorLongText(e)) << "\n";
        return 1;
    }
    std::string temp = std::string(argv[2]) + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(binary.data()), static_cast<std::streamsize>(binary.size()));
        if (!out) {
            std::cerr << temp << ": cannot be written\n";
            return 1;
        }
    }
    if (std::rename(temp.c_str(), argv[2]) != 0) {
        std::cerr << argv[2] << ": cannot be replaced\n";
        return 1;
    }
    return 0;
}
