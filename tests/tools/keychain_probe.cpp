// Drives the program's keychain vault (secure_tokens::OsKeychain) from the
// command line, so that a test can check it against a real Secret Service:
//
//   keychain_probe set <id> <access> <refresh>   stores the pair
//   keychain_probe get <id>                      prints found <json> | missing | unreadable
//   keychain_probe delete <id>                   removes the entry
//   keychain_probe all                           the bulk read: one line per entry,
//                                                "<id> found <json>" | "<id> unreadable",
//                                                then "unsure <id>" for each it left out
//
// Exit status: 0 done, 1 the keychain failed (its text on standard error),
// 2 bad usage.
#include <cstdio>
#include <string>

#include "secret_service.hpp"

int main(int argc, char** argv) {
  secure_tokens::OsKeychain keychain;
  if (argc == 2 && std::string(argv[1]) == "all") {
    auto bulk = keychain.get_all();
    if (!bulk) {
      std::fprintf(stderr, "%s\n", bulk.error().c_str());
      return 1;
    }
    for (const auto& [id, read] : bulk->entries) {
      if (read.kind == secure_tokens::ReadKind::Found)
        std::printf("%s found %s\n", id.c_str(), secure_tokens::to_secret(read.entry).c_str());
      else std::printf("%s unreadable\n", id.c_str());
    }
    for (const auto& id : bulk->unsure) std::printf("unsure %s\n", id.c_str());
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: keychain_probe set|get|delete <id> [access refresh] | all\n");
    return 2;
  }
  const std::string op = argv[1], id = argv[2];
  if (op == "set" && argc == 5) {
    auto done = keychain.set(id, secure_tokens::Entry{{std::string(argv[3]), std::string(argv[4])}, 0},
                             secure_tokens::Unlock::DoNot);
    if (!done) {
      std::fprintf(stderr, "%s\n", done.error().c_str());
      return 1;
    }
    std::puts("stored");
    return 0;
  }
  if (op == "get") {
    auto read = keychain.get(id);
    if (!read) {
      std::fprintf(stderr, "%s\n", read.error().c_str());
      return 1;
    }
    switch (read->kind) {
      case secure_tokens::ReadKind::Found:
        std::printf("found %s\n", secure_tokens::to_secret(read->entry).c_str());
        break;
      case secure_tokens::ReadKind::Missing:
        std::puts("missing");
        break;
      case secure_tokens::ReadKind::Unreadable:
        std::puts("unreadable");
        break;
    }
    return 0;
  }
  if (op == "delete") {
    auto done = keychain.delete_entry(id, secure_tokens::Unlock::DoNot);
    if (!done) {
      std::fprintf(stderr, "%s\n", done.error().c_str());
      return 1;
    }
    std::puts("deleted");
    return 0;
  }
  std::fprintf(stderr, "usage: keychain_probe set|get|delete <id> [access refresh] | all\n");
  return 2;
}
