// Mappings of object files that another process may truncate. A truncated file makes the
// next touch of a mapped page raise SIGBUS; the watch catches it for the mappings listed here,
// grows the file back when this process may write it (the page then reads as zeros), or else
// puts a private zero page in its place, so that nobody can kill an opener by shortening a
// file it maps.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace corvix::detail {

// `fileEnd` is the least size the file must have for the whole mapping; `fd` a descriptor
// open for writing, or -1.
void WatchMapping(void* base, std::size_t length, int fd, off_t fileEnd);
// The file descriptor goes away (the mapping may stay, as a mutex's does).
void ForgetWatchFd(void* base);
void UnwatchMapping(void* base);

}  // namespace corvix::detail
