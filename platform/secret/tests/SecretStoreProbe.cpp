// Drives the desktop store through one sequence and prints each outcome, one line per call, for the
// store's tests to run on a private session bus.
#include "platform/secret/SecretStore.h"

#include <cstdio>
#include <string>

using namespace leafscan::secret;

namespace {

void Print(const char* step, Outcome outcome, const std::string& value = {}) {
    std::printf("%s: %s%s%s\n", step, OutcomeName(outcome), value.empty() ? "" : " ", value.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    auto store = MakeDesktopSecretStore(std::chrono::seconds(20));
    const SecretName token{"/home/u/.local/share/QuomInfo/config.ini", "UserInfo/Token"};
    const SecretName other{"/other/config.ini", "UserInfo/Token"};
    if (mode == "store") {
        Print("store", store->Store(token, "probe", "FTK-1"));
        return 0;
    }
    LookupResult r = store->Lookup(token);
    Print("lookup", r.outcome, r.value);
    Print("store", store->Store(token, "probe", "FTK-1"));
    r = store->Lookup(token);
    Print("lookup", r.outcome, r.value);
    Print("store", store->Store(token, "probe", "FTK-2"));
    r = store->Lookup(token);
    Print("lookup", r.outcome, r.value);
    r = store->Lookup(other);
    Print("other", r.outcome, r.value);
    Print("clear", store->Clear(token));
    r = store->Lookup(token);
    Print("lookup", r.outcome, r.value);
    Print("clear", store->Clear(token));
    return 0;
}
