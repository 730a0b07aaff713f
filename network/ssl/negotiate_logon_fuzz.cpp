// The answering side of the Negotiate logon, fed the client's tokens as they come in the
// continuations of the connect-time exchange (u16 length, the token; repeated): SPNEGO and
// Kerberos tokens, whole, cut short, oversized or out of order, against a keytab of its
// own. Each step must refuse or ask for more; none may write past its bound, and no
// caller may be logged on.
#include "network/ssl/client_auth.h"

#include "common/trace.h"

#include <krb5/krb5.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A keytab with a random key of the service, and a realm to read names in.
std::string MakeKeytab()
{
    char pattern[] = "/tmp/negotiate-fuzz-XXXXXX";
    if (!::mkdtemp(pattern))
        std::abort();
    const std::string dir = pattern;
    std::ofstream(dir + "/krb5.conf") << "[libdefaults]\n  default_realm = AGENT.TEST\n";
    ::setenv("KRB5_CONFIG", (dir + "/krb5.conf").c_str(), 1);
    ::setenv("KRB5RCACHEDIR", dir.c_str(), 1);
    const std::string keytab = dir + "/service.keytab";
    krb5_context context = nullptr;
    krb5_principal principal = nullptr;
    krb5_keytab kt = nullptr;
    krb5_keytab_entry entry{};
    if (krb5_init_context(&context) != 0 ||
        krb5_parse_name(context, "VorniteAgent/localhost@AGENT.TEST", &principal) != 0 ||
        krb5_c_make_random_key(context, ENCTYPE_AES256_CTS_HMAC_SHA1_96, &entry.key) != 0 ||
        krb5_kt_resolve(context, ("FILE:" + keytab).c_str(), &kt) != 0)
        std::abort();
    entry.principal = principal;
    entry.vno = 1;
    if (krb5_kt_add_entry(context, kt, &entry) != 0)
        std::abort();
    krb5_free_keyblock_contents(context, &entry.key);
    krb5_kt_close(context, kt);
    krb5_free_principal(context, principal);
    krb5_free_context(context);
    return keytab;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string keytab = [] {
        Common::Trace::SetThreshold(5);
        return MakeKeytab();
    }();
    Network::NegotiateLogon logon(nullptr, keytab);
    std::vector<uint8_t> out(logon.MaxTokenSize() + 16, 0xEE);
    size_t at = 0;
    for (int leg = 0; leg < 8 && at + 2 <= size; ++leg) {
        size_t length = data[at] | (data[at + 1] << 8);
        at += 2;
        if (length > size - at)
            length = size - at;
        size_t written = 0;
        const uint32_t step = logon.Step(data + at, length, out.data(), written);
        at += length;
        if (written > logon.MaxTokenSize() || out[logon.MaxTokenSize()] != 0xEE)
            std::abort();
        // No token of the fuzzer holds a ticket of the keytab's random key.
        if (step == Network::kAuthComplete || (step == Network::kAuthFailed && logon.Error() == 0))
            std::abort();
        if (step != Network::kAuthContinue)
            break;
    }
    return 0;
}
