"""Support shared by the Python tests: they load the library named by
SSTABLE_LIBRARY into this interpreter."""

import contextlib
import os
import struct
import subprocess
import sys
import tempfile


def preload_sanitizer_runtime():
    """A library built with AddressSanitizer loads only into a process whose
    first library is the sanitizer runtime: restart this interpreter with the
    runtime preloaded (and leak checking off: the interpreter itself keeps
    memory until exit). Child processes inherit the preload."""
    if os.environ.get("SSTABLE_TEST_PRELOADED"):
        return
    try:
        listing = subprocess.run(["ldd", os.environ["SSTABLE_LIBRARY"]], capture_output=True,
                                 text=True, check=False).stdout
    except OSError:
        return
    runtimes = [line.split("=>")[1].split()[0] for line in listing.splitlines()
                if "=>" in line and "libasan.so" in line.split("=>")[0]]
    if not runtimes:
        return
    env = dict(os.environ)
    env["SSTABLE_TEST_PRELOADED"] = "1"
    env["LD_PRELOAD"] = " ".join(runtimes + [env.get("LD_PRELOAD", "")]).strip()
    # The last setting of an option wins: leak checking stays off whatever the
    # caller's ASAN_OPTIONS say.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    sys.stdout.flush()
    os.execve(sys.executable, [sys.executable] + sys.argv, env)


def framed_chunks(framed):
    """Yields (uncompressed length, raw stream) for each chunk of the
    library's snappy and LZO framing: uncompressed length, compressed length
    (both big-endian 32-bit), raw stream. Raises ValueError when the last
    chunk runs past the end."""
    at = 0
    while at < len(framed):
        size, raw_len = struct.unpack_from(">ii", framed, at)
        at += 8
        yield size, framed[at:at + raw_len]
        at += raw_len
    if at != len(framed):
        raise ValueError("chunk runs past the end")


def sanitized():
    """Whether the library under test was built with AddressSanitizer."""
    return "libasan.so" in os.environ.get("LD_PRELOAD", "")


@contextlib.contextmanager
def captured_fd(fd):
    """Collects what is written to |fd| (1 or 2) by this process, the library
    included, in a list that holds the bytes once the block ends."""
    sys.stdout.flush()
    sys.stderr.flush()
    saved = os.dup(fd)
    out = []
    with tempfile.TemporaryFile() as sink:
        os.dup2(sink.fileno(), fd)
        try:
            yield out
        finally:
            os.dup2(saved, fd)
            os.close(saved)
            sink.seek(0)
            out.append(sink.read())
