"""Tables as pandas DataFrames. Imported by Table.to_pandas, so that pandas
is loaded only when a frame is asked for."""

from __future__ import annotations

from typing import TYPE_CHECKING, List, Optional

if TYPE_CHECKING:
    import pandas

    from sstable import Table


def frame(table: Table, start: Optional[bytes], stop: Optional[bytes]) -> "pandas.DataFrame":
    """The entries of |table| with keys in [start, stop) as a DataFrame of
    the columns "key" and "value", both of bytes objects."""
    try:
        import pandas
    except ImportError as error:
        raise ImportError("Table.to_pandas needs pandas (python3-pandas, or pip install "
                          "pandas): %s" % error) from None
    keys: List[bytes] = []
    values: List[bytes] = []
    for fields in table._batches(start, stop):
        keys.extend(fields[0::2])
        values.extend(fields[1::2])
    # dtype object keeps bytes as they are: no inference may turn them into
    # another type, and an empty table still gives two typed columns.
    return pandas.DataFrame({"key": pandas.Series(keys, dtype=object),
                             "value": pandas.Series(values, dtype=object)})
