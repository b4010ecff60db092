// Saved login files: the online service's user name and password kept enciphered in the user data
// folder ("FmlaName.pw", "FmlaPassWord.pw") so the login can be filled in at the next start. The key
// is a setting that ships with every copy, so the files are private to the user (mode 0600) rather
// than secret from someone who can read them.
#pragma once

#include <string>

inline constexpr const char* kSavedLoginNameFile = "FmlaName.pw";
inline constexpr const char* kSavedLoginPasswordFile = "FmlaPassWord.pw";
// Settings entry of the 32-character key.
inline constexpr const char* kSavedLoginKeySection = "Security";
inline constexpr const char* kSavedLoginKeyName = "SavedLoginKey";

// 0, or the BSK_EncAES code. The cipher holds whole 16-byte blocks.
int EncryptUserData(const char* text, std::string& cipher);
// 0, or the BSK_DecAES code. The text is what was decrypted up to the first zero byte.
int DecryptUserData(const unsigned char* cipher, int length, std::string& text);
// 0 written, 1 encryption failed, 2 creating the file failed. The file is private to the user and
// replaces the old one only once it is whole.
int WriteEncryptedUserFile(const std::string& text, const std::string& fileName);
// 0 read, 2 opening the file failed (text unchanged), else the BSK_DecAES code.
int ReadEncryptedUserFile(const std::string& fileName, std::string& text);

// The login the user asked to keep is written; otherwise any kept login is removed. 0, or the first
// failing code of WriteEncryptedUserFile.
int KeepLogin(const std::string& name, const std::string& password, bool keep);
