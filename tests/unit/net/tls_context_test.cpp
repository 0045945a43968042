/*
 * Checks that TlsContext loads a certificate together with its encrypted key by asking the
 * pass-phrase callback. It also checks that each unusable mix of files or pass phrase throws a
 * runtime_error whose message names the failing step. TestCertificate writes the fixture files
 * into a temporary folder that lasts for the test.
 */
#include "net/tls_context.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "test_tls.h"

TEST(TlsContext, OpensEncryptedKeyWithPassPhrase) {
    TestCertificate files;
    // Counts how often the callback runs; the expected 1 shows the pass phrase is requested once
    // while the context loads.
    int calls = 0;
    TlsContext context(files.certificateFile, files.keyFile, [&] {
        ++calls;
        return kTestPassPhrase;
    });
    EXPECT_NE(context.native(), nullptr);
    EXPECT_EQ(calls, 1);
}

TEST(TlsContext, ReportsFilesThatCannotBeUsed) {
    TestCertificate files;
    const auto right = [] { return kTestPassPhrase; };
    const auto wrong = [] { return std::string("falsch"); };
    struct Case {
        const char* name;
        std::string certificate;
        std::string key;
        TlsContext::PassPhrase passPhrase;
        const char* expected;  // part of the message
    };
    // Each case breaks one input. The expected text only has to appear somewhere in what(), so
    // cases that fail at the same step share one fragment, as the wrong and the absent pass phrase
    // do.
    const Case cases[] = {
        {"missing certificate", files.folder / "none.pem", files.keyFile, right,
         "cannot load certificate file"},
        {"key as certificate", files.keyFile, files.keyFile, right, "cannot load certificate"},
        {"missing key", files.certificateFile, files.folder / "none.pem", right,
         "cannot open key file"},
        {"wrong pass phrase", files.certificateFile, files.keyFile, wrong, "cannot load key file"},
        {"no pass phrase", files.certificateFile, files.keyFile, nullptr, "cannot load key file"},
        {"key of another certificate", files.certificateFile, files.otherKeyFile, right,
         "does not match"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            TlsContext context(c.certificate, c.key, c.passPhrase);
            // Reached only when the constructor returned normally, which counts as a failure for
            // this case.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos)
                << error.what();
        }
    }
}
