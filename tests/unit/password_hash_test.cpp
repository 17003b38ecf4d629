// The stand-ins' own PBKDF2-HMAC-SHA256: the published vectors, keys either side of a block, the longest password.
#include "standins/password_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct HashCase {
    const char* name;
    std::vector<uint8_t> password;
    std::vector<uint8_t> salt;
    uint32_t iterations;
    const char* hash;  // hex
};

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// 255 distinct bytes three times: as long as the UTF-8 of the longest password a box takes, near enough.
std::vector<uint8_t> LongestPassword()
{
    std::vector<uint8_t> bytes;
    for (int round = 0; round < 3; ++round)
        for (int b = 1; b < 256; ++b)
            bytes.push_back(static_cast<uint8_t>(b));
    return bytes;
}

std::string Hex(const uint8_t* bytes, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < count; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

const HashCase kHashes[] = {
    // RFC 7914's vector and the common ones for PBKDF2-HMAC-SHA256, first 32 bytes.
    { "one round", Bytes("password"), Bytes("salt"), 1,
      "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b" },
    { "two rounds", Bytes("password"), Bytes("salt"), 2,
      "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43" },
    { "4096 rounds", Bytes("password"), Bytes("salt"), 4096,
      "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a" },
    { "RFC 7914", Bytes("passwd"), Bytes("salt"), 1,
      "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc" },
    { "a salt longer than a block less the index", Bytes("passwordPASSWORDpassword"),
      Bytes("saltSALTsaltSALTsaltSALTsaltSALTsalt"), 4096,
      "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1" },
    // A key of a whole block is used as it is; one byte more and it is hashed first.
    { "a key of one block", std::vector<uint8_t>(64, 'k'), Bytes("salt"), 3,
      "59e38449e5b5499366e8ef715d2cb11880bafafa02ff5699caa77948092dc60c" },
    { "a key a byte longer", std::vector<uint8_t>(65, 'k'), Bytes("salt"), 3,
      "37681f3749277f6b4ddde0ffeb99b3fcf332f61ba1ee3612ed0fd921583c6cfe" },
    // The record's own shape: 16 bytes of salt, the stored count of rounds.
    { "the longest password, the stored rounds", LongestPassword(), std::vector<uint8_t>(16, 0), 200000,
      "9620d84eba8abae061a0f4783dac3b160ae1fd41d9c73e9e6d784dafd8c3c226" },
};

TEST(PasswordHash, MatchesPbkdf2HmacSha256)
{
    for (const HashCase& c : kHashes) {
        uint8_t hash[PASSWORD_HASH_BYTES];
        DerivePasswordHash(c.password.data(), c.password.size(), c.salt.data(), c.salt.size(), c.iterations, hash);
        EXPECT_EQ(Hex(hash, sizeof hash), c.hash) << c.name;
    }
}

TEST(PasswordHash, WipeLeavesOnlyZeros)
{
    uint8_t bytes[40];
    for (size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = static_cast<uint8_t>(i + 1);
    WipeBytes(bytes + 4, 32);
    EXPECT_EQ(Hex(bytes, sizeof bytes), "01020304" + std::string(64, '0') + "25262728");
}

}  // namespace
