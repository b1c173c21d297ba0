/*
 * Tests minisign signature checking against key pairs made by the real tool. verify_file must
 * accept a file signed by the given key, in both the current and the legacy whole-file form, and
 * refuse a changed file, another key's signature, an edited trusted comment, an oversized file and
 * malformed text. SetUp signs one file, and key() parses the public key anew for each check.
 */
#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/packages.hpp"

namespace sortbay {
namespace {

using test::read_file;
using test::write_file;

// One real key pair from the minisign tool, a second one, and a signed file.
class MinisignTest : public ::testing::Test {
protected:
    void SetUp() override {
        keys = test::make_key_pair(dir / "keys");
        other = test::make_key_pair(dir / "other");
        // 100,007 bytes: above the 1000-byte bound one test passes and below the 1 << 20
        // (1,048,576) bound the others pass.
        write_file(file, std::string(100'000, 'x') + "package");
        test::sign_file(keys, file);
        signature = read_file(file.string() + ".minisig");
    }

    PublicKey key() const { return *parse_public_key(keys.public_key_text()); }

    test::TempDir dir;
    test::KeyPair keys;
    test::KeyPair other;
    std::filesystem::path file = dir / "sortbay-0.2.0-linux-x86_64.tar.gz";
    std::string signature;
};

TEST_F(MinisignTest, AcceptsTheFileItsKeySigned) {
    EXPECT_TRUE(verify_file(file, signature, key(), 1 << 20));
}

TEST_F(MinisignTest, AcceptsTheLegacyWholeFileForm) {
    test::sign_file(keys, file, true);
    const std::string legacy = read_file(file.string() + ".minisig");
    ASSERT_NE(legacy, signature);
    EXPECT_TRUE(verify_file(file, legacy, key(), 1 << 20));
}

TEST_F(MinisignTest, RefusesAChangedFile) {
    // Same length with only the last byte changed, so only the content check can catch it.
    write_file(file, std::string(100'000, 'x') + "packagf");
    const auto verified = verify_file(file, signature, key(), 1 << 20);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), "The signature of sortbay-0.2.0-linux-x86_64.tar.gz does not match.");
}

TEST_F(MinisignTest, RefusesASignatureByAnotherKey) {
    test::sign_file(other, file);
    const auto verified = verify_file(file, read_file(file.string() + ".minisig"), key(), 1 << 20);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), "sortbay-0.2.0-linux-x86_64.tar.gz is signed by another key.");
}

TEST_F(MinisignTest, RefusesAnotherKeysSignatureEvenUnderOurKeyId) {
    test::sign_file(other, file);
    PublicKey ours = key();
    // With the key ids made equal, only the signature bytes themselves can tell the two keys
    // apart.
    ours.key_id = parse_public_key(other.public_key_text())->key_id;
    EXPECT_FALSE(verify_file(file, read_file(file.string() + ".minisig"), ours, 1 << 20));
}

TEST_F(MinisignTest, RefusesAChangedTrustedComment) {
    std::string changed = signature;
    // 18 is the length of the searched text, newline included, so at is the comment's first
    // character; flipping it between x and y changes it whatever it was.
    const std::size_t at = changed.find("\ntrusted comment: ") + 18;
    changed[at] = changed[at] == 'x' ? 'y' : 'x';
    EXPECT_FALSE(verify_file(file, changed, key(), 1 << 20));
}

TEST_F(MinisignTest, ReadsTheTrustedCommentTheToolWrote) {
    EXPECT_EQ(trusted_comment(signature), "sortbay-0.2.0-linux-x86_64.tar.gz");
    // Text with no trusted comment line, or with the comment lacking its "trusted comment: "
    // prefix, gives no comment.
    EXPECT_FALSE(trusted_comment("untrusted comment: x\nAAAA\n"));
    EXPECT_FALSE(trusted_comment("untrusted comment: x\nAAAA\nsortbay-0.2.0-linux-x86_64.tar.gz\nAAAA\n"));
}

TEST_F(MinisignTest, RefusesFilesOverTheSizeBound) {
    EXPECT_FALSE(verify_file(file, signature, key(), 1000));
}

TEST_F(MinisignTest, RefusesSignatureTextsNotInMinisignForm) {
    // Empty text, a web page, a signature cut in half, and text shaped like a signature whose data
    // lines are not a real signature.
    for (const std::string& text : std::vector<std::string>{"", "<html>", signature.substr(0, signature.size() / 2),
                                                            "untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n"}) {
        EXPECT_FALSE(verify_file(file, text, key(), 1 << 20)) << text;
    }
}

TEST(MinisignKey, ReadsTheToolsKeyFileAndRefusesOthers) {
    test::TempDir dir;
    const test::KeyPair keys = test::make_key_pair(dir.path());
    EXPECT_TRUE(read_public_key(keys.public_key));
    EXPECT_FALSE(parse_public_key(""));
    EXPECT_FALSE(parse_public_key("untrusted comment: x\nnot base64\n"));
    // A secret key file is not a public key.
    EXPECT_FALSE(read_public_key(keys.secret_key));
}

}  // namespace
}  // namespace sortbay
