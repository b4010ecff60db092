// The allocator pair every buffer handed out by Basekit goes through, and the error-code texts.
#include "basekit/Basekit.h"

#include <cstdlib>

namespace {

struct ErrorText {
    int code;
    const char16_t* text;
};

// GetErrorStr searches by code, so the order of entries is free, but a new bsk_error value needs
// an entry here or its text is NULL.
constexpr ErrorText kErrorTexts[] = {
    {BSK_ERR_NONE, u"no error"},
    {BSK_ERR_INVALID_HANDLE, u"invalid handle"},
    {BSK_ERR_NULL_POINTER, u"null pointer"},
    {BSK_ERR_INVALID_LENGTH, u"invalid data length"},
    {BSK_ERR_NO_MEMORY, u"out of memory"},
    {BSK_ERR_UTF8_CONVERSION, u"convert UNICODE characters to UTF8 characters failure"},
    {BSK_ERR_BASE64_CONTEXT, u"failed to create BASE64 codec context"},
    {BSK_ERR_IO_BUFFER, u"failed to allocate IO buffer"},
    {BSK_ERR_UPLOAD_THREAD, u"failed to create upload thread"},
    {BSK_ERR_LOAD_FILE, u"failed to load local file"},
    {BSK_ERR_FILE_SIZE, u"failed to get file size"},
    {BSK_ERR_FORM_BUILD, u"failed to build multi-part formposts"},
    {BSK_ERR_CURL_SESSION, u"failed to start a libcurl easy session"},
    {BSK_ERR_TRANSFER, u"failed to perform a file transfer"},
    {BSK_ERR_RSA_PUBLIC_KEY, u"failed to read RSA public key"},
    {BSK_ERR_RSA_ENCRYPT, u"RSA public key encryption failure"},
    {BSK_ERR_RSA_PRIVATE_KEY, u"failed to read RSA private key"},
    {BSK_ERR_RSA_DECRYPT, u"RSA private key decryption failure"},
    {BSK_ERR_AES_ENCRYPT_KEY, u"failed to set AES encryption key"},
    {BSK_ERR_AES_DECRYPT_KEY, u"failed to set AES decryption key"},
};

} // namespace

extern "C" {

// The block is always zero-filled. Crypto.cpp relies on this for the AES fill bytes and for the
// zero after its results, so a plain malloc here would break it.
void* BSK_Alloc(int size) {
    if (size < 0)
        return nullptr;
    // A zero-byte request still gets a block of its own, so NULL always means failure.
    return std::calloc(size == 0 ? 1 : static_cast<std::size_t>(size), 1);
}

// Pairs with the calloc in BSK_Alloc; NULL is accepted and does nothing.
void BSK_Free(void* block) {
    std::free(block);
}

// Returns a pointer to a constant in the table, which must not go to BSK_Free. An unknown code
// gives NULL rather than a default text.
const char16_t* BSK_GetErrorStr(int code) {
    for (const ErrorText& entry : kErrorTexts)
        if (entry.code == code)
            return entry.text;
    return nullptr;
}

} // extern "C"
