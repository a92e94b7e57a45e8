# Network core: nothing beyond the library's defaults; the sockets are plain POSIX.
