// Calls the running program's second-launch method with a command line far
// larger than any launch has: one deep link of the given size. Prints "ok"
// or the bus error and exits 0 when the call was answered at all, so that a
// test can tell a refusal from a program that stopped answering.
//
//   bus_flood <bus name> <object path> <link bytes>
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bus_flood <bus name> <object path> <link bytes>\n");
    return 2;
  }
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  const std::string link = "tarnivelle://" + std::string(std::strtoull(argv[3], nullptr, 10), 'a');
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&args, "s", "tarnivelle");
  g_variant_builder_add(&args, "s", link.c_str());
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(bus, argv[1], argv[2], "org.SingleInstance.DBus",
                                                          "ExecuteCallback", g_variant_new("(ass)", &args, "/"),
                                                          nullptr, G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, &error);
  if (reply) {
    std::printf("ok\n");
    return 0;
  }
  std::printf("%s\n", error->message);
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ? 1 : 0;
}
