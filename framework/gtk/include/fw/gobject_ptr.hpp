// One owned reference to a GObject, for class members: it is dropped with
// its owner, and a new object replaces the old one with reset(). Locals use
// g_autoptr instead.
#pragma once

#include <glib-object.h>

#include <memory>

namespace fw {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace fw
