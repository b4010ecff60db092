// A process-wide list given by a provider function: a default the program installs at start-up and
// an override that tests and benchmarks put in front of it. The capture devices and the sound sources
// are found through one each.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace leafscan {

template <class List> class ProviderSlot {
public:
    using Provider = std::function<List()>;

    void SetDefault(Provider provider) {
        std::lock_guard guard(lock_);
        default_ = std::move(provider);
    }
    // Null goes back to the default.
    void SetOverride(Provider provider) {
        std::lock_guard guard(lock_);
        override_ = std::move(provider);
    }
    // The provider runs outside the lock, so it may ask the slot itself.
    List Get() const {
        Provider provider;
        {
            std::lock_guard guard(lock_);
            provider = override_ ? override_ : default_;
        }
        return provider ? provider() : List{};
    }

private:
    mutable std::mutex lock_;
    Provider default_, override_;
};

} // namespace leafscan
