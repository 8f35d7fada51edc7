// The message library does no work at load; every topic's code arrives through its archive.
