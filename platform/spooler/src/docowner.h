// The owner of the document whose StartDocPort runs on this thread, for the built-in port
// monitors that act with the client's rights (the FILE: port opens the client's file). The
// identity other monitors see (ThreadClient) stays the service's own.
#pragma once

#include "serviceapi.h"

namespace corvix::spooler {

void SetDocumentOwner(const Identity* who);  // null: no document starts here
// The owner, or null outside a StartDocPort of the despooler.
const Identity* DocumentOwner();

}  // namespace corvix::spooler
