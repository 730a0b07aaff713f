#pragma once
// Test support: XML packets compared as trees, with the password fields decoded, so that a
// golden laid out by hand can hold the passwords in clear while the packet holds their
// password-field form (which differs from one writing to the next). Tests only.
#include "common/text.h"
#include "serialization/credential_pair.h"

#include <pugixml.hpp>

#include <set>
#include <string>
#include <vector>

namespace ArchiveTesting {

// The fields that hold a password in the password-field form.
inline bool IsPasswordField(const std::string& name)
{
    static const std::set<std::string> names{"Password", "archivePassword", "encryptionPassword",
                                             "sourceArchivePassword", "targetArchivePassword"};
    return names.count(name) != 0;
}

namespace Detail {

inline void Canonical(const pugi::xml_node& node, bool decode, int depth, std::string& out)
{
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += node.name();
    for (const pugi::xml_attribute& a : node.attributes())
        out += std::string(" @") + a.name() + "=" + a.value();
    std::string text = node.child_value();
    if (decode && IsPasswordField(node.name()) && !text.empty())
        text = "(decoded)" + Common::WideToUtf8(Serialization::DecodePassword(Common::Utf8ToWide(text)));
    else if (!decode && IsPasswordField(node.name()))
        text = "(decoded)" + text;
    if (!text.empty())
        out += " = " + text;
    out += "\n";
    for (const pugi::xml_node& child : node.children())
        if (child.type() == pugi::node_element)
            Canonical(child, decode, depth + 1, out);
}

}  // namespace Detail

// One line per element (indented name, attributes and text), the password fields of a
// packet decoded; "" when the text is no XML. A golden's passwords are taken as they stand.
inline std::string CanonicalTree(const std::string& xml, bool packet)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size()))
        return "";
    std::string out;
    Detail::Canonical(doc.document_element(), packet, 0, out);
    return out;
}

inline std::string CanonicalPacket(const std::vector<uint8_t>& packet)
{
    return CanonicalTree(std::string(packet.begin(), packet.end()), true);
}

}  // namespace ArchiveTesting
