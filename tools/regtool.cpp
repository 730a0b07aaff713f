// agent-reg: lists, reads, writes and deletes keys and values of the agent's registry.
//
//   agent-reg [--state DIR] list KEY
//   agent-reg [--state DIR] get KEY NAME
//   agent-reg [--state DIR] set KEY NAME TYPE [DATA...]
//   agent-reg [--state DIR] delete KEY [NAME]
//   agent-reg --help
//
// TYPE is sz, expand_sz, multi_sz, dword, qword or binary, in any case, or the same with
// the "REG_" prefix the Windows registry tools use (REG_SZ, REG_DWORD, ...).
//
// KEY is a root (HKLM, HKCU, HKU or their long names) and a path below it, separated by
// backslashes: "HKLM\Software\Vornite". HKCU is the hive of the user running the tool; the
// hive of another user is HKU\S-1-22-1-UID. An empty NAME is the key's default value.
//
// Output is one line per item, fields separated by tabs: "key NAME" for subkeys and
// "value NAME TYPE DATA" for values (list), "TYPE DATA" (get). Strings are printed as
// UTF-8 with control characters as \xHH, multi-strings as their strings separated by tabs,
// numbers in decimal, other data as lower-case hexadecimal.
//
// Exit status: 0 done, 2 no such key, value or state directory, 1 any other failure, 64
// wrong usage. Only "set" makes a state directory that does not exist yet.
#include "common/registry.h"
#include "common/text.h"
#include "platform/registry_store.h"
#include "platform/state_dir.h"
#include "platform/system_error.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace Reg = Platform::Registry;

const int kExitFailure = 1;
const int kExitNotFound = 2;
const int kExitUsage = 64;

const char kUsage[] =
    "usage: agent-reg [--state DIR] list KEY\n"
    "       agent-reg [--state DIR] get KEY NAME\n"
    "       agent-reg [--state DIR] set KEY NAME TYPE [DATA...]\n"
    "       agent-reg [--state DIR] delete KEY [NAME]\n"
    "       agent-reg --help\n"
    "KEY:  HKLM|HKCU|HKU[\\path], for example 'HKLM\\Software\\Vornite'\n"
    "TYPE: sz|expand_sz|multi_sz|dword|qword|binary, in any case, also as REG_SZ, REG_DWORD, ...\n"
    "DATA: one text (sz, expand_sz), texts (multi_sz), a number, decimal or 0x hexadecimal\n"
    "      (dword, qword), hexadecimal digits (binary)\n"
    "The state directory is DIR, else $AGENT_STATE_DIR, else the agent's default.\n";

int Usage(const char* why = nullptr)
{
    if (why)
        std::fprintf(stderr, "agent-reg: %s\n", why);
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

int Fail(const std::string& what, uint32_t err)
{
    std::fprintf(stderr, "agent-reg: %s: error %u (%s)\n", what.c_str(), err,
                 err == Platform::kErrorFileNotFound ? "not found" : "failed");
    return err == Platform::kErrorFileNotFound || err == Platform::kErrorPathNotFound ? kExitNotFound : kExitFailure;
}

bool SameNoCase(const std::string& a, const char* b)
{
    return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

// Splits KEY into its root and the path below it.
bool ParseKey(const std::string& text, uint32_t& root, std::u16string& path)
{
    size_t slash = text.find('\\');
    std::string head = text.substr(0, slash);
    if (SameNoCase(head, "HKLM") || SameNoCase(head, "HKEY_LOCAL_MACHINE"))
        root = Reg::kLocalMachine;
    else if (SameNoCase(head, "HKCU") || SameNoCase(head, "HKEY_CURRENT_USER"))
        root = Reg::kCurrentUser;
    else if (SameNoCase(head, "HKU") || SameNoCase(head, "HKEY_USERS"))
        root = Reg::kUsers;
    else
        return false;
    path = slash == std::string::npos ? std::u16string() : Common::Utf8ToWide(text.substr(slash + 1));
    return true;
}

std::string TypeName(uint32_t type)
{
    switch (type) {
    case Reg::kNone: return "none";
    case Reg::kSz: return "sz";
    case Reg::kExpandSz: return "expand_sz";
    case Reg::kBinary: return "binary";
    case Reg::kDword: return "dword";
    case Reg::kDwordBigEndian: return "dword_be";
    case Reg::kLink: return "link";
    case Reg::kMultiSz: return "multi_sz";
    case Reg::kQword: return "qword";
    default: return "type" + std::to_string(type);
    }
}

std::string Printable(const std::u16string& text)
{
    std::string utf8 = Common::WideToUtf8(text);
    std::string out;
    for (char c : utf8) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", u);
            out += buf;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string Hex(const std::vector<uint8_t>& data)
{
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : data) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string FormatData(uint32_t type, const std::vector<uint8_t>& data)
{
    Common::RegVariant v = Common::DecodeRegValue(type, data);
    if (type == Reg::kLink)
        v = Common::DecodeRegString(data);
    if (const std::u16string* s = boost::get<std::u16string>(&v))
        return Printable(*s);
    if (const std::vector<std::u16string>* list = boost::get<std::vector<std::u16string>>(&v)) {
        std::string out;
        for (size_t i = 0; i < list->size(); ++i)
            out += (i ? "\t" : "") + Printable((*list)[i]);
        return out;
    }
    if (const uint32_t* n = boost::get<uint32_t>(&v))
        return std::to_string(*n);
    if (const uint64_t* n = boost::get<uint64_t>(&v))
        return std::to_string(*n);
    return Hex(data);
}

bool ParseNumber(const std::string& text, uint64_t limit, uint64_t& value)
{
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    errno = 0;
    char* end = nullptr;
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    unsigned long long v = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || !end || *end != '\0' || v > limit)
        return false;
    value = v;
    return true;
}

bool ParseHex(const std::string& text, std::vector<uint8_t>& out)
{
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != ':')
            digits.push_back(c);
    if (digits.size() % 2)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        unsigned v = 0;
        for (int k = 0; k < 2; ++k) {
            int d = Common::Text::HexDigitValue(static_cast<unsigned char>(digits[i + k]));
            if (d < 0)
                return false;
            v = v * 16 + static_cast<unsigned>(d);
        }
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// The tool's own spelling of a type given in any case, with or without the "REG_" prefix
// of the Windows registry tools, which is what most people type first.
std::string CanonicalTypeName(const std::string& given)
{
    std::string name;
    for (char c : given)
        name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (name.compare(0, 4, "reg_") == 0)
        name.erase(0, 4);
    return name;
}

// The typed data of "set" as the registry holds it.
bool EncodeSet(const std::string& givenType, const std::vector<std::string>& args, uint32_t& type,
               std::vector<uint8_t>& data, std::string& why)
{
    const std::string typeName = CanonicalTypeName(givenType);
    uint64_t n = 0;
    if (typeName == "sz" || typeName == "expand_sz") {
        if (args.size() != 1) {
            why = typeName + " takes one text";
            return false;
        }
        type = typeName == "sz" ? Reg::kSz : Reg::kExpandSz;
        data = Common::EncodeRegString(Common::Utf8ToWide(args[0]));
    } else if (typeName == "multi_sz") {
        std::vector<std::u16string> list;
        for (const std::string& a : args) {
            if (a.empty()) {
                why = "multi_sz strings cannot be empty";
                return false;
            }
            list.push_back(Common::Utf8ToWide(a));
        }
        type = Reg::kMultiSz;
        data = Common::EncodeRegMultiString(list);
    } else if (typeName == "dword" || typeName == "qword") {
        bool dword = typeName == "dword";
        if (args.size() != 1 || !ParseNumber(args[0], dword ? 0xFFFFFFFFull : ~0ull, n)) {
            why = typeName + " takes one unsigned number (decimal or 0x hexadecimal)";
            return false;
        }
        type = dword ? Reg::kDword : Reg::kQword;
        Common::EncodeRegValue(dword ? Common::RegVariant(static_cast<uint32_t>(n)) : Common::RegVariant(n), type, data);
    } else if (typeName == "binary") {
        if (args.size() != 1 || !ParseHex(args[0], data)) {
            why = "binary takes one hexadecimal text";
            return false;
        }
        type = Reg::kBinary;
    } else {
        why = "unknown type " + givenType;
        return false;
    }
    return true;
}

int List(const Reg::Key& key)
{
    for (uint32_t i = 0;; ++i) {
        std::u16string name;
        uint32_t err = Reg::EnumKey(key, i, name);
        if (err == Platform::kErrorNoMoreItems)
            break;
        if (err != 0)
            return Fail("list", err);
        std::printf("key\t%s\n", Printable(name).c_str());
    }
    for (uint32_t i = 0;; ++i) {
        std::u16string name;
        uint32_t type = 0;
        std::vector<uint8_t> data;
        uint32_t err = Reg::EnumValue(key, i, name, &type, &data);
        if (err == Platform::kErrorNoMoreItems)
            break;
        if (err != 0)
            return Fail("list", err);
        std::printf("value\t%s\t%s\t%s\n", Printable(name).c_str(), TypeName(type).c_str(),
                    FormatData(type, data).c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::string state;
    if (args.size() >= 2 && args[0] == "--state") {
        state = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() < 2)
        return Usage();
    const std::string command = args[0];
    if (!state.empty()) {
        // A mistyped folder is not made into an empty registry, except to set a value.
        std::error_code ec;
        if (command != "set" && !std::filesystem::is_directory(state, ec)) {
            std::fprintf(stderr, "agent-reg: no state directory %s\n", state.c_str());
            return kExitNotFound;
        }
        Platform::SetStateDirectory(state);
    }
    uint32_t rootId = 0;
    std::u16string path;
    if (!ParseKey(args[1], rootId, path))
        return Usage("the key must start with HKLM, HKCU or HKU");

    const bool write = command == "set" || command == "delete";
    Reg::Key root, key;
    uint32_t err = Reg::OpenRoot(rootId, write, root);
    if (err != 0)
        return Fail("cannot open the registry in " + Platform::StateDirectory(), err);

    if (command == "list" && args.size() == 2) {
        if ((err = Reg::OpenKey(root, path, false, key)) != 0)
            return Fail(args[1], err);
        return List(key);
    }
    if (command == "get" && args.size() == 3) {
        if ((err = Reg::OpenKey(root, path, false, key)) != 0)
            return Fail(args[1], err);
        uint32_t type = 0;
        std::vector<uint8_t> data;
        if ((err = Reg::QueryValue(key, Common::Utf8ToWide(args[2]), &type, &data)) != 0)
            return Fail(args[1] + " " + args[2], err);
        std::printf("%s\t%s\n", TypeName(type).c_str(), FormatData(type, data).c_str());
        return 0;
    }
    if (command == "set" && args.size() >= 4) {
        uint32_t type = 0;
        std::vector<uint8_t> data;
        std::string why;
        if (!EncodeSet(args[3], std::vector<std::string>(args.begin() + 4, args.end()), type, data, why))
            return Usage(why.c_str());
        if ((err = Reg::CreateKey(root, path, key)) != 0)
            return Fail(args[1], err);
        if ((err = Reg::SetValue(key, Common::Utf8ToWide(args[2]), type, data.data(), data.size())) != 0)
            return Fail(args[1] + " " + args[2], err);
        return 0;
    }
    if (command == "delete" && args.size() == 2) {
        if (path.empty())
            return Usage("a root key cannot be deleted");
        if ((err = Reg::DeleteTree(root, path)) != 0)
            return Fail(args[1], err);
        return 0;
    }
    if (command == "delete" && args.size() == 3) {
        if ((err = Reg::OpenKey(root, path, true, key)) != 0)
            return Fail(args[1], err);
        if ((err = Reg::DeleteValue(key, Common::Utf8ToWide(args[2]))) != 0)
            return Fail(args[1] + " " + args[2], err);
        return 0;
    }
    return Usage();
}
