// Packs the message catalogue: reads the texts source (resources/catalogue.tsv) and writes
// the catalogue image (docs/formats.md, "Message catalogue image").
//
//   catalogue_packer [--count N] SOURCE IMAGE
//
// N is the number of texts (2512, the count the module requires); the tests build images of
// other counts with it.
#include "common/message_catalogue.h"
#include "common/text.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

bool Unescape(const std::string& in, std::string& out, std::string& why)
{
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        if (i + 1 == in.size()) {
            why = "a backslash at the end of the text";
            return false;
        }
        char c = in[++i];
        if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == '\\')
            out += '\\';
        else {
            why = std::string("unknown escape \\") + c;
            return false;
        }
    }
    return true;
}

int Fail(const std::string& source, size_t line, const std::string& why)
{
    std::cerr << source << ":" << line << ": " << why << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    uint32_t count = Common::MessageCatalogue::kTextCount;
    int arg = 1;
    if (argc == 5 && std::string(argv[1]) == "--count") {
        count = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
        arg = 3;
    } else if (argc != 3) {
        std::cerr << "usage: catalogue_packer [--count N] SOURCE IMAGE\n";
        return 2;
    }
    const std::string source = argv[arg];
    const std::string target = argv[arg + 1];
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        std::cerr << source << ": cannot be opened\n";
        return 1;
    }
    std::vector<std::u16string> texts(count);
    std::vector<bool> seen(count, false);
    std::string line;
    size_t lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.empty() || line[0] == '#')
            continue;
        if (line.back() == '\r')
            return Fail(source, lineNo, "a carriage return at the end of the line");
        size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0)
            return Fail(source, lineNo, "no NUMBER<TAB>TEXT");
        uint64_t number = 0;
        if (line.find_first_not_of("0123456789") < tab || !Common::ParseNumber(number, line.substr(0, tab), 10))
            return Fail(source, lineNo, "the number is not decimal");
        if (number >= count)
            return Fail(source, lineNo, "number " + std::to_string(number) + " is outside the catalogue of " +
                                            std::to_string(count) + " texts");
        if (seen[number])
            return Fail(source, lineNo, "number " + std::to_string(number) + " is given twice");
        seen[number] = true;
        std::string text, why;
        if (!Unescape(line.substr(tab + 1), text, why))
            return Fail(source, lineNo, why);
        std::u16string wide = Common::Utf8ToWide(text);
        if (Common::WideToUtf8(wide) != text)
            return Fail(source, lineNo, "the text is not UTF-8");
        texts[number] = wide;
    }
    std::string image = Common::MessageCatalogue::BuildImage(texts.data(), texts.size());
    std::string temp = target + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(image.data(), static_cast<std::streamsize>(image.size()));
        if (!out) {
            std::cerr << temp << ": cannot be written\n";
            return 1;
        }
    }
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        std::cerr << target << ": cannot be replaced\n";
        return 1;
    }
    return 0;
}
