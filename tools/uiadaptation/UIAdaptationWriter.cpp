// Writes skin/UIAdaptation.dat: the readable rules file put into the enciphered container, keyed by
// the adaptation constant of the settings template.
//   uiadaptation_writer <rules.xml> <config.ini> <out.dat>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <openssl/evp.h>

#include "core/AdaptationContainer.h"

namespace {

// The value of Key in [Section] of a plain INI file; empty when missing.
std::string ReadIniValue(const std::string& path, const std::string& section, const std::string& key) {
    std::ifstream in(path);
    std::string line, current;
    auto trim = [](std::string s) {
        const char* ws = " \t\r\n";
        s.erase(0, s.find_first_not_of(ws));
        s.erase(s.find_last_not_of(ws) + 1);
        return s;
    };
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.size() > 1 && line.front() == '[' && line.back() == ']') {
            current = trim(line.substr(1, line.size() - 2));
            continue;
        }
        auto eq = line.find('=');
        if (current == section && eq != std::string::npos && trim(line.substr(0, eq)) == key)
            return trim(line.substr(eq + 1));
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <rules.xml> <config.ini> <out.dat>\n", argv[0]);
        return 2;
    }
    adaptation::Bytes plain;
    if (!adaptation::ReadWholeFile(argv[1], plain) || plain.empty()) {
        std::fprintf(stderr, "cannot read the rules file %s\n", argv[1]);
        return 1;
    }
    const std::string constant = ReadIniValue(argv[2], "Security", "UIAdaptationKey");
    if (constant.size() != adaptation::kConstantSize) {
        std::fprintf(stderr, "[Security] UIAdaptationKey in %s must be %zu characters\n", argv[2],
                     adaptation::kConstantSize);
        return 1;
    }
    // The nonce comes from the rules text, so the same rules always give the same file.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (EVP_Digest(plain.data(), plain.size(), digest, &digestSize, EVP_sha256(), nullptr) != 1) {
        std::fprintf(stderr, "hashing failed\n");
        return 1;
    }
    adaptation::Nonce nonce;
    std::copy_n(digest, nonce.size(), nonce.begin());
    adaptation::Bytes container;
    if (!adaptation::EncodeAdaptationContainer(constant, nonce, plain, container)) {
        std::fprintf(stderr, "cannot build the container\n");
        return 1;
    }
    // Written beside the target and renamed, so a failed run never leaves half a file.
    const std::filesystem::path out = argv[3];
    const std::filesystem::path tmp = out.string() + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(container.data()),
                static_cast<std::streamsize>(container.size()));
        if (!f.flush()) {
            std::fprintf(stderr, "cannot write %s\n", tmp.c_str());
            return 1;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, out, ec);
    if (ec) {
        std::fprintf(stderr, "cannot rename to %s: %s\n", out.c_str(), ec.message().c_str());
        return 1;
    }
    return 0;
}
