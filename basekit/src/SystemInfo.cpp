// Processor maker from the CPUID brand string, the Windows version query, and GUID texts.
#include "basekit/Basekit.h"

#include <cctype>
#include <cerrno>
#include <cpuid.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <sys/random.h>

extern "C" {

// Without the brand string leaves the buffer stays empty and the answer is 0.
int BSK_GetCPUType(void) {
    char brand[64] = {};
    unsigned int maxLeaf = __get_cpuid_max(0x80000000u, nullptr);
    // The brand string fills three leaves, 0x80000002 to 0x80000004, of 16 bytes each; all three
    // must exist before any is read.
    if (maxLeaf >= 0x80000004u) {
        for (std::size_t i = 0; i < 3; ++i) {
            unsigned int regs[4] = {};
            __cpuid(0x80000002u + static_cast<unsigned>(i), regs[0], regs[1], regs[2], regs[3]);
            std::memcpy(brand + 16 * i, regs, 16);
        }
    }
    brand[63] = 0;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : brand)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view text(brand);
    if (text.find("intel") != std::string_view::npos)
        return 2;
    if (text.find("amd") != std::string_view::npos)
        return 1;
    return 0;
}

// There is no Windows version to tell on this platform.
int BSK_GetWINType(void) {
    return 0;
}

int BSK_GenerateGUID(char16_t* out) {
    unsigned char bytes[16];
    std::size_t got = 0;
    // getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop
    // continues from where it stopped.
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // out has not been written at this point.
            return errno > 0 ? -errno : -1;
        }
        got += static_cast<std::size_t>(n);
    }
    // A random (version 4, RFC 4122 variant) GUID, as the system generator makes them.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    // Keeps the low six bits and sets the top two to 10, so 0xFF becomes 0xBF and the fourth group
    // starts with 8, 9, A or B.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    // The bytes are joined highest first, so the text shows them in array order on any machine: 12
    // 34 56 78 prints as 12345678.
    std::uint32_t data1 = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
                          (std::uint32_t(bytes[2]) << 8) | bytes[3];
    unsigned data2 = (unsigned(bytes[4]) << 8) | bytes[5];
    unsigned data3 = (unsigned(bytes[6]) << 8) | bytes[7];
    char text[48];
    int n = std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                          static_cast<unsigned>(data1), data2, data3, bytes[8], bytes[9], bytes[10],
                          bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    // Running to n inclusive copies the zero too, 37 units in all; the text is plain ASCII, so
    // widening each char is enough.
    for (int i = 0; i <= n; ++i)
        out[i] = static_cast<char16_t>(text[i]);
    return n;
}

} // extern "C"
