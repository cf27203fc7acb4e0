// The pairing token in the freedesktop Secret Service (GNOME Keyring, KWallet, KeePassXC, ...)
// through libsecret. The item carries the attributes service="Belvoran Companion" and
// user="pairing-token" under its own schema and lives in the default collection.
//
// The store must never prompt and never block: a locked keyring makes libsecret wait for a
// password dialog, and without a session bus GLib may launch one by itself (which then asks to
// create a keyring). So before every operation the service is asked, without prompting,
// whether a session bus exists and its default collection is present and unlocked; anything
// else counts as "unavailable" and the caller falls back to the configuration file.

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "credential_store/platform_backend.hpp"

namespace bc {

namespace {

const SecretSchema* token_schema() {
    static const SecretSchema schema = {
        "org.belvoran.Companion.PairingToken",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &schema;
}

struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct HashUnref {
    void operator()(GHashTable* p) const { g_hash_table_unref(p); }
};
struct ValueUnref {
    void operator()(SecretValue* p) const { secret_value_unref(p); }
};
struct ListFree {
    void operator()(GList* p) const { g_list_free_full(p, g_object_unref); }
};

using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, GObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ListPtr = std::unique_ptr<GList, ListFree>;

// Owns a GError and turns it into the error text.
class GErrorHolder {
  public:
    GErrorHolder() = default;
    GErrorHolder(const GErrorHolder&) = delete;
    GErrorHolder& operator=(const GErrorHolder&) = delete;
    ~GErrorHolder() {
        if (error_)
            g_error_free(error_);
    }
    GError** out() { return &error_; }
    bool set() const { return error_ != nullptr; }
    std::string text() const { return error_ ? error_->message : "unknown Secret Service error"; }

  private:
    GError* error_ = nullptr;
};

Error unavailable(std::string text) {
    return Error{ErrorKind::unavailable, std::move(text)};
}

// GLib finds the session bus through DBUS_SESSION_BUS_ADDRESS, then $XDG_RUNTIME_DIR/bus, and
// otherwise autolaunches a bus of its own, which must never happen here.
bool session_bus_known() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
        return true;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::string socket = std::string(runtime) + "/bus";
        struct stat st {};
        if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            return true;
    }
    return false;
}

// Connects without opening a session or unlocking anything, and checks that the default
// collection exists and is unlocked.
Result<ServicePtr> connect() {
    if (!session_bus_known()) {
        return fail(unavailable("no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)"));
    }
    GErrorHolder error;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
    if (!service)
        return fail(unavailable(error.text()));
    CollectionPtr collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    if (error.set())
        return fail(unavailable(error.text()));
    if (!collection)
        return fail(unavailable("the Secret Service has no default keyring"));
    if (secret_collection_get_locked(collection.get())) {
        return fail(unavailable("the default keyring is locked"));
    }
    return service;
}

AttributesPtr token_attributes() {
    const std::string service(kCredentialService);
    const std::string user(kCredentialUser);
    return AttributesPtr(secret_attributes_build(token_schema(), "service", service.c_str(), "user",
                                                 user.c_str(), nullptr));
}

class SecretServiceBackend final : public CredentialBackend {
  public:
    Result<void> open() override {
        auto service = connect();
        if (!service)
            return fail(service.error());
        return {};
    }

    Result<std::string> read() override {
        auto service = connect();
        if (!service)
            return fail(service.error());
        auto attributes = token_attributes();
        GErrorHolder error;
        // Without SECRET_SEARCH_UNLOCK: a locked item is never unlocked (that would prompt).
        ListPtr items(secret_service_search_sync(service->get(), token_schema(), attributes.get(),
                                                 SECRET_SEARCH_LOAD_SECRETS, nullptr, error.out()));
        if (error.set())
            return fail(error.text());
        if (!items)
            return fail("no stored pairing token", ErrorKind::not_found);
        auto* item = static_cast<SecretItem*>(items->data);
        ValuePtr value(secret_item_get_secret(item));
        if (!value)
            return fail("the stored pairing token could not be loaded");
        const gchar* text = secret_value_get_text(value.get());
        if (!text)
            return fail("the stored pairing token is not UTF-8 text");
        return std::string(text);
    }

    Result<void> write(const std::string& secret) override {
        auto service = connect();
        if (!service)
            return fail(service.error());
        auto attributes = token_attributes();
        ValuePtr value(
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        GErrorHolder error;
        gboolean ok = secret_service_store_sync(
            service->get(), token_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
            "Belvoran Companion pairing token", value.get(), nullptr, error.out());
        if (!ok)
            return fail(error.text());
        return {};
    }

    Result<void> remove() override {
        auto service = connect();
        if (!service)
            return fail(service.error());
        auto attributes = token_attributes();
        GErrorHolder error;
        gboolean removed = secret_service_clear_sync(service->get(), token_schema(),
                                                     attributes.get(), nullptr, error.out());
        if (error.set())
            return fail(error.text());
        if (!removed)
            return fail("no stored pairing token", ErrorKind::not_found);
        return {};
    }
};

}  // namespace

CredentialBackend& platform_credential_backend() {
    static SecretServiceBackend backend;
    return backend;
}

}  // namespace bc
