/*
 * Keeps each secret as a Secret Service item, calling libsecret through the function table from
 * secret_library(); without that table each operation reports failure. A single read, a write and
 * a delete name their item by the attributes `kind` and `id`, after refusing NUL characters. The
 * batch read instead searches once by `kind` and picks the wanted ids from the answer. Calls into
 * libsecret are made under mutex_, and what they return goes into handles that free it through the
 * same table.
 */
#include "config/libsecret_credential_store.hpp"

#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "config/secret_library.hpp"

namespace vantrel::config {
namespace {

// Static, so the pointer stays good for every call. With SECRET_SCHEMA_NONE the schema name takes
// part in matching: changing it or an attribute name would leave existing items unfound. The null
// name ends the attribute list.
const SecretSchema* vantrel_schema() {
  static const SecretSchema schema = {
      "com.quendrick.vantrel.Secret",
      SECRET_SCHEMA_NONE,
      {
          {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"id", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

// The deleters here carry the table because the free functions are reached only through it.
// unique_ptr skips the deleter for null, so an unset error or a missing password needs no check.
struct ErrorFree {
  const SecretLibrary* secret;
  void operator()(GError* error) const { secret->error_free(error); }
};
using ErrorHandle = std::unique_ptr<GError, ErrorFree>;

struct PasswordFree {
  const SecretLibrary* secret;
  void operator()(gchar* password) const { secret->password_free(password); }
};
using PasswordHandle = std::unique_ptr<gchar, PasswordFree>;

// Accepts null because a store can return FALSE without setting an error.
std::string error_text(const GError* error) {
  return error != nullptr && error->message != nullptr ? error->message
                                                        : "unknown Secret Service error";
}

std::string label_of(SecretKind kind, const std::string& id) {
  return (kind == SecretKind::provider ? "Vantrel provider token: " : "Vantrel deploy password: ") +
         id;
}

// C strings end at NUL: an id or secret holding one would name or store something else.
Status refuse_nul(const std::string& id, const std::string* secret = nullptr) {
  if (id.find('\0') != std::string::npos) return fail("the record id holds a NUL character");
  if (secret != nullptr && secret->find('\0') != std::string::npos) {
    return fail("the secret holds a NUL character");
  }
  return {};
}

}  // namespace

Result<std::optional<std::string>> LibsecretCredentialStore::read_secret(SecretKind kind,
                                                                         const std::string& id) {
  if (Status usable = refuse_nul(id); !usable) return fail(usable.error());
  const auto secret = secret_library();
  if (!secret) return fail(secret.error());
  std::lock_guard lock(mutex_);
  // A string_view need not end in NUL, so the name is copied to get a C string for the call.
  const std::string kind_name(secret_kind_name(kind));
  GError* raw_error = nullptr;
  PasswordHandle password((*secret)->lookup_sync(vantrel_schema(), nullptr, &raw_error, "kind",
                                                 kind_name.c_str(), "id", id.c_str(), nullptr),
                          {*secret});
  // Wrapped only after the call, since the handle takes the pointer's value at that moment.
  ErrorHandle error(raw_error, {*secret});
  // Checked before the password, because a failed lookup also returns null and would otherwise
  // pass for a missing entry.
  if (error) return fail(error_text(error.get()));
  if (!password) return std::optional<std::string>();
  return std::optional<std::string>(password.get());
}

namespace {

struct AttributesFree {
  const SecretLibrary* secret;
  void operator()(GHashTable* table) const { secret->hash_table_unref(table); }
};
using AttributesHandle = std::unique_ptr<GHashTable, AttributesFree>;

struct ItemsFree {
  const SecretLibrary* secret;
  // Drops the reference to each item as well as freeing the list itself.
  void operator()(GList* items) const { secret->list_free_full(items, secret->object_unref); }
};
using ItemsHandle = std::unique_ptr<GList, ItemsFree>;

struct ValueFree {
  const SecretLibrary* secret;
  void operator()(SecretValue* value) const { secret->value_unref(value); }
};
using ValueHandle = std::unique_ptr<SecretValue, ValueFree>;

// The id and the secret of one item of a search that loaded the secrets; nothing for an item
// without either.
std::optional<std::pair<std::string, std::string>> item_entry(const SecretLibrary& secret,
                                                              SecretItem* item) {
  // `id` points into the attributes and `text` into the value, so both are copied into the pair
  // before the handles let go of their owners.
  AttributesHandle attributes(secret.item_get_attributes(item), {&secret});
  const auto* id = attributes ? static_cast<const char*>(secret.hash_table_lookup(attributes.get(), "id"))
                              : nullptr;
  ValueHandle value(secret.item_get_secret(item), {&secret});
  const char* text = value ? secret.value_get_text(value.get()) : nullptr;
  if (id == nullptr || text == nullptr) return std::nullopt;
  return std::make_pair(std::string(id), std::string(text));
}

}  // namespace

SecretReads LibsecretCredentialStore::read_secrets(SecretKind kind,
                                                   const std::vector<std::string>& ids) {
  SecretReads reads;
  const auto secret = secret_library();
  if (!secret) {
    // Reported as failed, not left out: fill_secrets then lists them as unread, and store_secrets
    // does not take them for absent entries.
    reads.failed.insert(ids.begin(), ids.end());
    return reads;
  }
  const SecretLibrary& library = **secret;
  std::lock_guard lock(mutex_);
  const std::string kind_name(secret_kind_name(kind));
  AttributesHandle attributes(library.attributes_build(vantrel_schema(), "kind", kind_name.c_str(), nullptr),
                              {&library});
  GError* raw_error = nullptr;
  // Without ALL the search would stop at one item, UNLOCK lets it open locked items, which may
  // prompt the user, and LOAD_SECRETS fetches the secrets along with the items.
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                    SECRET_SEARCH_LOAD_SECRETS);
  ItemsHandle items(attributes ? library.service_search_sync(nullptr, vantrel_schema(), attributes.get(),
                                                             flags, nullptr, &raw_error)
                               : nullptr,
                    {&library});
  ErrorHandle error(raw_error, {&library});
  if (error || !attributes) {
    reads.failed.insert(ids.begin(), ids.end());
    return reads;
  }
  // The search covers the whole kind, so it can return items nobody asked for: with a and b stored
  // and a and c asked for, only a is found.
  const std::set<std::string> wanted(ids.begin(), ids.end());
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    auto entry = item_entry(library, static_cast<SecretItem*>(node->data));
    // Several items under one id: the first, as a lookup of that id gives.
    if (entry && wanted.contains(entry->first)) reads.found.emplace(std::move(*entry));
  }
  return reads;
}

Status LibsecretCredentialStore::write_secret(SecretKind kind, const std::string& id,
                                              const std::string& secret) {
  // The secret is checked too: one holding `ab`, NUL, `cd` would be stored as `ab`.
  if (Status usable = refuse_nul(id, &secret); !usable) return usable;
  const auto library = secret_library();
  if (!library) return fail(library.error());
  std::lock_guard lock(mutex_);
  const std::string kind_name(secret_kind_name(kind));
  GError* raw_error = nullptr;
  // An item with the same attributes is replaced, so writing twice leaves one entry. The label is
  // only for display and plays no part in finding it.
  const gboolean stored = (*library)->store_sync(
      vantrel_schema(), SECRET_COLLECTION_DEFAULT, label_of(kind, id).c_str(), secret.c_str(),
      nullptr, &raw_error, "kind", kind_name.c_str(), "id", id.c_str(), nullptr);
  ErrorHandle error(raw_error, {*library});
  // FALSE alone counts as a failure here, unlike in delete_secret.
  if (error || !stored) return fail(error_text(error.get()));
  return {};
}

Status LibsecretCredentialStore::delete_secret(SecretKind kind, const std::string& id) {
  if (Status usable = refuse_nul(id); !usable) return usable;
  const auto secret = secret_library();
  if (!secret) return fail(secret.error());
  std::lock_guard lock(mutex_);
  const std::string kind_name(secret_kind_name(kind));
  GError* raw_error = nullptr;
  // FALSE without an error means there was nothing to delete.
  (*secret)->clear_sync(vantrel_schema(), nullptr, &raw_error, "kind", kind_name.c_str(), "id",
                        id.c_str(), nullptr);
  ErrorHandle error(raw_error, {*secret});
  if (error) return fail(error_text(error.get()));
  return {};
}

// Built on the first call and shared from then on, so all callers of this function queue on the
// same mutex_.
CredentialStore& libsecret_credential_store() {
  static LibsecretCredentialStore store;
  return store;
}

}  // namespace vantrel::config
