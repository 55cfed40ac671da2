#include <gtest/gtest.h>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include "secret_service.hpp"

using secure_tokens::Trouble;

namespace {

struct ErrorCase {
  const char* name;
  GError* error;
  Trouble kind;
};

GError* remote(const char* name, const char* message) { return g_dbus_error_new_for_dbus_error(name, message); }

}  // namespace

// Which answers of the keychain client mean "no keychain there right now"
// (the change stays owed and is asked again), which mean it did not answer,
// and which are the keychain saying no.
TEST(SecretServiceErrors, EachErrorIsOfItsKind) {
  const ErrorCase cases[] = {
      // Nothing owns the name and nothing can be started, or the service that
      // did has gone and its objects with it, or the bus has.
      {"no owner",
       remote("org.freedesktop.DBus.Error.ServiceUnknown", "The name :1.1 was not provided by any .service files"),
       Trouble::NotThere},
      {"name has no owner", remote("org.freedesktop.DBus.Error.NameHasNoOwner", "no owner"), Trouble::NotThere},
      {"start failed", remote("org.freedesktop.DBus.Error.Spawn.ChildExited", "Process exited with status 1"),
       Trouble::NotThere},
      {"no such service file", remote("org.freedesktop.DBus.Error.Spawn.ServiceNotFound", "not found"),
       Trouble::NotThere},
      {"object gone",
       remote("org.freedesktop.DBus.Error.UnknownMethod",
              "Object does not exist at path /org/freedesktop/secrets/collection/login"),
       Trouble::NotThere},
      {"connection lost", g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "The connection is closed"),
       Trouble::NotThere},
      {"bus gone", remote("org.freedesktop.DBus.Error.Disconnected", "gone"), Trouble::NotThere},
      {"collection of an earlier keychain",
       g_error_new_literal(SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT, "No such secret collection"), Trouble::NotThere},
      // Locked, and the unlock prompt was dismissed.
      {"prompt dismissed",
       g_error_new_literal(SECRET_ERROR, SECRET_ERROR_IS_LOCKED, "Cannot create an item in a locked collection"),
       Trouble::Locked},
      // No answer in time.
      {"no reply", remote("org.freedesktop.DBus.Error.NoReply", "Did not receive a reply"), Trouble::NotAnswering},
      {"timed out", g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "Timeout was reached"),
       Trouble::NotAnswering},
      {"given up", g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "Operation was cancelled"),
       Trouble::NotAnswering},
      // The keychain said no.
      {"access denied", remote("org.freedesktop.DBus.Error.AccessDenied", "Access denied"), Trouble::Refused},
      {"failed", remote("org.freedesktop.DBus.Error.Failed", "Failed"), Trouble::Refused},
      {"protocol", g_error_new_literal(SECRET_ERROR, SECRET_ERROR_PROTOCOL, "bad answer"), Trouble::Refused},
  };
  for (const auto& c : cases) {
    const std::string text = secure_tokens::describe_failure(c.error);
    EXPECT_EQ(secure_tokens::trouble_of(text), c.kind) << c.name << ": " << text;
    EXPECT_NE(text.find(c.error->message), std::string::npos) << c.name << ": the client's own words are kept";
    EXPECT_EQ(secure_tokens::unavailable(text), c.kind != Trouble::Refused) << c.name;
    g_error_free(c.error);
  }
  EXPECT_EQ(secure_tokens::trouble_of(secure_tokens::describe_failure(nullptr)), Trouble::Refused);
}

TEST(SecretServiceErrors, FailureTextsNameTheirKind) {
  EXPECT_EQ(secure_tokens::failure_text(Trouble::NotAnswering, "Timeout was reached"),
            "the keychain is not answering (Timeout was reached)");
  EXPECT_EQ(secure_tokens::failure_text(Trouble::NotThere, "x"), "no keychain is there (x)");
  EXPECT_EQ(secure_tokens::failure_text(Trouble::Locked, "x"), "the keychain is locked (x)");
  EXPECT_EQ(secure_tokens::failure_text(Trouble::Refused, "Access denied"), "Access denied");
}
