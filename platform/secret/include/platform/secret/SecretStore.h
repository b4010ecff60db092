// Secrets the program keeps for the user (the formula service's login token) in the desktop's secret
// store: the Secret Service of the session bus (GNOME Keyring, KWallet and the like) through
// libsecret. Every call is bounded in time, and a call says whether no secret service runs at all,
// so that the caller can keep the secret some other way only then.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace leafscan::secret {

enum class Outcome {
    Done,      // stored, found or cleared
    NotFound,  // a lookup found no such secret
    NoService, // no session bus, or nothing provides the Secret Service on it
    Failed,    // the service runs but refused (locked and not unlocked, time bound passed, an error)
};

// One secret: the settings file it belongs to and its name there ("UserInfo/Token"), so that two
// settings files of one user (two installations, tests) never share a secret.
struct SecretName {
    std::string settingsFile;
    std::string entry;
};

struct LookupResult {
    Outcome outcome = Outcome::NotFound;
    std::string value;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual LookupResult Lookup(const SecretName& name) = 0;
    // label: what the desktop's keyring manager shows for the item.
    virtual Outcome Store(const SecretName& name, const std::string& label, const std::string& value) = 0;
    // Done also when there was nothing to clear.
    virtual Outcome Clear(const SecretName& name) = 0;
};

// The desktop's store; a call that takes longer than the bound (an unlock prompt left open) is
// cancelled and fails.
std::unique_ptr<SecretStore>
MakeDesktopSecretStore(std::chrono::milliseconds bound = std::chrono::seconds(20));

// The store the program keeps its secrets in: the desktop's, unless a test put another.
std::shared_ptr<SecretStore> ProcessSecretStore();
// Replaces the process's store (tests); null brings the desktop's back. The previous one.
std::shared_ptr<SecretStore> ReplaceProcessSecretStore(std::shared_ptr<SecretStore> store);

const char* OutcomeName(Outcome outcome);

} // namespace leafscan::secret
