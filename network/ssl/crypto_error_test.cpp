/*
 * Checks how entries of OpenSSL's error queue become Common::Error values: a single record, a
 * chain of reasons and one joined text. The tests raise entries themselves, call the Network
 * functions and read the parameters back through two small helpers. The queue outlives a test on
 * its thread, so the tests that count or order entries empty it first.
 */
#include "network/ssl/crypto_error.h"

#include "platform/thread_id.h"

#include "common/text.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// A missing parameter gives "<absent>", which keeps it apart from one that is there but holds an
// empty text. The tests of "Data" rely on that difference.
std::string StringParameter(const Common::Error& e, const char* name)
{
    std::u16string v;
    return e.GetStringParameter(name, v) ? Common::WideToUtf8(v) : std::string("<absent>");
}

// Returns -1 for a missing parameter, so a stored 0, such as the line of a record made without
// one, still differs from absence.
int64_t IntParameter(const Common::Error& e, const char* name)
{
    int64_t v = -1;
    return e.GetIntParameter(name, v) ? v : -1;
}

TEST(CryptoError, RecordCarriesTheQueueEntryInItsParameters)
{
    Common::Error e = Network::CreateCryptoError(7, 0x30411, "main text", 99, "error:1234:lib::reason", "crypto/x.c",
                                                 1234, "extra");
    EXPECT_EQ(e.Code(), 0x30411u);
    EXPECT_EQ(e.Site(), 7u);
    EXPECT_EQ(e.NarrowText(), "main text");
    EXPECT_EQ(IntParameter(e, "CryptoThreadID"), 99);
    EXPECT_EQ(IntParameter(e, "Line"), 1234);
    EXPECT_EQ(StringParameter(e, "File"), "crypto/x.c");
    EXPECT_EQ(StringParameter(e, "ErrorString"), "error:1234:lib::reason");
    EXPECT_EQ(StringParameter(e, "Data"), "extra");
    EXPECT_EQ(StringParameter(e, "Other"), "<absent>");
    EXPECT_EQ(e.ParameterNames(), "$module,CryptoThreadID,ErrorString,File,Line,Data");
    // It travels like every error: the byte form carries the parameters.
    Common::Error back;
    std::vector<uint8_t> bytes = Common::SerializeErrorToBuffer(e);
    ASSERT_TRUE(Common::Error::Deserialize(back, bytes.data(), bytes.size()));
    EXPECT_EQ(StringParameter(back, "File"), "crypto/x.c");
    EXPECT_EQ(IntParameter(back, "Line"), 1234);
}

// Null texts leave their parameters out, while the integers are stored even when 0. Code 0
// overrides the other arguments: the call with texts and a line still equals NoError().
TEST(CryptoError, AbsentTextsAndCodeZero)
{
    Common::Error e = Network::CreateCryptoError(1, 0x30411, nullptr, 1, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(e.Code(), 0x30411u);
    EXPECT_EQ(e.GetTextKind(), Common::Error::TextNone);
    EXPECT_EQ(StringParameter(e, "File"), "<absent>");
    EXPECT_EQ(StringParameter(e, "ErrorString"), "<absent>");
    EXPECT_EQ(StringParameter(e, "Data"), "<absent>");
    EXPECT_EQ(IntParameter(e, "Line"), 0);
    EXPECT_TRUE(Network::CreateCryptoError(1, 0, "text", 1, "s", "f", 1, "d") == Common::Error::NoError());
}

TEST(CryptoError, ThreeQueueEntriesGiveFourErrorsNewestFirst)
{
    ERR_clear_error();
    Common::Error given(0x55, 0x30002, "the step that failed");
    // The first raise must stay on the line right after this one and the second directly below it,
    // because the test expects their "Line" values to be firstLine and firstLine + 1.
    const int firstLine = __LINE__ + 1;
    ERR_raise_data(ERR_LIB_X509, X509_R_KEY_VALUES_MISMATCH, "first %d", 1);
    ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
    ERR_raise_data(ERR_LIB_X509, X509_R_WRONG_TYPE, "third");

    Common::Error chain = Network::AppendOpenSslErrors(given);
    EXPECT_EQ(ERR_peek_error(), 0u) << "the queue is emptied";
    std::vector<Common::Error> links;
    // Walks from the newest entry through the reasons until the no-error value ends the loop:
    // links[0] holds "third", links[1] the entry without data, links[2] "first 1" and links[3] a
    // copy of the given error.
    for (Common::Error e = chain; e.IsFailure(); e = e.Reason())
        links.push_back(e);
    ASSERT_EQ(links.size(), 4u) << "three entries and the given error";
    EXPECT_EQ(StringParameter(links[0], "Data"), "third");
    EXPECT_EQ(StringParameter(links[1], "Data"), "") << "an entry without a text has empty data";
    EXPECT_EQ(StringParameter(links[2], "Data"), "first 1");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(links[i].Code(), 0x30411u);
        EXPECT_EQ(IntParameter(links[i], "CryptoThreadID"), static_cast<int64_t>(Platform::CurrentThreadId()));
        EXPECT_NE(StringParameter(links[i], "File").find("crypto_error_test.cpp"), std::string::npos);
        EXPECT_NE(StringParameter(links[i], "ErrorString").find("error:"), std::string::npos);
    }
    EXPECT_EQ(IntParameter(links[2], "Line"), firstLine);
    EXPECT_EQ(IntParameter(links[1], "Line"), firstLine + 1);
    EXPECT_EQ(links[0].NarrowText(), "wrong type");
    EXPECT_EQ(links[2].NarrowText(), "key values mismatch");
    EXPECT_EQ(links[3].Code(), 0x30002u);
    EXPECT_EQ(links[3].NarrowText(), "the step that failed");
    EXPECT_FALSE(given.HasReason()) << "the caller's error is left as it was";

    // An empty queue gives the error itself.
    EXPECT_TRUE(Network::AppendOpenSslErrors(given) == given);
}

// The queue entry goes on top and what the caller had stays below it: 0x30411, then 0x30002, then
// 0x40005.
TEST(CryptoError, GivenErrorKeepsItsOwnReason)
{
    ERR_clear_error();
    Common::Error given(0x55, 0x30002, "the step that failed");
    given.SetCause(Common::Error(0x56, 0x40005, "what the caller knew"));
    ERR_raise(ERR_LIB_X509, X509_R_WRONG_TYPE);
    Common::Error chain = Network::AppendOpenSslErrors(given);
    EXPECT_EQ(chain.Code(), 0x30411u);
    EXPECT_EQ(chain.Reason().Code(), 0x30002u);
    EXPECT_EQ(chain.Reason().Reason().Code(), 0x40005u);
    EXPECT_EQ(given.Reason().Code(), 0x40005u);
}

TEST(CryptoError, QueueIsPerThread)
{
    ERR_clear_error();
    ERR_raise(ERR_LIB_X509, X509_R_WRONG_TYPE);
    Common::Error other;
    // The new thread's queue is empty, so it gets its error back without a reason, while the entry
    // raised on the main thread stays where it is.
    std::thread t([&] { other = Network::AppendOpenSslErrors(Common::Error(1, 0x30002, "elsewhere")); });
    t.join();
    EXPECT_FALSE(other.HasReason());
    EXPECT_EQ(other.Code(), 0x30002u);
    EXPECT_NE(ERR_peek_error(), 0u);
    ERR_clear_error();
}

TEST(CryptoError, MakeOpenSslErrorListsTheQueueOldestFirst)
{
    ERR_clear_error();
    ERR_raise(ERR_LIB_X509, X509_R_KEY_VALUES_MISMATCH);
    ERR_raise(ERR_LIB_X509, X509_R_WRONG_TYPE);
    Common::Error e = Network::MakeOpenSslError(9, "signing failed");
    EXPECT_EQ(e.Code(), 0x30411u);
    EXPECT_EQ(e.Site(), 9u);
    const std::string& text = e.NarrowText();
    // With position 0, rfind can match only at the start, so this tests the prefix.
    ASSERT_EQ(text.rfind("signing failed: \n", 0), 0u) << text;
    size_t mismatch = text.find("key values mismatch");
    size_t wrongType = text.find("wrong type");
    ASSERT_NE(mismatch, std::string::npos) << text;
    ASSERT_NE(wrongType, std::string::npos) << text;
    EXPECT_LT(mismatch, wrongType);
    EXPECT_EQ(text.back(), '\n');
    // One line feed after the colon and one after each of the two entries make three.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_EQ(ERR_peek_error(), 0u);

    // A failed step is a failure even when the library said nothing.
    Common::Error silent = Network::MakeOpenSslError(10, "Error while signing certificate");
    EXPECT_EQ(silent.Code(), 0x30411u);
    EXPECT_EQ(silent.NarrowText(), "Error while signing certificate");
}

}  // namespace
