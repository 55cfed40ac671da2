// The desktop keychain over the Secret Service (the keyring daemon, KWallet
// or a password manager on the session bus), through the keychain client
// library: one item per workspace with the attributes service = kService and
// account = "ws:" + id, so that
// `secret-tool lookup service <kService> account ws:<id>` finds it.
//
// Every call gives up at the give-up bound; its failure text says which kind
// of trouble it met (token_vault.hpp). After a failure that may mean the
// keychain went away (a service that stopped or was started again keeps
// none of the objects the client knew), the client's connection to it is
// dropped, so that the next call finds whatever keychain is there then.
//
// Threads: calls are made from one thread at a time (the keychain line).
#pragma once

#include <chrono>
#include <string>

#include "token_vault.hpp"

typedef struct _GError GError;

namespace secure_tokens {

// How long a keychain call may go on at all: an unlock prompt a person
// answers, a service started on demand. After that the call is cancelled and
// counts as not answered. A test build takes a shorter bound from
// TARNIVELLE_KEYCHAIN_GIVE_UP_MS.
inline constexpr std::chrono::seconds kGiveUpBound{60};
std::chrono::milliseconds give_up_bound();

// The failure text of a client error: what kind of trouble it is (see
// Trouble), then the client's own words.
std::string describe_failure(const GError* error);

class OsKeychain final : public Vault {
 public:
  explicit OsKeychain(std::string service = std::string(kService)) : service_(std::move(service)) {}
  fw::Result<Read> get(const std::string& id) override;
  fw::Result<void> set(const std::string& id, const Entry& entry, Unlock unlock) override;
  fw::Result<void> delete_entry(const std::string& id, Unlock unlock) override;
  fw::Result<Bulk> get_all() override;

 private:
  std::string service_;
};

}  // namespace secure_tokens
