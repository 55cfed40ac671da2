// The command-permission table handed to the framework at start-up: which
// window label may call which command key, from the application's own pages
// only. Built once; read-only afterwards.
#pragma once

#include "fw/acl.hpp"

namespace tv {

fw::acl::Table permission_table();

}  // namespace tv
