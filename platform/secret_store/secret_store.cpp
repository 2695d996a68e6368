// Entries are libsecret items of our own schema, with the service and the user name as their
// two attributes, stored in the default collection.
#include "platform/secret_store/secret_store.hpp"

#include <memory>

#include <libsecret/secret.h>

namespace orderlens::secret_store {
namespace {

const SecretSchema* entry_schema() {
    static const SecretSchema schema = [] {
        SecretSchema out{};
        out.name = "net.brantelle.orderlens.Credential";
        out.flags = SECRET_SCHEMA_NONE;
        out.attributes[0] = SecretSchemaAttribute{"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        out.attributes[1] = SecretSchemaAttribute{"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return out;
    }();
    return &schema;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

std::size_t utf16_units(std::string_view utf8) {
    std::size_t units = 0;
    for (const char byte : utf8) {
        const auto value = static_cast<unsigned char>(byte);
        if ((value & 0xC0) != 0x80) {
            units += value >= 0xF0 ? 2 : 1;  // a four-byte sequence is a surrogate pair
        }
    }
    return units;
}

}  // namespace

std::optional<std::string> read_secret(EntryName entry) {
    const std::string service(entry.service);
    const std::string user(entry.user);
    GError* raw_error = nullptr;
    gchar* secret = secret_password_lookup_sync(entry_schema(), nullptr, &raw_error, "service",
                                                service.c_str(), "username", user.c_str(), nullptr);
    const ErrorPtr error(raw_error);
    if (error || secret == nullptr) {
        return std::nullopt;
    }
    std::string out(secret);
    secret_password_free(secret);
    return out;
}

bool store_secret(EntryName entry, std::string_view secret) {
    if (!g_utf8_validate(secret.data(), static_cast<gssize>(secret.size()), nullptr) ||
        secret.find('\0') != std::string_view::npos || utf16_units(secret) > kMaxSecretUtf16Units) {
        return false;
    }
    const std::string service(entry.service);
    const std::string user(entry.user);
    const std::string label = user + " for " + service;
    const std::string text(secret);
    GError* raw_error = nullptr;
    const gboolean stored = secret_password_store_sync(
        entry_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr, &raw_error,
        "service", service.c_str(), "username", user.c_str(), nullptr);
    const ErrorPtr error(raw_error);
    return stored && !error;
}

void delete_secret(EntryName entry) {
    const std::string service(entry.service);
    const std::string user(entry.user);
    GError* raw_error = nullptr;
    secret_password_clear_sync(entry_schema(), nullptr, &raw_error, "service", service.c_str(),
                               "username", user.c_str(), nullptr);
    const ErrorPtr error(raw_error);
}

}  // namespace orderlens::secret_store
