"""The mapping views of a table: keys(), values() and items(), each over a
key range and in either direction. Imported into the sstable package;
nothing here is made directly."""

from __future__ import annotations

import itertools
from typing import TYPE_CHECKING, Iterator, KeysView, ItemsView, Optional, Tuple, ValuesView

if TYPE_CHECKING:
    from sstable import Table


def successor(prefix: bytes) -> Optional[bytes]:
    """The least byte string greater than every string starting with
    |prefix|, or None when there is none (the prefix is all 0xff bytes)."""
    stripped = prefix.rstrip(b"\xff")
    if not stripped:
        return None
    return stripped[:-1] + bytes([stripped[-1] + 1])


class _Range:
    """The entries of a table whose keys lie in [start, stop) (a bound of
    None is open), walked in ascending key order or, with |reverse|, in
    descending order. The table is read anew by each iteration."""

    _table: Table
    _start: Optional[bytes]
    _stop: Optional[bytes]
    _reverse: bool

    def _bind(self, table: Table, start: Optional[bytes], stop: Optional[bytes],
              reverse: bool) -> None:
        self._table = table
        self._start = start
        self._stop = stop
        self._reverse = reverse

    def _fields(self) -> Iterator[Tuple[bytes, ...]]:
        """One tuple (key, value, key, value, ...) per batch of entries."""
        return self._table._batches(self._start, self._stop, self._reverse)

    def _holds_key(self, key: bytes) -> bool:
        return ((self._start is None or key >= self._start) and
                (self._stop is None or key < self._stop))

    def _whole(self) -> bool:
        return self._start is None and self._stop is None

    def __len__(self) -> int:
        """The number of entries in the range: the table's entry count for
        the whole table, else counted by reading the range."""
        if self._whole():
            return len(self._table)
        return sum(len(fields) for fields in self._fields()) // 2

    def __repr__(self) -> str:
        bounds = "" if self._whole() else " [%r, %r)" % (self._start, self._stop)
        return "<%s of %r%s%s>" % (type(self).__name__, self._table, bounds,
                                   " reversed" if self._reverse else "")


class TableKeysView(_Range, KeysView[bytes]):
    """The keys of a table range, in key order (descending when reversed);
    a key stored more than once appears as often. A set-like view: len,
    iteration, membership and the set operators."""

    def __init__(self, table: Table, start: Optional[bytes] = None,
                 stop: Optional[bytes] = None, reverse: bool = False) -> None:
        self._mapping = table
        self._bind(table, start, stop, reverse)

    def __iter__(self) -> Iterator[bytes]:
        return itertools.chain.from_iterable(fields[0::2] for fields in self._fields())

    def __reversed__(self) -> Iterator[bytes]:
        return iter(TableKeysView(self._table, self._start, self._stop, not self._reverse))

    def __contains__(self, key: object) -> bool:
        """Whether the range holds |key|; a key that is not bytes-like is
        never held."""
        if not isinstance(key, (bytes, bytearray, memoryview)):
            return False
        key = bytes(key)
        return self._holds_key(key) and key in self._table


class TableValuesView(_Range, ValuesView[bytes]):
    """The values of a table range, in the order of their keys (descending
    when reversed). Membership reads the range."""

    def __init__(self, table: Table, start: Optional[bytes] = None,
                 stop: Optional[bytes] = None, reverse: bool = False) -> None:
        self._mapping = table
        self._bind(table, start, stop, reverse)

    def __iter__(self) -> Iterator[bytes]:
        return itertools.chain.from_iterable(fields[1::2] for fields in self._fields())

    def __reversed__(self) -> Iterator[bytes]:
        return iter(TableValuesView(self._table, self._start, self._stop, not self._reverse))

    def __contains__(self, value: object) -> bool:
        return any(stored == value for stored in self)


class TableItemsView(_Range, ItemsView[bytes, bytes]):
    """The (key, value) pairs of a table range, in key order (descending
    when reversed); pairs with equal keys come in stored order, or its
    reverse. A set-like view: len, iteration, membership and the set
    operators."""

    def __init__(self, table: Table, start: Optional[bytes] = None,
                 stop: Optional[bytes] = None, reverse: bool = False) -> None:
        self._mapping = table
        self._bind(table, start, stop, reverse)

    def __iter__(self) -> Iterator[Tuple[bytes, bytes]]:
        return itertools.chain.from_iterable(_pairs(fields) for fields in self._fields())

    def __reversed__(self) -> Iterator[Tuple[bytes, bytes]]:
        return iter(TableItemsView(self._table, self._start, self._stop, not self._reverse))

    def __contains__(self, item: object) -> bool:
        """Whether the range holds the pair |item|: its key with that value
        (any of the key's values, when it is stored more than once)."""
        if not isinstance(item, tuple) or len(item) != 2:
            return False
        key, value = item
        if not isinstance(key, (bytes, bytearray, memoryview)):
            return False
        key = bytes(key)
        if not self._holds_key(key):
            return False
        first = self._table.get(key)
        if first is None:
            return False
        if first == value:
            return True
        # Later values of a repeated key: the entries whose key is exactly
        # |key| lie in [key, key + b"\0").
        return any(stored == value
                   for _, stored in TableItemsView(self._table, key, key + b"\0"))


def _pairs(fields: Tuple[bytes, ...]) -> Iterator[Tuple[bytes, bytes]]:
    values = iter(fields)
    return zip(values, values)
