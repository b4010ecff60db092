// The desktop's secret store over libsecret, and the process's choice of store.
#include "platform/secret/SecretStore.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace leafscan::secret {

namespace {

// Keeps secrets in the Secret Service through libsecret and holds the one store the process
// shares. Each Lookup, Store and Clear first starts a Deadline, then asks ServiceState whether the
// service is there, and only on Done goes on to the libsecret call. The same cancellable runs
// through all these steps, so the bound covers the operation as a whole and not each step anew.
// ProcessSecretStore creates the desktop store on first use, and ReplaceProcessSecretStore swaps
// it under the same lock.
constexpr const char* kServiceName = "org.freedesktop.secrets";

// The two string attributes together identify an item, and the entry with the null name ends the
// list. Items already stored are found by this schema name and these attribute names, so changing
// either loses sight of them. Being static, the schema outlives every call that is given its
// address.
const SecretSchema* Schema() {
    static const SecretSchema schema = {"org.leafscan.Settings",
                                        SECRET_SCHEMA_NONE,
                                        {{"settings", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// Cancels the calls it is handed to once the bound has passed: an unlock prompt nobody answers, or a
// service that hangs, must not hold the caller.
class Deadline {
public:
    // The timer thread sleeps until the bound passes or a stop is requested. The predicate is
    // constantly false, so a spurious wake-up does not end the wait early, and the stop check
    // afterwards tells a finished call from an expired one. Mutex and condition variable can be
    // local because the stop token does the waking.
    explicit Deadline(std::chrono::milliseconds bound)
        : cancellable_(g_cancellable_new()), timer_([this, bound](const std::stop_token& stop) {
              std::mutex m;
              std::condition_variable_any cv;
              std::unique_lock hold(m);
              cv.wait_for(hold, stop, bound, [] { return false; });
              if (!stop.stop_requested())
                  g_cancellable_cancel(cancellable_);
          }) {}
    ~Deadline() {
        // The thread must have ended before the reference is dropped, since it may be about to
        // cancel through that pointer. The stop request keeps a quick call from waiting out the
        // rest of the bound here.
        timer_.request_stop();
        timer_.join();
        g_object_unref(cancellable_);
    }
    // The timer's lambda holds this object's address and the destructor drops one reference, so a
    // copy would break both.
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    [[nodiscard]] GCancellable* get() const { return cancellable_; }

private:
    // Declared before timer_ because members are initialised in this order and the thread uses the
    // cancellable.
    GCancellable* cancellable_;
    std::jthread timer_;
};

// Calls one method of the bus daemon itself. On true the caller owns *reply and must unref it; on
// false *reply is null and the error's details are dropped. A floating arguments variant is
// consumed by the call.
bool BusAnswers(GDBusConnection* bus, const char* method, GVariant* arguments, const GVariantType* type,
                GCancellable* cancel, int timeoutMs, GVariant** reply) {
    GError* error = nullptr;
    *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", method, arguments, type,
                                         G_DBUS_CALL_FLAGS_NONE, timeoutMs, cancel, &error);
    if (error != nullptr)
        g_error_free(error);
    return *reply != nullptr;
}

// Whether a Secret Service runs on the session bus or would be started by it. Done or NoService;
// Failed when the bus did not answer in time.
Outcome ServiceState(GCancellable* cancel, int timeoutMs) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancel, &error);
    if (bus == nullptr) {
        g_error_free(error);
        return Outcome::NoService;
    }
    // The bus going away (a session that ends, a test's private bus) must not end the program.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    Outcome state = Outcome::NoService;
    GVariant* reply = nullptr;
    // A service that is already running owns its name, which settles the question with one call.
    if (!BusAnswers(bus, "NameHasOwner", g_variant_new("(s)", kServiceName), G_VARIANT_TYPE("(b)"), cancel,
                    timeoutMs, &reply)) {
        state = Outcome::Failed;
    } else {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        // A service not yet running still counts when the bus can start it on demand, so the
        // activatable names are searched next.
        if (owned) {
            state = Outcome::Done;
        } else if (BusAnswers(bus, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), cancel, timeoutMs,
                              &reply)) {
            GVariantIter* names = nullptr;
            // The "&s" format lends a pointer into the reply instead of copying, so the reply may
            // be released only after the loop.
            const gchar* name = nullptr;
            g_variant_get(reply, "(as)", &names);
            while (state != Outcome::Done && g_variant_iter_next(names, "&s", &name))
                if (g_strcmp0(name, kServiceName) == 0)
                    state = Outcome::Done;
            g_variant_iter_free(names);
            g_variant_unref(reply);
        } else {
            state = Outcome::Failed;
        }
    }
    // The session connection is shared within the process; this gives back only the reference
    // taken above.
    g_object_unref(bus);
    return state;
}

class DesktopSecretStore final : public SecretStore {
public:
    explicit DesktopSecretStore(std::chrono::milliseconds bound) : bound_(bound) {}

    LookupResult Lookup(const SecretName& name) override {
        Deadline deadline(bound_);
        LookupResult r;
        // Done here means only that the service can be reached; the lookup below sets the final
        // outcome.
        r.outcome = ServiceState(deadline.get(), CallTimeout());
        if (r.outcome != Outcome::Done)
            return r;
        GError* error = nullptr;
        gchar* value =
            secret_password_lookup_sync(Schema(), deadline.get(), &error, "settings",
                                        name.settingsFile.c_str(), "entry", name.entry.c_str(), nullptr);
        // A null value alone is ambiguous: with an error the lookup failed, without one there is
        // no such item.
        if (error != nullptr) {
            g_error_free(error);
            r.outcome = Outcome::Failed;
        } else if (value == nullptr) {
            r.outcome = Outcome::NotFound;
        } else {
            r.value = value;
            r.outcome = Outcome::Done;
        }
        // Runs on all three branches, as null is accepted; it wipes libsecret's copy before
        // freeing it, while r.value keeps its own.
        secret_password_free(value);
        return r;
    }

    Outcome Store(const SecretName& name, const std::string& label, const std::string& value) override {
        Deadline deadline(bound_);
        const Outcome state = ServiceState(deadline.get(), CallTimeout());
        if (state != Outcome::Done)
            return state;
        GError* error = nullptr;
        // An item with the same two attributes is replaced, so storing again under one name
        // updates the secret.
        const gboolean stored = secret_password_store_sync(
            Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), deadline.get(), &error,
            "settings", name.settingsFile.c_str(), "entry", name.entry.c_str(), nullptr);
        if (error != nullptr)
            g_error_free(error);
        return stored ? Outcome::Done : Outcome::Failed;
    }

    Outcome Clear(const SecretName& name) override {
        Deadline deadline(bound_);
        const Outcome state = ServiceState(deadline.get(), CallTimeout());
        if (state != Outcome::Done)
            return state;
        GError* error = nullptr;
        // The returned flag is ignored because it is also false when nothing matched; only the
        // error tells a failure.
        secret_password_clear_sync(Schema(), deadline.get(), &error, "settings", name.settingsFile.c_str(),
                                   "entry", name.entry.c_str(), nullptr);
        if (error == nullptr)
            return Outcome::Done;
        g_error_free(error);
        return Outcome::Failed;
    }

private:
    // The D-Bus timeout is in milliseconds, as the bound is: 20 seconds become 20000.
    [[nodiscard]] int CallTimeout() const { return static_cast<int>(bound_.count()); }
    std::chrono::milliseconds bound_;
};

std::mutex g_storeLock;
std::shared_ptr<SecretStore> g_store; // under g_storeLock; null until first asked

} // namespace

std::unique_ptr<SecretStore> MakeDesktopSecretStore(std::chrono::milliseconds bound) {
    return std::make_unique<DesktopSecretStore>(bound);
}

// The caller gets a share of its own, so a store in use stays alive when another thread replaces
// it.
std::shared_ptr<SecretStore> ProcessSecretStore() {
    std::lock_guard hold(g_storeLock);
    if (!g_store)
        g_store = MakeDesktopSecretStore();
    return g_store;
}

std::shared_ptr<SecretStore> ReplaceProcessSecretStore(std::shared_ptr<SecretStore> store) {
    std::lock_guard hold(g_storeLock);
    // Moving leaves g_store empty. The result is null if no store had been asked for or set, and
    // handing that null back later restores the create-on-demand state.
    std::shared_ptr<SecretStore> previous = std::move(g_store);
    g_store = std::move(store);
    return previous;
}

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::Done:
        return "done";
    case Outcome::NotFound:
        return "not found";
    case Outcome::NoService:
        return "no secret service";
    case Outcome::Failed:
        return "refused";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

} // namespace leafscan::secret
