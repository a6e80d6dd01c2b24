// Reading and verifying the update site's signed manifest, and the hexadecimal reader it
// uses, against envelopes signed with a key pair made by the test.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "update/hex.h"
#include "update/manifest.h"
#include "update_test_support.h"

namespace {

using testing_support::UpdateSigner;
using update::MANIFEST_REJECTED;
using update::MANIFEST_UNREADABLE;
using update::read_signed_release;

const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kRelease = testing_support::release_text("0.3.25", "quillan-0.3.25.exe", kDigest);

std::string json_string(const std::string& s) { return nlohmann::json(s).dump(); }

// An array nested `levels` deep: [[[...]]].
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// A record's text with one more member, "deep", holding an array nested `levels` deep.
std::string with_deep_key(const std::string& record, std::size_t levels) {
    return R"({"deep":)" + nested(levels) + "," + record.substr(1);
}

TEST(HexToBytes, ReadsPairsAndRefusesTheRest) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    const std::vector<Case> cases = {
        {"", std::string()},
        {"00ff", std::string("\x00\xff", 2)},
        {"0A0b", std::string("\x0a\x0b", 2)},
        {"+a", std::string("\x0a")},
        {"+F7f", std::string("\x0f\x7f", 2)},
        {"a+", std::nullopt},
        {"++", std::nullopt},
        {"+-", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"abc", std::nullopt},
        {"0g", std::nullopt},
        {"\xc3\xa9", std::nullopt},  // é: two bytes, even length, outside ASCII
        {"00\xc3\xa9", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(update::hex_to_bytes(c.text), c.bytes) << "text: " << c.text;
}

class SignedManifest : public ::testing::Test {
protected:
    UpdateSigner signer;
    std::string key() const { return signer.public_key_hex(); }
    Result<update::Release> read(const std::string& body) const { return read_signed_release(body, key()); }
    std::string read_error(const std::string& body) const {
        auto r = read(body);
        return r ? "(accepted)" : r.error();
    }
};

TEST_F(SignedManifest, AReleaseSignedByTheMakerReadsWithItsPackage) {
    auto release = read(signer.envelope(kRelease));
    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ(release->version, "0.3.25");
    ASSERT_EQ(release->files.size(), 1u);
    EXPECT_EQ(release->files.at("windows").name, "quillan-0.3.25.exe");
    EXPECT_EQ(release->files.at("windows").sha256, kDigest);
}

TEST_F(SignedManifest, EnvelopeFormsThatRead) {
    const std::string payload = json_string(kRelease);
    const std::string sig = signer.sig_hex(kRelease);
    std::string upper = sig;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string mixed = sig;
    for (std::size_t i = 0; i < mixed.size(); i += 3) mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
    // A pair "0x" may also be written "+x".
    std::string plus = sig;
    for (std::size_t i = 0; i < plus.size(); i += 2)
        if (plus[i] == '0') plus[i] = '+';
    ASSERT_NE(plus, sig) << "the signature has no pair starting with 0";

    const std::vector<std::string> bodies = {
        R"({"payload":)" + payload + R"(,"sig":")" + upper + "\"}",
        R"({"payload":)" + payload + R"(,"sig":")" + mixed + "\"}",
        R"({"payload":)" + payload + R"(,"sig":")" + plus + "\"}",
        R"({"sig":")" + sig + R"(","payload":)" + payload + "}",
        R"({"note":{"a":[1,2,{"b":null}]},"payload":)" + payload + R"(,"x":1.5e3,"sig":")" + sig +
            R"(","y":[true,false],"note":"again"})",
        "[" + payload + ",\"" + sig + "\"]",
        " \t\r\n" + signer.envelope(kRelease) + "\r\n\t ",
        // A known key written with an escape is the same key.
        R"({"p\u0061yload":)" + payload + R"(,"sig":")" + sig + "\"}",
        // Unknown values may nest 64 levels, in the envelope and in the release.
        R"({"deep":)" + nested(63) + R"(,"payload":)" + payload + R"(,"sig":")" + sig + "\"}",
        signer.envelope(with_deep_key(kRelease, 63)),
    };
    for (const auto& body : bodies) {
        auto release = read(body);
        EXPECT_TRUE(release) << body << "\n" << release.error();
        if (release) EXPECT_EQ(release->version, "0.3.25");
    }
}

TEST_F(SignedManifest, ThePayloadIsVerifiedAsItsCharactersNotItsEscapedText) {
    // "version" written with \u0065 for the e, and a Chinese package name written as escapes.
    const std::string raw = R"({\"v\u0065rsion\":\"0.3.25\",\"files\":{\"windows\":{\"name\":\"\u65b0.exe\",\"sha256\":\")" +
                            kDigest + R"(\"}}})";
    const std::string resolved = nlohmann::json::parse("\"" + raw + "\"").get<std::string>();
    ASSERT_NE(resolved.find("\"version\""), std::string::npos);

    auto over_characters = read(R"({"payload":")" + raw + R"(","sig":")" + signer.sig_hex(resolved) + "\"}");
    ASSERT_TRUE(over_characters) << over_characters.error();
    EXPECT_EQ(over_characters->files.at("windows").name, "\xe6\x96\xb0.exe");

    EXPECT_EQ(read_error(R"({"payload":")" + raw + R"(","sig":")" + signer.sig_hex(raw) + "\"}"), MANIFEST_REJECTED);
}

TEST_F(SignedManifest, FaultsThatAreRejected) {
    const std::string payload = json_string(kRelease);
    const std::string sig = signer.sig_hex(kRelease);
    std::string flipped_sig = sig;
    flipped_sig[10] = flipped_sig[10] == 'a' ? 'b' : 'a';
    std::string changed_release = kRelease;
    changed_release.replace(changed_release.find("0.3.25"), 6, "0.3.26");
    UpdateSigner stranger;

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty file", ""},
        {"UTF-8 byte order mark", "\xEF\xBB\xBF" + signer.envelope(kRelease)},
        {"one signature digit changed", R"({"payload":)" + payload + R"(,"sig":")" + flipped_sig + "\"}"},
        {"one payload character changed", R"({"payload":)" + json_string(changed_release) + R"(,"sig":")" + sig + "\"}"},
        {"signature of 63 bytes", R"({"payload":)" + payload + R"(,"sig":")" + sig.substr(0, 126) + "\"}"},
        {"signature of 65 bytes", R"({"payload":)" + payload + R"(,"sig":")" + sig + "00\"}"},
        {"signature not hexadecimal", R"({"payload":)" + payload + R"(,"sig":")" + sig.substr(0, 126) + "zz\"}"},
        {"signed by another key", stranger.envelope(kRelease)},
        {"signature missing", R"({"payload":)" + payload + "}"},
        {"payload missing", R"({"sig":")" + sig + "\"}"},
        {"payload twice", R"({"payload":)" + payload + R"(,"payload":)" + payload + R"(,"sig":")" + sig + "\"}"},
        {"signature twice", R"({"payload":)" + payload + R"(,"sig":")" + sig + R"(","sig":")" + sig + "\"}"},
        {"signature as a number", R"({"payload":)" + payload + R"(,"sig":12})"},
        {"payload as an object", R"({"payload":)" + kRelease + R"(,"sig":")" + sig + "\"}"},
        {"text after the envelope", signer.envelope(kRelease) + "x"},
        {"second document after the envelope", signer.envelope(kRelease) + " {}"},
        {"array of one", "[" + payload + "]"},
        {"array of three", "[" + payload + ",\"" + sig + "\",\"\"]"},
        {"a string, not a record", payload},
        {"JSON with a comment", "/* c */" + signer.envelope(kRelease)},
        {"unknown value nested too deep", R"({"deep":)" + std::string(200, '[') + std::string(200, ']') + R"(,"payload":)" +
                                              payload + R"(,"sig":")" + sig + "\"}"},
        {"unknown value nested 65 levels", R"({"deep":)" + nested(64) + R"(,"payload":)" + payload + R"(,"sig":")" + sig + "\"}"},
        {"unknown value nested 100000 levels",
         R"({"deep":)" + nested(100000) + R"(,"payload":)" + payload + R"(,"sig":")" + sig + "\"}"},
        {"signed release with a value nested 65 levels", signer.envelope(with_deep_key(kRelease, 64))},
        {"signed release with a value nested 100000 levels", signer.envelope(with_deep_key(kRelease, 100000))},
    };
    for (const auto& [what, body] : cases) EXPECT_EQ(read_error(body), MANIFEST_REJECTED) << what;
}

TEST_F(SignedManifest, BytesThatAreNotUtf8CannotBeRead) {
    std::string utf16 = "\xFF\xFE";
    for (char c : signer.envelope(kRelease)) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    EXPECT_EQ(read_error(utf16), MANIFEST_UNREADABLE);
    EXPECT_EQ(read_error(signer.envelope(kRelease) + "\xC0\xAF"), MANIFEST_UNREADABLE);
    EXPECT_EQ(read_error("{\"payload\":\"\xED\xA0\x80\",\"sig\":\"\"}"), MANIFEST_UNREADABLE);  // a surrogate
}

TEST_F(SignedManifest, ThePublicKeyMustBe32BytesOfHexadecimal) {
    const std::string body = signer.envelope(kRelease);
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"31 bytes", key().substr(0, 62)},
        {"33 bytes", key() + "00"},
        {"odd length", key().substr(0, 63)},
        {"not hexadecimal", key().substr(0, 62) + "xy"},
        {"empty", ""},
        {"the placeholder of a build without a key", std::string(64, '0')},
    };
    for (const auto& [what, k] : keys) {
        auto r = read_signed_release(body, k);
        EXPECT_EQ(r ? std::string("(accepted)") : r.error(), MANIFEST_REJECTED) << what;
    }
    std::string upper = key();
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(read_signed_release(body, upper));
}

// Every release text below is signed correctly: what is tested is the reading of the
// release itself.
TEST_F(SignedManifest, ReleaseTextsAndWhatTheyRead) {
    struct Case {
        std::string what;
        std::string release;
        bool valid;
        std::string version = "";
        std::map<std::string, update::Asset> files = {};
    };
    const update::Asset a{"a.exe", kDigest}, b{"b.exe", "B"};
    const std::vector<Case> cases = {
        {"object form", kRelease, true, "0.3.25", {{"windows", {"quillan-0.3.25.exe", kDigest}}}},
        {"two-element array form", R"(["0.3.25",{"windows":["a.exe",")" + kDigest + R"("]}])", true, "0.3.25", {{"windows", a}}},
        {"package as an array of name and digest", R"({"version":"1","files":{"windows":["a.exe",")" + kDigest + R"("]}})", true, "1", {{"windows", a}}},
        {"files empty", R"({"version":"0.3.25","files":{}})", true, "0.3.25", {}},
        {"windows twice: the later wins",
         R"({"version":"2","files":{"windows":{"name":"a.exe","sha256":")" + kDigest + R"("},"windows":{"name":"b.exe","sha256":"B"}}})",
         true, "2", {{"windows", b}}},
        {"other platforms and unknown keys kept aside",
         R"({"files":{"macos":{"sha256":"B","name":"b.exe","size":3}},"notes":{"x":[1]},"version":"3"})", true, "3",
         {{"macos", b}}},
        {"white space around", " \n" + kRelease + "\t\r\n", true, "0.3.25", {{"windows", {"quillan-0.3.25.exe", kDigest}}}},
        {"text after the closing brace", kRelease + "x", false},
        {"version as a number", R"({"version":0.325,"files":{}})", false},
        {"files missing", R"({"version":"0.3.25"})", false},
        {"version missing", R"({"files":{}})", false},
        {"version twice", R"({"version":"1","version":"1","files":{}})", false},
        {"files twice", R"({"version":"1","files":{},"files":{}})", false},
        {"files as an array", R"({"version":"1","files":[]})", false},
        {"package name twice", R"({"version":"1","files":{"windows":{"name":"a","name":"a","sha256":"x"}}})", false},
        {"package digest missing", R"({"version":"1","files":{"windows":{"name":"a"}}})", false},
        {"package digest as a number", R"({"version":"1","files":{"windows":{"name":"a","sha256":1}}})", false},
        {"package as an array of three", R"({"version":"1","files":{"windows":["a","b","c"]}})", false},
        {"a package that is not a record", R"({"version":"1","files":{"linux":"a.bin"}})", false},
        {"array of one", R"(["1"])", false},
        {"byte order mark in the payload", "\xEF\xBB\xBF" + kRelease, false},
        {"not JSON", "version=0.3.25", false},
    };
    for (const auto& c : cases) {
        auto release = read(signer.envelope(c.release));
        if (!c.valid) {
            EXPECT_EQ(release ? std::string("(accepted)") : release.error(), MANIFEST_REJECTED) << c.what;
            continue;
        }
        ASSERT_TRUE(release) << c.what << ": " << release.error();
        EXPECT_EQ(release->version, c.version) << c.what;
        ASSERT_EQ(release->files.size(), c.files.size()) << c.what;
        for (const auto& [platform, asset] : c.files) {
            ASSERT_TRUE(release->files.count(platform)) << c.what;
            EXPECT_EQ(release->files.at(platform).name, asset.name) << c.what;
            EXPECT_EQ(release->files.at(platform).sha256, asset.sha256) << c.what;
        }
    }
}

}  // namespace
