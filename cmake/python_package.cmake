# Installs the Python package's source below the data directory
# (share/sstable/python), for `pip install PREFIX/share/sstable/python`,
# and records in it where the library was installed: the package then loads
# that library by itself, without SSTABLE_LIBRARY or the loader's search
# path.
set(SSTABLE_PYTHON_DESTINATION ${CMAKE_INSTALL_DATADIR}/sstable/python)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/python/ DESTINATION ${SSTABLE_PYTHON_DESTINATION}
  PATTERN tests EXCLUDE
  PATTERN __pycache__ EXCLUDE
  PATTERN *.egg-info EXCLUDE
  PATTERN build EXCLUDE
  PATTERN _paths.py EXCLUDE)
# The prefix is known only when installing (cmake --install --prefix DIR).
configure_file(${CMAKE_SOURCE_DIR}/cmake/python_paths.cmake.in
  ${CMAKE_BINARY_DIR}/python_paths.cmake @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/python_paths.cmake)
