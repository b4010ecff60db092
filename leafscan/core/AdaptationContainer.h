// The enciphered container of the UI adaptation rules: reading it (the program) and writing it (the
// build tool). The container hides the rules from casual reading; its key ships with every copy, so it
// is obfuscation with a corruption check, not protection against a determined editor.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace adaptation {

inline constexpr char kMagic[8] = {'Q', 'M', 'U', 'I', 'A', 'D', 'P', '1'};
inline constexpr std::size_t kNonceSize = 16;
inline constexpr std::size_t kTagSize = 20;
inline constexpr std::size_t kHeaderSize = sizeof kMagic + kNonceSize + 4;
inline constexpr std::size_t kMinContainerSize = kHeaderSize + kTagSize;
// The adaptation constant is exactly this long.
inline constexpr std::size_t kConstantSize = 27;

using Bytes = std::vector<std::uint8_t>;
using Nonce = std::array<std::uint8_t, kNonceSize>;
using Digest = std::array<std::uint8_t, kTagSize>;

// True when every byte was read; an empty file gives true and no bytes.
bool ReadWholeFile(const std::string& path, Bytes& out);
// SHA-1 over the constant and the nonce. False when the digest cannot be made.
bool DeriveAdaptationKey(const std::string& constant, const Nonce& nonce, Digest& key);
// SHA-1 over the constant, the nonce, the plain bytes and the constant again.
bool ComputeAdaptationTag(const std::string& constant, const Nonce& nonce, const Bytes& plain, Digest& tag);
// RC4 over the bytes in place.
void Rc4Crypt(std::uint8_t* data, std::size_t size, const std::uint8_t* key, std::size_t keySize);
// True with the plain rules text when the container is whole and its tag matches.
bool DecodeAdaptationContainer(const std::string& constant, const Bytes& container, Bytes& plain);
// The container of the plain bytes. False when the constant has the wrong length or hashing fails.
bool EncodeAdaptationContainer(const std::string& constant, const Nonce& nonce, const Bytes& plain,
                               Bytes& container);

} // namespace adaptation
