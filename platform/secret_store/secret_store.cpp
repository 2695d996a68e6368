// Entries are libsecret items of our own schema, with the service and the user name as their
// two attributes, stored in the default collection.
#include "platform/secret_store/secret_store.hpp"

#include <memory>

#include <libsecret/secret.h>

#include "platform/text/utf8.hpp"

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

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// A secret is text when every one of its bytes belongs to well-formed UTF-8 and none is NUL,
// which a text secret of the Secret Service cannot hold.
bool is_text(std::string_view secret) {
    return utf8::is_valid(utf8::bytes_of(secret)) && secret.find('\0') == std::string_view::npos;
}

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
    // Read with its length: another program may have stored any bytes as the secret, and every
    // one of them is judged.
    const ValuePtr value(secret_password_lookup_binary_sync(entry_schema(), nullptr, &raw_error,
                                                            "service", service.c_str(), "username",
                                                            user.c_str(), nullptr));
    const ErrorPtr error(raw_error);
    // The text lookup's rule for the content type: "text/plain", or from older daemons none or
    // "application/octet-stream".
    if (error || !value || secret_value_get_text(value.get()) == nullptr) {
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    const std::string_view secret(bytes, length);
    if (!is_text(secret)) {
        return std::nullopt;
    }
    return std::string(secret);
}

bool store_secret(EntryName entry, std::string_view secret) {
    if (!is_text(secret) || utf16_units(secret) > kMaxSecretUtf16Units) {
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
