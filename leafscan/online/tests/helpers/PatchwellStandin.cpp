// Stands in for the updater in tests: records how it was started and the package it finds where the
// real one looks for it ("Veranto.zip" in the user's QuomTemp folder), then ends.
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char**) {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data == nullptr)
        return 2;
    const std::string package = std::string(data) + "/QuomTemp/Veranto.zip";
    std::ifstream in(package, std::ios::binary);
    unsigned long long size = 0;
    std::string sha;
    if (in) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        std::vector<char> buffer(1 << 20);
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const auto n = static_cast<std::size_t>(in.gcount());
            EVP_DigestUpdate(ctx, buffer.data(), n);
            size += n;
        }
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_DigestFinal_ex(ctx, md, &length);
        EVP_MD_CTX_free(ctx);
        char hex[3];
        for (unsigned i = 0; i < length; ++i) {
            std::snprintf(hex, sizeof hex, "%02x", md[i]);
            sha += hex;
        }
    }
    // Whole or not at all: the test reads the record as soon as it appears.
    const std::string record = std::string(data) + "/patchwell-record.txt";
    {
        std::ofstream out(record + ".part");
        out << "arguments=" << (argc - 1) << "\n"
            << "package=" << (in.is_open() || size > 0 ? "found" : "missing") << "\n"
            << "size=" << size << "\n"
            << "sha256=" << sha << "\n";
    }
    return std::rename((record + ".part").c_str(), record.c_str()) == 0 ? 0 : 1;
}
