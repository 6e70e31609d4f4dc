"""Finds and loads libsstable.so and declares the C functions the package
calls. Nothing here is public."""

from __future__ import annotations

import ctypes
import ctypes.util
import glob
import os
from typing import Any, Dict, Iterator, List, Optional, Tuple

# The shared object's SONAME: the loader finds an installed library by it.
SONAME = "libsstable.so.1"

# Severity numbers of the library's log records.
LOG_LEVELS: Dict[str, int] = {"INFO": 0, "WARNING": 1, "ERROR": 2, "ERROR_REPORT": 3, "FATAL": 4}
LEVEL_VARIABLE = "SSTABLE_MIN_LOG_LEVEL"

# Kinds of failure, as SSTableLastErrorCode reports them.
IO_ERROR = 1
NOT_FOUND = 2
CORRUPTION = 3
INVALID_ARGUMENT = 5

# Options of CreateSSTableBuilderWithOptions (and the *WithSections builders).
BUILD_CHECKSUMS = 1
# Only for the *WithSections builders.
BUILD_STORED_FORM = 2
# Options of OpenSSTableWithOptions.
OPEN_REQUIRE_CHECKSUMS = 1


class ByteArray(ctypes.Structure):
    # data stays a raw pointer so that a null (missing) result stays apart
    # from an empty one.
    _fields_ = [("data", ctypes.c_void_p), ("length", ctypes.c_size_t)]


METADATA_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_bool, ctypes.c_void_p, ctypes.c_void_p,
                                     ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t)
PATH_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_bool, ctypes.c_void_p, ctypes.c_void_p,
                                 ctypes.c_size_t)

_HANDLE = ctypes.c_void_p
_SIGNATURES: Dict[str, Tuple[Any, List[Any]]] = {
    "SSTableLastError": (ctypes.c_char_p, []),
    "SSTableLastErrorCode": (ctypes.c_int, []),
    "SSTableSetMinLogLevel": (ctypes.c_bool, [ctypes.c_int]),
    "SSTableGetMinLogLevel": (ctypes.c_int, []),
    "OpenSSTable": (_HANDLE, [ctypes.c_char_p]),
    "OpenSSTableWithOptions": (_HANDLE, [ctypes.c_char_p, ctypes.c_uint]),
    "CloseSSTable": (None, [_HANDLE]),
    "SSTableLookupN": (ctypes.c_int64, [_HANDLE, ctypes.c_char_p, ctypes.c_size_t,
                                        ctypes.c_void_p, ctypes.c_size_t]),
    "SSTableLookupBatch": (ctypes.c_int64, [_HANDLE, ctypes.c_char_p, ctypes.c_void_p,
                                            ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
                                            ctypes.c_void_p]),
    "SSTableSplitPoints": (ctypes.c_int64, [_HANDLE, ctypes.c_int, ctypes.c_void_p]),
    "FreeByteArrays": (None, [ctypes.c_void_p, ctypes.c_size_t]),
    "SSTableMayContainN": (ctypes.c_int, [_HANDLE, ctypes.c_char_p, ctypes.c_size_t]),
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
    "CreateReverseIteratorN": (_HANDLE, [_HANDLE, ctypes.c_char_p, ctypes.c_size_t]),
    "ReverseIteratorNextBatchLayout": (ctypes.c_int64, [_HANDLE, ctypes.c_char_p,
                                                        ctypes.c_size_t, ctypes.c_void_p,
                                                        ctypes.c_size_t, ctypes.c_void_p,
                                                        ctypes.c_size_t, ctypes.c_size_t]),
    "DeleteIterator": (None, [_HANDLE]),
    "CreateSSTableBuilderWithOptions": (_HANDLE, [ctypes.c_char_p, ctypes.c_char_p,
                                                  ctypes.c_int64, ctypes.c_uint]),
    "CreateSSTableBuilderWithSections": (_HANDLE, [ctypes.c_char_p, ctypes.c_char_p,
                                                   ctypes.c_int64, ctypes.c_uint,
                                                   ctypes.c_int, ctypes.c_int]),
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
    "SSTableGroupPackedByShard": (ctypes.c_bool, [ctypes.c_char_p, ctypes.c_int,
                                                  ctypes.c_char_p, ctypes.c_void_p,
                                                  ctypes.c_size_t, ctypes.c_void_p,
                                                  ctypes.c_void_p, ctypes.c_void_p]),
    "CreateShardSSTableBuilder": (_HANDLE, [ctypes.c_char_p, ctypes.c_int, ctypes.c_int,
                                            ctypes.c_char_p, ctypes.c_int64,
                                            ctypes.c_char_p, ctypes.c_int64, ctypes.c_uint,
                                            ctypes.c_int64]),
    "CreateShardSSTableBuilderWithSections": (_HANDLE, [ctypes.c_char_p, ctypes.c_int,
                                                        ctypes.c_int, ctypes.c_char_p,
                                                        ctypes.c_int64, ctypes.c_char_p,
                                                        ctypes.c_int64, ctypes.c_uint,
                                                        ctypes.c_int64, ctypes.c_int,
                                                        ctypes.c_int]),
    "ShardSetKVN": (ctypes.c_bool, [_HANDLE, ctypes.c_char_p, ctypes.c_size_t,
                                    ctypes.c_char_p, ctypes.c_size_t]),
    "ShardSetKVBatch": (ctypes.c_int64, [_HANDLE, ctypes.c_char_p, ctypes.c_void_p,
                                         ctypes.c_size_t]),
    "ShardSetMetaDataN": (None, [_HANDLE, ctypes.c_char_p, ctypes.c_size_t,
                                 ctypes.c_char_p, ctypes.c_size_t]),
    "FinishShardSSTableBuilder": (ctypes.c_bool, [_HANDLE]),
    "WriteShardSSTableBuilder": (ctypes.c_bool, [_HANDLE]),
    "DiscardShardSSTableBuilder": (None, [_HANDLE]),
    "OpenMergedSSTable": (_HANDLE, [ctypes.POINTER(ctypes.c_char_p), ctypes.c_size_t]),
    "SSTableMergedPaths": (ctypes.c_int64, [_HANDLE, PATH_CALLBACK, ctypes.c_void_p]),
}


def _installed_directory() -> Optional[str]:
    """The library directory that `cmake --install` recorded in the copy of
    this package it installed (sstable/_paths.py), or None: a package taken
    from the source tree has no such record."""
    try:
        from sstable import _paths  # type: ignore[attr-defined]
    except ImportError:
        return None
    directory: str = _paths.LIBRARY_DIRECTORY
    return directory


def _candidates() -> Iterator[str]:
    """Where to look for the library when SSTABLE_LIBRARY does not name it,
    in order: the installed library, first in the directory the install
    recorded, then by the loader's own search (its cache, LD_LIBRARY_PATH)
    and ctypes.util.find_library (which runs programs, so only when the
    others failed); then the build trees of the repository this package
    lies in."""
    installed = _installed_directory()
    if installed:
        yield os.path.join(installed, SONAME)
    yield SONAME
    searched = ctypes.util.find_library("sstable")
    if searched and searched != SONAME:
        yield searched
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    builds = [os.path.join(root, "build", "release", "libsstable.so")]
    # Any other build directory, the most recently built first.
    others = glob.glob(os.path.join(root, "build", "*", "libsstable.so"))
    others.sort(key=lambda path: os.path.getmtime(path), reverse=True)
    for path in builds + others:
        if os.path.exists(path):
            yield path


def _load() -> Tuple[ctypes.CDLL, str]:
    named = os.environ.get("SSTABLE_LIBRARY")
    errors = []
    for candidate in [named] if named else _candidates():
        try:
            return ctypes.CDLL(candidate), candidate
        except OSError as error:
            errors.append("%s: %s" % (candidate, error))
    raise ImportError("cannot load libsstable: " + "; ".join(errors) +
                      " (install the library, or name it in SSTABLE_LIBRARY)")


def _load_quietly() -> Tuple[ctypes.CDLL, str]:
    """Loads the library and declares its functions. The package's minimum
    log level is WARNING unless the process chose one in
    SSTABLE_MIN_LOG_LEVEL."""
    lib, path = _load()
    for name, (restype, argtypes) in _SIGNATURES.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    if LEVEL_VARIABLE not in os.environ:
        lib.SSTableSetMinLogLevel(LOG_LEVELS["WARNING"])
    return lib, path


lib, library_path = _load_quietly()
