// Known-answer and error tests of Basekit's Base64, AES-256-CBC, MD5 and RSA exports.
#include "basekit/Basekit.h"

#include <gtest/gtest.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Checks the Base64, AES, MD5 and RSA exports against fixed vectors, against OpenSSL and against
// their own inverse. The exports return a code, with 0 for success in all but BSK_MD5, and hand
// results out through a pointer and a length. Take copies such a block into a vector and frees it,
// so the tests compare plain vectors. EncAes and DecAes wrap the AES calls in the same way, and
// TestKeys supplies one RSA key pair shared by the RSA tests. The error tests fix the numeric
// codes as part of the interface.
Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes FromText(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Takes a Basekit block into a vector and releases it.
Bytes Take(unsigned char* block, int length) {
    // Needs a valid block, so callers check for return code 0 first; after a failure the pointer
    // may still be null.
    Bytes out(block, block + length);
    BSK_Free(block);
    return out;
}

} // namespace

TEST(BasekitBase64, KnownAnswers) {
    struct Case {
        std::string plain, encoded;
    };
    // RFC 4648, section 10.
    for (const Case& c : {Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                          Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"}}) {
        SCOPED_TRACE(c.plain);
        char* text = nullptr;
        // Starts at a value no encoding can have, so a length that was never written shows up in
        // the comparison.
        int length = -1;
        ASSERT_EQ(BSK_EncBase64(reinterpret_cast<const unsigned char*>(c.plain.data()),
                                static_cast<int>(c.plain.size()), &text, &length),
                  0);
        EXPECT_EQ(length, static_cast<int>(c.encoded.size()));
        // Reads up to the terminator, so this checks that the text is terminated as well as its
        // content. The reported length does not count the terminator.
        EXPECT_EQ(std::string(text), c.encoded);
        BSK_Free(text);

        unsigned char* bytes = nullptr;
        ASSERT_EQ(BSK_DecBase64(c.encoded.c_str(), static_cast<int>(c.encoded.size()), &bytes, &length), 0);
        EXPECT_EQ(Take(bytes, length), FromText(c.plain));
    }
}

TEST(BasekitBase64, LongInputStaysOnOneLine) {
    Bytes data(60);
    // Multiplying by 7 passes 255 from index 37 on (259 wraps to 3), so low and high byte values
    // both occur.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7);
    char* text = nullptr;
    int length = 0;
    ASSERT_EQ(BSK_EncBase64(data.data(), 60, &text, &length), 0);
    // 60 bytes are 20 groups of three, giving 20 * 4 = 80 characters without padding. That is
    // longer than the 64 and 76 columns at which encoders commonly break lines.
    EXPECT_EQ(length, 80);
    EXPECT_EQ(std::string(text).size(), 80u);
    EXPECT_EQ(std::string(text).find('\n'), std::string::npos);
    unsigned char* back = nullptr;
    ASSERT_EQ(BSK_DecBase64(text, length, &back, &length), 0);
    EXPECT_EQ(Take(back, length), data);
    BSK_Free(text);
}

// Pins down the codes: 2 for a null input, 3 for a length of zero or for text that yields no
// bytes.
TEST(BasekitBase64, ErrorsHandOutNoBuffer) {
    const unsigned char byte = 1;
    char* text = nullptr;
    unsigned char* bytes = nullptr;
    int length = 0;
    EXPECT_EQ(BSK_EncBase64(nullptr, 3, &text, &length), 2);
    EXPECT_EQ(BSK_EncBase64(&byte, 0, &text, &length), 3);
    EXPECT_EQ(BSK_DecBase64(nullptr, 4, &bytes, &length), 2);
    EXPECT_EQ(BSK_DecBase64("Zm9v", 0, &bytes, &length), 3);
    // Text that decodes to nothing is a failure, not an empty success.
    for (const std::string bad : {"!!!!", "*", " "}) {
        // Reset for each text, so that the null check below speaks for this call alone.
        bytes = nullptr;
        EXPECT_EQ(BSK_DecBase64(bad.c_str(), static_cast<int>(bad.size()), &bytes, &length), 3) << bad;
        EXPECT_EQ(bytes, nullptr) << bad;
    }
}

namespace {

// NIST SP 800-38A F.2.5 (CBC-AES256) with the IV folded into the first plaintext block, so the
// vector holds for the zero IV this format uses.
const std::string kNistKey = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
// CBC XORs the IV into the first plaintext block before encrypting it. Doing that XOR beforehand
// gives the same cipher text under a zero IV, and the second block stays as it was because it is
// chained to the first cipher block.
const std::string kNistPlain = "6bc0bce12a459991e134741a7f9e1925"
                               "ae2d8a571e03ac9c9eb76fac45af8e51";
const std::string kNistCipher = "f58c4c04d6e5f1ba779eabfb5f7bfbd6"
                                "9cfc4e967edb808d679f777bc6702c7d";
// AES-256 of the zero block under the zero key.
const std::string kZeroBlockCipher = "dc95c078a2408989ad48a21492842087";

// Returns the output with its final zero, or an empty vector on failure; code, if given, receives
// the return code. The block is taken over only on success.
Bytes EncAes(const Bytes& key, const Bytes& data, int* code = nullptr) {
    unsigned char* out = nullptr;
    int length = 0;
    int r = BSK_EncAES(key.data(), static_cast<int>(data.size()), data.data(), &length, &out);
    if (code)
        *code = r;
    return r == 0 ? Take(out, length) : Bytes{};
}

Bytes DecAes(const Bytes& key, const Bytes& data, int* code = nullptr) {
    unsigned char* out = nullptr;
    int length = 0;
    int r = BSK_DecAES(key.data(), static_cast<int>(data.size()), data.data(), &length, &out);
    if (code)
        *code = r;
    return r == 0 ? Take(out, length) : Bytes{};
}

// The AES exports append one zero byte to their output and count it in the length, so expected
// values need it too.
Bytes WithZero(Bytes b) {
    b.push_back(0);
    return b;
}

} // namespace

TEST(BasekitAes, KnownAnswerWithZeroIv) {
    const Bytes key = FromHex(kNistKey);
    // The 32 input bytes are whole blocks, so 33 bytes come back: two blocks and the final zero,
    // with no padding block.
    EXPECT_EQ(EncAes(key, FromHex(kNistPlain)), WithZero(FromHex(kNistCipher)));
    EXPECT_EQ(DecAes(key, FromHex(kNistCipher)), WithZero(FromHex(kNistPlain)));
}

TEST(BasekitAes, LastBlockIsFilledWithZeros) {
    const Bytes zeroKey(32, 0);
    struct Case {
        std::size_t length;
        std::size_t outLength;
    };
    // The length is rounded up to a multiple of 16, plus one: 1 and 16 both give 17, and 17 gives
    // 33. Padding in the PKCS#7 manner would already turn 16 into 33.
    for (const Case& c : {Case{1, 17}, Case{15, 17}, Case{16, 17}, Case{17, 33}, Case{32, 33}}) {
        Bytes out = EncAes(zeroKey, Bytes(c.length, 0));
        // Must stop the test on a mismatch, as the next line reads the first 16 bytes.
        ASSERT_EQ(out.size(), c.outLength) << c.length;
        // The input is zeros and is filled up with zeros, so the first block is the same at each
        // of these lengths.
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), FromHex(kZeroBlockCipher)) << c.length;
        EXPECT_EQ(out.back(), 0) << c.length;
    }
    // A short text comes back with the zeros that completed its block, then the final zero.
    const Bytes key = FromHex(kNistKey);
    const std::string text = "saved login";
    Bytes plain(text.begin(), text.end());
    plain.push_back(0);
    Bytes cipher = EncAes(key, plain);
    ASSERT_EQ(cipher.size(), 17u);
    // Removes the appended zero, so that exactly one block of 16 bytes goes into decryption.
    cipher.pop_back();
    Bytes back = DecAes(key, cipher);
    ASSERT_EQ(back.size(), 17u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.data())), "saved login");
    EXPECT_TRUE(std::all_of(back.begin() + 11, back.end(), [](unsigned char b) { return b == 0; }));
}

TEST(BasekitAes, ErrorCodes) {
    const Bytes key(32, 1), data(16, 2);
    unsigned char* out = nullptr;
    int length = 0;
    EXPECT_EQ(BSK_EncAES(nullptr, 16, data.data(), &length, &out), 2);
    EXPECT_EQ(BSK_EncAES(key.data(), 16, nullptr, &length, &out), 2);
    EXPECT_EQ(BSK_EncAES(key.data(), 0, data.data(), &length, &out), 3);
    EXPECT_EQ(BSK_DecAES(key.data(), -5, data.data(), &length, &out), 3);
    // Cipher text is whole blocks; a cut one is refused rather than read past its end.
    EXPECT_EQ(BSK_DecAES(key.data(), 15, data.data(), &length, &out), 3);
    // out starts as null and is never reset, so this one check covers all the failing calls above.
    EXPECT_EQ(out, nullptr);
}

TEST(BasekitMd5, KnownAnswers) {
    struct Case {
        std::string data, digest;
    };
    // RFC 1321, appendix A.5.
    for (const Case& c :
         {Case{"", "d41d8cd98f00b204e9800998ecf8427e"}, Case{"a", "0cc175b9c0f1b6a831c399e269772661"},
          Case{"abc", "900150983cd24fb0d6963f7d28e17f72"},
          Case{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
          Case{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"}}) {
        char out[128];
        // The fill exposes a missing terminator: the string read back would run on into '#' and
        // differ from the digest.
        std::fill(std::begin(out), std::end(out), '#');
        // The return value is the number of hex digits, 32, and an empty message is valid input.
        // Below, a null pointer with length -1 returns 0 and leaves the buffer alone.
        ASSERT_EQ(BSK_MD5(reinterpret_cast<const unsigned char*>(c.data.data()),
                          static_cast<int>(c.data.size()), out),
                  32);
        EXPECT_EQ(std::string(out), c.digest);
    }
    char out[128] = "untouched";
    EXPECT_EQ(BSK_MD5(nullptr, -1, out), 0);
    EXPECT_STREQ(out, "untouched");
}

namespace {

// One RSA key in the forms the tests need: PEM text for the Basekit calls and the EVP_PKEY for
// calling OpenSSL directly. The deleter is a function pointer, so it has to be given along with
// the null key.
struct KeyPair {
    std::string publicPem, privatePem, encryptedPrivatePem;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
};

// Takes over the BIO. BIO_get_mem_data returns a pointer into the BIO's own memory, so the text is
// copied before the BIO is freed.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string s(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return s;
}

// Generating an RSA key is slow, so it happens once, on first use, and the pair lives until the
// program ends. If the lambda throws, the static stays uninitialised and the next call tries
// again.
const KeyPair& TestKeys() {
    static const KeyPair pair = [] {
        KeyPair p;
        p.key.reset(EVP_RSA_gen(2048));
        if (!p.key)
            throw std::runtime_error("no RSA key");
        BIO* b = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(b, p.key.get());
        p.publicPem = BioText(b);
        b = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(b, p.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        p.privatePem = BioText(b);
        b = BIO_new(BIO_s_mem());
        static char pass[] = "secret";
        // With no callback, OpenSSL takes the last argument as a terminated pass phrase. It is a
        // non-const pointer, hence the char array.
        PEM_write_bio_PrivateKey(b, p.key.get(), EVP_aes_256_cbc(), nullptr, 0, nullptr, pass);
        p.encryptedPrivatePem = BioText(b);
        return p;
    }();
    return pair;
}

// Encrypts or decrypts a single block with PKCS#1 v1.5 padding, independently of Basekit. Returns
// an empty vector on failure.
Bytes OpenSslPkcs1(bool encrypt, EVP_PKEY* key, const Bytes& in) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                    &EVP_PKEY_CTX_free);
    (encrypt ? EVP_PKEY_encrypt_init : EVP_PKEY_decrypt_init)(ctx.get());
    // Has to follow the init call, because the padding belongs to the operation set up there.
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    Bytes out(512);
    // Holds the buffer's capacity going in and the bytes written coming out. 512 is ample for a
    // 2048-bit key, whose blocks have 256 bytes.
    std::size_t n = out.size();
    int ok = encrypt ? EVP_PKEY_encrypt(ctx.get(), out.data(), &n, in.data(), in.size())
                     : EVP_PKEY_decrypt(ctx.get(), out.data(), &n, in.data(), in.size());
    out.resize(ok > 0 ? n : 0);
    return out;
}

} // namespace

TEST(BasekitRsa, BlocksOfATwoKilobitKeyMatchOpenSsl) {
    const KeyPair& keys = TestKeys();
    Bytes data(300);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 13 + 5);

    unsigned char* out = nullptr;
    int length = 0;
    ASSERT_EQ(BSK_EncRSA(keys.publicPem.c_str(), 300, data.data(), &length, &out), 0);
    // The padding takes at least 11 of a block's 256 bytes, leaving 245 for data. So 300 bytes
    // need two blocks, 2 * 256 = 512, and no extra zero is counted here, unlike in the AES output.
    ASSERT_EQ(length, 512);
    Bytes cipher = Take(out, length);
    // Two blocks of 245 and 55 bytes, each readable by OpenSSL with the private key on its own.
    Bytes first = OpenSslPkcs1(false, keys.key.get(), Bytes(cipher.begin(), cipher.begin() + 256));
    Bytes second = OpenSslPkcs1(false, keys.key.get(), Bytes(cipher.begin() + 256, cipher.end()));
    EXPECT_EQ(first, Bytes(data.begin(), data.begin() + 245));
    EXPECT_EQ(second, Bytes(data.begin() + 245, data.end()));

    // length serves as both input and output: its value is passed before the call writes the new
    // length through the pointer.
    ASSERT_EQ(BSK_DecRSA(keys.privatePem.c_str(), length, cipher.data(), &length, &out), 0);
    EXPECT_EQ(Take(out, length), data);

    // And what OpenSSL encrypts, Basekit decrypts.
    Bytes message = FromText("token=abc");
    // Covers the other direction, so that an error shared by Basekit's own encryption and
    // decryption cannot go unnoticed.
    Bytes foreign = OpenSslPkcs1(true, keys.key.get(), message);
    ASSERT_EQ(
        BSK_DecRSA(keys.privatePem.c_str(), static_cast<int>(foreign.size()), foreign.data(), &length, &out),
        0);
    EXPECT_EQ(Take(out, length), message);
}

TEST(BasekitRsa, ErrorCodes) {
    const KeyPair& keys = TestKeys();
    const Bytes data(16, 7);
    unsigned char* out = nullptr;
    int length = 0;
    EXPECT_EQ(BSK_EncRSA(keys.publicPem.c_str(), 16, nullptr, &length, &out), 2);
    // Null data gives 2 even with an unusable key, so the arguments are checked before the key is
    // reported.
    EXPECT_EQ(BSK_EncRSA("not a key", 16, nullptr, &length, &out), 2);
    EXPECT_EQ(BSK_EncRSA(nullptr, 16, data.data(), &length, &out), 2);
    EXPECT_EQ(BSK_EncRSA(keys.publicPem.c_str(), 0, data.data(), &length, &out), 3);
    EXPECT_EQ(BSK_EncRSA("not a key", 16, data.data(), &length, &out), 14);
    // A valid PEM of the wrong kind counts as no key: a private one gives 14 when encrypting, and
    // a public one gives 16 when decrypting.
    EXPECT_EQ(BSK_EncRSA(keys.privatePem.c_str(), 16, data.data(), &length, &out), 14);
    EXPECT_EQ(BSK_DecRSA("not a key", 16, data.data(), &length, &out), 16);
    EXPECT_EQ(BSK_DecRSA(keys.publicPem.c_str(), 16, data.data(), &length, &out), 16);
    // A protected key fails without asking anyone for its pass phrase.
    EXPECT_EQ(BSK_DecRSA(keys.encryptedPrivatePem.c_str(), 16, data.data(), &length, &out), 16);
    // Bytes that are no cipher text of this key.
    Bytes junk(256, 0x5A);
    EXPECT_EQ(BSK_DecRSA(keys.privatePem.c_str(), 256, junk.data(), &length, &out), 17);
    EXPECT_EQ(out, nullptr);

    // The PEM text is a well-formed public key but not an RSA one, which must give the same 14 as
    // text that is no key.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ec(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(b, ec.get());
    char* pem = nullptr;
    long n = BIO_get_mem_data(b, &pem);
    // Copied before BIO_free, since pem points into the BIO's memory.
    std::string ecPem(pem, static_cast<std::size_t>(n));
    BIO_free(b);
    EXPECT_EQ(BSK_EncRSA(ecPem.c_str(), 16, data.data(), &length, &out), 14);
}
