#include "popout.hpp"

namespace popout {

void close_all(fw::App& app) {
  app.run_on_main([&app] {
    for (fw::Window* w : app.windows()) {
      if (w->label().rfind("popout-", 0) == 0) (void)w->close();
    }
  });
}

}  // namespace popout
