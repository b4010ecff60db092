// Base64, RSA (PKCS #1 v1.5), AES-256-CBC and MD5 over OpenSSL 3; buffers come from BSK_Alloc.
#include "basekit/Basekit.h"

#include <cstring>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace {

// BIO_free_all releases every BIO of a chain, so one Bio holding the head of a pushed pair frees
// the filter and the memory BIO together.
struct BioFree {
    void operator()(BIO* b) const { BIO_free_all(b); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
// Buffers that may become results are held this way, so an early error return gives them back to
// BSK_Free; release() on success passes them to the caller.
struct BlockFree {
    void operator()(unsigned char* b) const { BSK_Free(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Block = std::unique_ptr<unsigned char, BlockFree>;

// Keys are unencrypted; a key that asks for a pass phrase must fail instead of prompting on a terminal.
int NoPassphrase(char*, int, int, void*) {
    return -1;
}

// C callers cannot receive a C++ exception, so whatever fn throws ends here as an error code. The
// exports below that return bsk_error values run their whole body inside it.
template <class Fn> int Guarded(Fn&& fn) noexcept {
    try {
        return fn();
    } catch (...) {
        return BSK_ERR_NO_MEMORY;
    }
}

// Runs the RSA blocks of one direction; the key text is looked at only after the arguments.
int RsaBlocks(bool encrypt, const char* keyText, int length, const unsigned char* data, int* outLength,
              unsigned char** out) {
    if (!data || !keyText)
        return BSK_ERR_NULL_POINTER;
    if (length <= 0)
        return BSK_ERR_INVALID_LENGTH;
    // The length -1 makes OpenSSL measure the key up to its zero byte, so keyText must be
    // zero-terminated; length counts the data, not the key.
    Bio source(BIO_new_mem_buf(keyText, -1));
    if (!source)
        return BSK_ERR_IO_BUFFER;
    const int keyError = encrypt ? BSK_ERR_RSA_PUBLIC_KEY : BSK_ERR_RSA_PRIVATE_KEY;
    const int blockError = encrypt ? BSK_ERR_RSA_ENCRYPT : BSK_ERR_RSA_DECRYPT;
    Pkey key(encrypt ? PEM_read_bio_PUBKEY(source.get(), nullptr, NoPassphrase, nullptr)
                     : PEM_read_bio_PrivateKey(source.get(), nullptr, NoPassphrase, nullptr));
    // A PEM text may parse well and still hold another kind of key, such as an EC key; that counts
    // as a key error too.
    if (!key || !EVP_PKEY_is_a(key.get(), "RSA"))
        return keyError;
    const int k = EVP_PKEY_get_size(key.get());
    // PKCS #1 v1.5 padding costs at least 11 bytes a block. A 2048-bit key has k = 256, so
    // encryption takes up to 245 bytes at a time, while decryption takes whole blocks of 256.
    const int chunk = encrypt ? k - 11 : k;
    // This must come before the division by k - 11 below.
    if (k <= 11)
        return keyError;
    // An upper bound for both directions, in 64 bits because the product can exceed an int.
    // Encrypting 500 bytes with k = 256 gives (500 / 245 + 1) * 256 + 1 = 769: three blocks (245,
    // 245 and 10 bytes of input) and one spare byte. BSK_Alloc zero-fills, so that spare byte
    // leaves a zero after the result, though outLength does not count it.
    const long long total = (static_cast<long long>(length) / (k - 11) + 1) * k + 1;
    if (total > 0x7FFFFFFF)
        return BSK_ERR_INVALID_LENGTH;
    Block buffer(static_cast<unsigned char*>(BSK_Alloc(static_cast<int>(total))));
    if (!buffer)
        return BSK_ERR_NO_MEMORY;
    PkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx)
        return blockError;
    if ((encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        return blockError;
    int written = 0;
    for (int offset = 0; offset < length;) {
        const int take = length - offset < chunk ? length - offset : chunk;
        // Goes in as the space left in the buffer and comes back as the bytes written, so it has
        // to be set anew for each block.
        auto room = static_cast<std::size_t>(total - written);
        int ok = encrypt ? EVP_PKEY_encrypt(ctx.get(), buffer.get() + written, &room, data + offset,
                                            static_cast<std::size_t>(take))
                         : EVP_PKEY_decrypt(ctx.get(), buffer.get() + written, &room, data + offset,
                                            static_cast<std::size_t>(take));
        // Returning here frees the blocks done so far and leaves *out and *outLength untouched.
        if (ok <= 0)
            return blockError;
        // Advance by what OpenSSL reported, not by a fixed size: a decrypted block is shorter than
        // k, and the pieces must join without gaps.
        written += static_cast<int>(room);
        offset += take;
    }
    *outLength = written;
    *out = buffer.release();
    return BSK_ERR_NONE;
}

int AesBlocks(bool encrypt, const unsigned char* key, int length, const unsigned char* data, int* outLength,
              unsigned char** out) {
    if (!key || !data)
        return BSK_ERR_NULL_POINTER;
    // The upper limit keeps length + 15 and padded + 1 below from overflowing an int.
    if (length <= 0 || length > 0x7FFFFFFF - 32)
        return BSK_ERR_INVALID_LENGTH;
    // Cipher text is whole blocks; a partial block cannot be decrypted without reading past it.
    if (!encrypt && length % 16 != 0)
        return BSK_ERR_INVALID_LENGTH;
    // Rounds up to whole blocks: 20 becomes 35 / 16 * 16 = 32, while 32 stays 32, so a full last
    // block gets no extra one. Decryption leaves the zero fill in place, because the original
    // length is not stored anywhere.
    const int padded = (length + 15) / 16 * 16;
    Block buffer(static_cast<unsigned char*>(BSK_Alloc(padded + 1)));
    if (!buffer)
        return BSK_ERR_NO_MEMORY;
    const int keyError = encrypt ? BSK_ERR_AES_ENCRYPT_KEY : BSK_ERR_AES_DECRYPT_KEY;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return keyError;
    // The stored format: a zero IV and a last block filled with zero bytes instead of PKCS #7.
    const unsigned char iv[16] = {};
    // AES-256 reads exactly 32 bytes from key, and no parameter carries the key's size, so the
    // caller must supply that many. Padding is switched off after the init because it is a setting
    // of the prepared context.
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        return keyError;
    // The input is completed to whole blocks in the output buffer itself, which was zero-filled.
    std::memcpy(buffer.get(), data, static_cast<std::size_t>(length));
    int produced = 0;
    // Encrypts or decrypts in place, which EVP permits when input and output start at the same
    // address. With whole blocks and no padding, all of the output must appear here.
    if (EVP_CipherUpdate(ctx.get(), buffer.get(), &produced, buffer.get(), padded) != 1 || produced != padded)
        return keyError;
    int tail = 0;
    // With padding off, the final call has nothing to add; it only confirms that no partial block
    // is left over.
    if (EVP_CipherFinal_ex(ctx.get(), buffer.get() + produced, &tail) != 1 || tail != 0)
        return keyError;
    // The closing zero is counted in the reported length: 20 bytes of input give 32 bytes of
    // cipher text and an outLength of 33. BSK_DecAES takes whole blocks, so it has to be given the
    // 32.
    buffer.get()[padded] = 0;
    *outLength = padded + 1;
    *out = buffer.release();
    return BSK_ERR_NONE;
}

} // namespace

extern "C" {

int BSK_EncBase64(const unsigned char* data, int length, char** out, int* outLength) {
    return Guarded([&]() -> int {
        if (!data)
            return BSK_ERR_NULL_POINTER;
        if (length <= 0)
            return BSK_ERR_INVALID_LENGTH;
        BIO* filter = BIO_new(BIO_f_base64());
        if (!filter)
            return BSK_ERR_BASE64_CONTEXT;
        BIO* sink = BIO_new(BIO_s_mem());
        if (!sink) {
            // The two BIOs are not linked yet, so the filter has to be freed by hand; after
            // BIO_push the Bio below owns both.
            BIO_free(filter);
            return BSK_ERR_BASE64_CONTEXT;
        }
        // Without this flag the filter would break the text into lines; with it the result is a
        // single line.
        BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
        Bio chain(BIO_push(filter, sink));
        // The flush writes out the last incomplete group with its = signs; without it, one or two
        // trailing input bytes could stay inside the filter.
        if (BIO_write(chain.get(), data, length) != length || BIO_flush(chain.get()) != 1)
            return BSK_ERR_BASE64_CONTEXT;
        char* text = nullptr;
        // text points into the sink's own memory, which goes away with chain, hence the copy into
        // a block of our own.
        long count = BIO_get_mem_data(sink, &text);
        if (count < 0 || count > 0x7FFFFFFE)
            return BSK_ERR_BASE64_CONTEXT;
        // The additional byte is already zero, so the text is terminated. Four input bytes give
        // outLength 8 in a block of 9.
        char* block = static_cast<char*>(BSK_Alloc(static_cast<int>(count) + 1));
        if (!block)
            return BSK_ERR_NO_MEMORY;
        std::memcpy(block, text, static_cast<std::size_t>(count));
        *outLength = static_cast<int>(count);
        *out = block;
        return BSK_ERR_NONE;
    });
}

int BSK_DecBase64(const char* text, int length, unsigned char** out, int* outLength) {
    return Guarded([&]() -> int {
        if (!text)
            return BSK_ERR_NULL_POINTER;
        // The largest int is refused because length + 1 is allocated below.
        if (length <= 0 || length == 0x7FFFFFFF)
            return BSK_ERR_INVALID_LENGTH;
        BIO* filter = BIO_new(BIO_f_base64());
        if (!filter)
            return BSK_ERR_BASE64_CONTEXT;
        // The reading side needs the flag as well: the filter then expects the whole text on one
        // line.
        BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
        BIO* source = BIO_new_mem_buf(text, length);
        if (!source) {
            BIO_free(filter);
            return BSK_ERR_IO_BUFFER;
        }
        Bio chain(BIO_push(filter, source));
        // Base64 yields at most three bytes for four characters, so length is ample, and the byte
        // after the decoded data stays zero.
        Block buffer(static_cast<unsigned char*>(BSK_Alloc(length + 1)));
        if (!buffer)
            return BSK_ERR_NO_MEMORY;
        int decoded = 0;
        // One read may deliver only part of the data, so reading goes on until the chain has no
        // more to give.
        while (decoded < length) {
            int n = BIO_read(chain.get(), buffer.get() + decoded, length - decoded);
            if (n <= 0)
                break;
            decoded += n;
        }
        // A text that decodes to nothing is an error, not an empty success.
        if (decoded <= 0)
            return BSK_ERR_INVALID_LENGTH;
        *outLength = decoded;
        *out = buffer.release();
        return BSK_ERR_NONE;
    });
}

int BSK_EncRSA(const char* publicKey, int length, const unsigned char* data, int* outLength,
               unsigned char** out) {
    return Guarded([&] { return RsaBlocks(true, publicKey, length, data, outLength, out); });
}

int BSK_DecRSA(const char* privateKey, int length, const unsigned char* data, int* outLength,
               unsigned char** out) {
    return Guarded([&] { return RsaBlocks(false, privateKey, length, data, outLength, out); });
}

int BSK_EncAES(const unsigned char* key, int length, const unsigned char* data, int* outLength,
               unsigned char** out) {
    return Guarded([&] { return AesBlocks(true, key, length, data, outLength, out); });
}

int BSK_DecAES(const unsigned char* key, int length, const unsigned char* data, int* outLength,
               unsigned char** out) {
    return Guarded([&] { return AesBlocks(false, key, length, data, outLength, out); });
}

int BSK_MD5(const unsigned char* data, int length, char* out) {
    // Empty input is valid and has a digest, even when data is NULL; a NULL with a positive length
    // is refused.
    if (length < 0 || (!data && length > 0))
        return 0;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    static const unsigned char kNothing = 0;
    // kNothing gives EVP_Digest a valid address when data is NULL; with length 0 it is not read.
    if (EVP_Digest(data ? data : &kNothing, static_cast<std::size_t>(length), digest, &size, EVP_md5(),
                   nullptr) != 1 ||
        size != 16)
        return 0;
    static const char kHex[] = "0123456789abcdef";
    // High half first: the byte 0x4F becomes "4f". With the closing zero, 33 characters of out are
    // written.
    for (std::size_t i = 0; i < 16; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    out[32] = 0;
    return 32;
}

} // extern "C"
