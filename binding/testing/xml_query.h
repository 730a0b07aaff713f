#pragma once
// Test support: asking xmllint about a packet, so that what we write is read by a tool of
// its own and not by our reader alone.
#include "common/testing/test_shell.h"

#include <cstdint>
#include <string>
#include <vector>

namespace BindingTesting {

struct XPathResult {
    int status = -1;
    std::string value;
};

// The XPath expression over the document; the value without the line end that xmllint adds.
inline XPathResult XPath(const std::vector<uint8_t>& document, const std::string& expression)
{
    TestShell::TempPath file("packet.xml");
    file.Write(std::string(document.begin(), document.end()));
    TestShell::Result r = TestShell::Run("xmllint --nonet --noout --xpath '" + expression + "' " + file.Path());
    // --noout keeps the document itself out; the XPath result is still printed.
    XPathResult x;
    x.status = r.status;
    x.value = r.output;
    while (!x.value.empty() && (x.value.back() == '\n' || x.value.back() == '\r'))
        x.value.pop_back();
    return x;
}

// Whether xmllint takes the document as well-formed XML.
inline bool WellFormed(const std::vector<uint8_t>& document)
{
    return TestShell::XmlLint(std::string(document.begin(), document.end())).status == 0;
}

}  // namespace BindingTesting
