// The file layer the hives are opened through. Over the system's own, it keeps the locks that
// only writers take (writing, checkpointing, recovery) in a lock file that only the hive's
// writers can open, so that a user who may read a hive can never hold a writer back.
#pragma once

namespace corvix::registry::detail {

// The name to open hives with; registered on first use.
const char* RegistryVfsName();

}  // namespace corvix::registry::detail
