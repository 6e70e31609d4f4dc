"""Finds and loads libsstable.so and declares the C functions the package
calls. Nothing here is public."""

import ctypes
import glob
import os

# The shared object's SONAME: the loader finds an installed library by it.
SONAME = "libsstable.so.1"

# Severity numbers of the library's log records.
LOG_LEVELS = {"INFO": 0, "WARNING": 1, "ERROR": 2, "ERROR_REPORT": 3, "FATAL": 4}
LEVEL_VARIABLE = "SSTABLE_MIN_LOG_LEVEL"

# Kinds of failure, as SSTableLastErrorCode reports them.
IO_ERROR = 1
NOT_FOUND = 2
CORRUPTION = 3
INVALID_ARGUMENT = 5

# Options of CreateSSTableBuilderWithOptions.
BUILD_CHECKSUMS = 1


class ByteArray(ctypes.Structure):
    # data stays a raw pointer so that a null (missing) result stays apart
    # from an empty one.
    _fields_ = [("data", ctypes.c_void_p), ("length", ctypes.c_size_t)]


METADATA_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_bool, ctypes.c_void_p, ctypes.c_void_p,
                                     ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t)
PATH_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_bool, ctypes.c_void_p, ctypes.c_void_p,
                                 ctypes.c_size_t)

_HANDLE = ctypes.c_void_p
_SIGNATURES = {
    "SSTableLastError": (ctypes.c_char_p, []),
    "SSTableLastErrorCode": (ctypes.c_int, []),
    "SSTableSetMinLogLevel": (ctypes.c_bool, [ctypes.c_int]),
    "SSTableGetMinLogLevel": (ctypes.c_int, []),
    "OpenSSTable": (_HANDLE, [ctypes.c_char_p]),
    "CloseSSTable": (None, [_HANDLE]),
    "SSTableLookupN": (ctypes.c_int64, [_HANDLE, ctypes.c_char_p, ctypes.c_size_t,
                                        ctypes.c_void_p, ctypes.c_size_t]),
    "SSTableIterMetaData": (None, [_HANDLE, METADATA_CALLBACK, ctypes.c_void_p]),
    "GetEntryCount": (ctypes.c_int, [_HANDLE]),
    "CreateIteratorN": (_HANDLE, [_HANDLE, ctypes.c_char_p, ctypes.c_size_t]),
    "IteratorNextBatch": (ctypes.c_int64, [_HANDLE, ctypes.c_char_p, ctypes.c_size_t,
                                           ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p,
                                           ctypes.c_size_t]),
    "IteratorNextBatchLayout": (ctypes.c_int64, [_HANDLE, ctypes.c_char_p, ctypes.c_size_t,
                                                 ctypes.c_void_p, ctypes.c_size_t,
                                                 ctypes.c_void_p, ctypes.c_size_t,
                                                 ctypes.c_size_t]),
    "DeleteIterator": (None, [_HANDLE]),
    "CreateSSTableBuilderWithOptions": (_HANDLE, [ctypes.c_char_p, ctypes.c_char_p,
                                                  ctypes.c_int64, ctypes.c_uint]),
    "SetKVN": (ctypes.c_bool, [_HANDLE, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
                               ctypes.c_size_t]),
    "SetMetaDataN": (None, [_HANDLE, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
                            ctypes.c_size_t]),
    "FinishSSTableBuilder": (ctypes.c_bool, [_HANDLE]),
    "DiscardSSTableBuilder": (None, [_HANDLE]),
    # Shard sets.
    "SSTableMakeSetId": (ctypes.c_int64, [ctypes.c_char_p]),
    "SSTableShardOf": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                                      ctypes.c_size_t]),
    "SSTableShardOfBatch": (ctypes.c_bool, [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                                            ctypes.c_void_p, ctypes.c_size_t,
                                            ctypes.c_void_p]),
    "SSTableGroupByShard": (ctypes.c_bool, [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                                            ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p,
                                            ctypes.c_size_t, ctypes.c_void_p, ctypes.c_void_p,
                                            ctypes.c_void_p]),
    "CreateShardSSTableBuilder": (_HANDLE, [ctypes.c_char_p, ctypes.c_int, ctypes.c_int,
                                            ctypes.c_char_p, ctypes.c_int64,
                                            ctypes.c_char_p, ctypes.c_int64, ctypes.c_uint,
                                            ctypes.c_int64]),
    "ShardSetKVN": (ctypes.c_bool, [_HANDLE, ctypes.c_char_p, ctypes.c_size_t,
                                    ctypes.c_char_p, ctypes.c_size_t]),
    "ShardSetKVBatch": (ctypes.c_int64, [_HANDLE, ctypes.c_char_p, ctypes.c_void_p,
                                         ctypes.c_size_t]),
    "ShardSetMetaDataN": (None, [_HANDLE, ctypes.c_char_p, ctypes.c_size_t,
                                 ctypes.c_char_p, ctypes.c_size_t]),
    "FinishShardSSTableBuilder": (ctypes.c_bool, [_HANDLE]),
    "DiscardShardSSTableBuilder": (None, [_HANDLE]),
    "OpenMergedSSTable": (_HANDLE, [ctypes.POINTER(ctypes.c_char_p), ctypes.c_size_t]),
    "SSTableMergedPaths": (ctypes.c_int64, [_HANDLE, PATH_CALLBACK, ctypes.c_void_p]),
}


def _candidates():
    """Where to look for the library, in order: the SSTABLE_LIBRARY
    environment variable, the installed library (by the loader's own search),
    then the build trees of the repository this package lies in."""
    named = os.environ.get("SSTABLE_LIBRARY")
    if named:
        return [named], True
    found = [SONAME]
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    builds = [os.path.join(root, "build", "release", "libsstable.so")]
    # Any other build directory, the most recently built first.
    others = glob.glob(os.path.join(root, "build", "*", "libsstable.so"))
    others.sort(key=lambda path: os.path.getmtime(path), reverse=True)
    found += [path for path in builds + others if os.path.exists(path)]
    return found, False


def _load():
    candidates, named = _candidates()
    errors = []
    for candidate in candidates:
        try:
            return ctypes.CDLL(candidate), candidate
        except OSError as error:
            errors.append("%s: %s" % (candidate, error))
            if named:
                break
    raise ImportError("cannot load libsstable: " + "; ".join(errors) +
                      " (install the library, or name it in SSTABLE_LIBRARY)")


def _load_quietly():
    """Loads the library with WARNING as the minimum log level unless the
    process chose one in SSTABLE_MIN_LOG_LEVEL: the library logs INFO records
    while it loads, before any function can be called."""
    chosen = LEVEL_VARIABLE in os.environ
    if not chosen:
        os.environ[LEVEL_VARIABLE] = "WARNING"
    try:
        lib, path = _load()
    finally:
        if not chosen:
            # Child processes keep what the user set, not what we set.
            del os.environ[LEVEL_VARIABLE]
    for name, (restype, argtypes) in _SIGNATURES.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    if not chosen:
        # The library may have been loaded, and its level read, before us.
        lib.SSTableSetMinLogLevel(LOG_LEVELS["WARNING"])
    return lib, path


lib, library_path = _load_quietly()
