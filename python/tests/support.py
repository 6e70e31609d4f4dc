"""Puts the package of the source tree and the shared test support on the
path; every test module imports it first."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
for directory in (os.path.join(ROOT, "python"), os.path.join(ROOT, "testing")):
    if directory not in sys.path:
        sys.path.insert(0, directory)

from python_support import captured_fd, preload_sanitizer_runtime, sanitized  # noqa: E402,F401

preload_sanitizer_runtime()
