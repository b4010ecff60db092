// Basekit: the exported C interface of libbasekit.so (text conversion, encoding and cryptography,
// system queries, a plain file log and a one-file HTTP upload worker).
#pragma once

#ifdef __cplusplus
#include <cstddef>
extern "C" {
#else
#include <stddef.h>
#include <uchar.h>
#endif

// Every buffer an export hands out comes from BSK_Alloc and goes back through BSK_Free.
// "UNICODE" is a zero-terminated UTF-16 string; "ANSI" is a zero-terminated string in the
// character set of the current locale (LC_CTYPE).

typedef enum bsk_error {
    BSK_ERR_NONE = 0,
    BSK_ERR_INVALID_HANDLE = 1,
    BSK_ERR_NULL_POINTER = 2,
    BSK_ERR_INVALID_LENGTH = 3,
    BSK_ERR_NO_MEMORY = 4,
    BSK_ERR_UTF8_CONVERSION = 5,
    BSK_ERR_BASE64_CONTEXT = 6,
    BSK_ERR_IO_BUFFER = 7,
    BSK_ERR_UPLOAD_THREAD = 8,
    BSK_ERR_LOAD_FILE = 9,
    BSK_ERR_FILE_SIZE = 10,
    BSK_ERR_FORM_BUILD = 11,
    BSK_ERR_CURL_SESSION = 12,
    BSK_ERR_TRANSFER = 13,
    BSK_ERR_RSA_PUBLIC_KEY = 14,
    BSK_ERR_RSA_ENCRYPT = 15,
    BSK_ERR_RSA_PRIVATE_KEY = 16,
    BSK_ERR_RSA_DECRYPT = 17,
    BSK_ERR_AES_ENCRYPT_KEY = 18,
    BSK_ERR_AES_DECRYPT_KEY = 19
} bsk_error;

typedef void* BSK_HANDLE;

// Memory, error texts, bounded string copies.
void* BSK_Alloc(int size);
void BSK_Free(void* block);
const char16_t* BSK_GetErrorStr(int code);
void BSK_WCSCOPY(char16_t* destination, int count, const char16_t* source);
void BSK_STRCOPY(char* destination, int count, const char* source);
void BSK_WCSCAT(char16_t* destination, int count, const char16_t* source);
void BSK_STRCAT(char* destination, int count, const char* source);

// Conversions; each returns a new string (BSK_Free) or NULL.
char16_t* BSK_UTF8_To_UNICODE(const char* text);
char* BSK_UNICODE_To_UTF8(const char16_t* text);
char* BSK_UNICODE_To_ANSI(const char16_t* text);
char16_t* BSK_ANSI_To_UNICODE(const char* text);
char* BSK_UTF8_To_ANSI(const char* text);
char* BSK_ANSI_To_UTF8(const char* text);

// System queries: BSK_GetCPUType gives 2 Intel, 1 AMD, 0 other; BSK_GetWINType is always 0 here.
int BSK_GetCPUType(void);
int BSK_GetWINType(void);

// Encoding and cryptography. On a non-zero result *out belongs to nobody and is not to be read.
int BSK_EncBase64(const unsigned char* data, int length, char** out, int* outLength);
int BSK_DecBase64(const char* text, int length, unsigned char** out, int* outLength);
int BSK_EncRSA(const char* publicKey, int length, const unsigned char* data, int* outLength,
               unsigned char** out);
int BSK_DecRSA(const char* privateKey, int length, const unsigned char* data, int* outLength,
               unsigned char** out);
int BSK_EncAES(const unsigned char* key, int length, const unsigned char* data, int* outLength,
               unsigned char** out);
int BSK_DecAES(const unsigned char* key, int length, const unsigned char* data, int* outLength,
               unsigned char** out);
// Writes 32 lowercase hex digits and a zero into out (128 bytes); returns 32, or 0 without a digest.
int BSK_MD5(const unsigned char* data, int length, char* out);
// Writes a GUID text of 36 characters into out (48 characters); returns 36 or a negative error.
int BSK_GenerateGUID(char16_t* out);

// File log. Create gives NULL when the path is NULL or the file cannot be opened.
BSK_HANDLE BSK_Log_Create(const char16_t* path);
BSK_HANDLE BSK_Log_CreateEx(const char16_t* path, int overwrite);
// format is printf-style UTF-16: %s takes a char16_t string, %c a char16_t.
int BSK_Log_Print(BSK_HANDLE log, const char16_t* format, ...);
int BSK_Log_Delete(BSK_HANDLE log);

// Upload worker. The callback runs once, on the worker thread; response is released after it returns.
typedef void (*BskHttpCallback)(BSK_HANDLE task, int status, const char16_t* response, void* user);
BSK_HANDLE BSK_Http_Create(const char16_t* localFile, const char16_t* url, const char16_t* proxy,
                           const char16_t* fieldName, const char16_t* fileName, BskHttpCallback callback,
                           void* user);
int BSK_Http_Delete(BSK_HANDLE task);

#ifdef __cplusplus
}
#endif
