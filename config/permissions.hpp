// The command-permission table: which window label may call which command.
#pragma once

#include "fw/acl.hpp"

namespace tv {

fw::acl::Table permission_table();

}  // namespace tv
