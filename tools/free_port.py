"""Prints the stand-in's port for a build directory: the first free one on
127.0.0.1 from a place that the directory's absolute path gives.

    python3 tools/free_port.py BUILD_DIRECTORY

The places run from 20000 to 32767, below the range from which the system
takes the ports of outgoing connections, so that a client's connection never
holds it; two build directories start at places of their own, and one that
finds its port held (by another build's stand-in, say) takes the next free
one. CMakeLists.txt computes the same place when Python is missing, and keeps
the port in the build directory's cache; tools/demo.sh asks here for a build
directory that has no cache yet.
"""
import hashlib
import os
import socket
import sys

FIRST, COUNT = 20000, 12768


def place(build):
    """The port a build directory starts from: the first eight hexadecimal
    digits of its absolute path's MD5, modulo COUNT, above FIRST."""
    digest = hashlib.md5(os.path.abspath(build).encode()).hexdigest()
    return FIRST + int(digest[:8], 16) % COUNT


def free(port):
    """Whether the stand-in could listen on port: bound the way it binds
    (SO_REUSEADDR), so a closing connection does not count, a listener or a
    bound socket does."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        return False
    finally:
        s.close()
    return True


def main(build):
    start = place(build)
    for i in range(COUNT):
        port = FIRST + (start - FIRST + i) % COUNT
        if free(port):
            print(port)
            return 0
    print("no free port on 127.0.0.1 from %d to %d" % (FIRST, FIRST + COUNT - 1), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
