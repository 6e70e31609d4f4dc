"""Installs the build into a temporary prefix, then builds and runs programs
against the installed tree only: a C program through pkg-config, a C++
program through find_package, the Python package installed with pip, and
every example of the README.

    install_test.py            (SSTABLE_BUILD_DIR names the build directory)
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD_DIR = os.environ["SSTABLE_BUILD_DIR"]

PREFIX = None
SCRATCH = None
# The library directory of the installed tree: lib, lib64 or a multiarch
# directory such as lib/x86_64-linux-gnu, as the build chose.
LIBDIR = None


def setUpModule():
    global PREFIX, SCRATCH, LIBDIR
    SCRATCH = tempfile.mkdtemp(prefix="sstable_install_test.")
    PREFIX = os.path.join(SCRATCH, "prefix")
    run(["cmake", "--install", BUILD_DIR, "--prefix", PREFIX])
    found = (glob.glob(os.path.join(PREFIX, "lib*", "libsstable.so")) +
             glob.glob(os.path.join(PREFIX, "lib", "*", "libsstable.so")))
    if len(found) != 1:
        raise AssertionError("expected one libsstable.so below %s, found %s" % (PREFIX, found))
    LIBDIR = os.path.dirname(found[0])


def tearDownModule():
    shutil.rmtree(SCRATCH)


def asan_runtime():
    """The AddressSanitizer runtime the library was built with, or None."""
    listing = subprocess.run(["ldd", os.path.join(LIBDIR, "libsstable.so")],
                             capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        if "=>" in line and "libasan.so" in line.split("=>")[0]:
            return line.split("=>")[1].split()[0]
    return None


def environment(run_programs=False):
    """The environment of the steps below: the installed tree in the search
    paths of pkg-config, CMake and the loader, and nothing of the source or
    build tree. Programs that load a sanitized library get its runtime
    preloaded (compilers and build tools do not)."""
    env = {name: value for name, value in os.environ.items()
           if name not in ("SSTABLE_LIBRARY", "PYTHONPATH", "LD_PRELOAD", "CMAKE_PREFIX_PATH",
                           "PKG_CONFIG_PATH", "CFLAGS", "CXXFLAGS", "LDFLAGS")}
    env["PKG_CONFIG_PATH"] = os.path.join(LIBDIR, "pkgconfig")
    env["CMAKE_PREFIX_PATH"] = PREFIX
    env["LD_LIBRARY_PATH"] = LIBDIR
    env["PATH"] = os.path.join(PREFIX, "bin") + os.pathsep + env.get("PATH", "")
    env["SSTABLE_MIN_LOG_LEVEL"] = "WARNING"
    runtime = asan_runtime()
    if run_programs and runtime:
        env["LD_PRELOAD"] = runtime
        # The interpreter and shells keep memory until exit.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return env


def run(args, cwd=None, env=None, shell=False):
    result = subprocess.run(args, cwd=cwd, env=env, shell=shell, capture_output=True,
                            text=True, timeout=600, check=False,
                            executable="/bin/bash" if shell else None)
    if result.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s\n%s" % (args, result.returncode,
                                                          result.stdout, result.stderr))
    return result.stdout


def write(directory, name, text):
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


C_PROGRAM = r"""
#include <stdio.h>
#include <string.h>

#include "file/sstable/public/sstable_c.h"

#define EXPECT(condition) \
  do { if (!(condition)) { printf("failed: %s\n", #condition); return 1; } } while (0)

int main(int argc, char** argv) {
  (void)argc;
  const char* path = argv[1];
  SingleSSTableBuilder* builder = CreateSSTableBuilderWithOptions(path, "kZlib", 64, 0);
  EXPECT(builder != NULL);
  char key[3] = {0, 0, 0};
  for (int i = 0; i < 200; ++i) {
    key[0] = (char)(0x80 + i / 16);
    key[2] = (char)i;
    EXPECT(SetKVN(builder, key, 3, key, 3));
  }
  SetMetaDataN(builder, "m\0", 2, "v", 1);
  EXPECT(FinishSSTableBuilder(builder));

  SSTable* table = OpenSSTable(path);
  EXPECT(table != NULL);
  EXPECT(GetEntryCount(table) == 200);
  key[0] = (char)(0x80 + 99 / 16);
  key[2] = 99;
  char value[8];
  EXPECT(SSTableLookupN(table, key, 3, value, sizeof(value)) == 3);
  EXPECT(memcmp(value, key, 3) == 0);
  EXPECT(SSTableLookupN(table, key, 2, value, sizeof(value)) == -1);
  ByteArray meta = GetMetaDataN(table, "m\0", 2);
  EXPECT(meta.length == 1 && meta.data[0] == 'v');
  FreeByteArray(meta);

  /* Everything from the 100th key on, in batches of at most 16 entries. */
  Iterator* it = CreateIteratorN(table, key, 3);
  char buffer[256];
  uint64_t offsets[33];
  int64_t count, total = 0;
  while ((count = IteratorNextBatch(it, NULL, 0, buffer, sizeof(buffer), offsets, 16)) > 0) {
    EXPECT(count <= 16 && offsets[2 * count] <= sizeof(buffer));
    total += count;
  }
  EXPECT(count == 0 && total == 101);
  DeleteIterator(it);
  CloseSSTable(table);

  EXPECT(OpenSSTable("/nonexistent/table.sst") == NULL);
  EXPECT(strstr(SSTableLastError(), "/nonexistent/table.sst") != NULL);
  printf("ok\n");
  return 0;
}
"""

CMAKE_PROJECT = """
cmake_minimum_required(VERSION 3.18)
project(consumer CXX)
find_package(sstable {version} REQUIRED)
add_executable(consumer consumer.cc)
target_link_libraries(consumer PRIVATE sstable::sstable)
"""

CXX_PROGRAM = r"""
#include <iostream>
#include <memory>
#include <string>

#include "file/sstable/public/compression_codec.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"
#include "file/sstable/public/sstable_c.h"

int main(int, char** argv) {
  const std::string path = argv[1];
  file::SSTableBuildOption option;
  option.SetPath(path);
  option.SetCompressionCodec(file::Compression_Codec::kGzip);
  file::SingleSSTableBuilder builder(option);
  for (int i = 999; i >= 0; --i) builder.Add("key" + std::to_string(i), std::to_string(i * i));
  builder.AddMetaData("owner", "consumer");
  if (!builder.Flush()) return 1;

  std::unique_ptr<file::SSTable> table(file::SSTable::Open(path, file::SSTable::IN_MEMORY));
  std::string value;
  if (!table || !table->Lookup("key31", &value) || value != "961") return 2;
  std::unique_ptr<file::SSTable::Iterator> it(table->Seek("key998"));
  int n = 0;
  for (; !it->done(); it->Next()) ++n;
  // The C interface is usable from C++ too.
  SSTable* c_table = OpenSSTable(path.c_str());
  ByteArray owner = GetMetaData(c_table, "owner");
  std::cout << n << " " << table->GetMetaData("owner") << " "
            << std::string(owner.data, owner.length) << std::endl;
  FreeByteArray(owner);
  CloseSSTable(c_table);
  return 0;
}
"""


class InstalledTreeTest(unittest.TestCase):
    def test_library_carries_its_version(self):
        lib = LIBDIR
        self.assertEqual("libsstable.so.1", os.readlink(os.path.join(lib, "libsstable.so")))
        self.assertEqual("libsstable.so.1.0.0", os.readlink(os.path.join(lib, "libsstable.so.1")))
        dynamic = run(["readelf", "-d", os.path.join(lib, "libsstable.so.1.0.0")])
        self.assertIn("Library soname: [libsstable.so.1]", dynamic)
        self.assertNotIn(BUILD_DIR, dynamic)
        self.assertEqual("1.0.0\n", run(["pkg-config", "--modversion", "sstable"],
                                        env=environment()))

    def test_every_installed_header_compiles_on_its_own(self):
        include = os.path.join(PREFIX, "include")
        headers = sorted(os.path.relpath(os.path.join(directory, name), include)
                         for directory, _, names in os.walk(include) for name in names)
        for expected in ("file/sstable/public/sstable_c.h", "file/sstable/public/sstable.h",
                         "file/sstable/public/sstable_builder.h",
                         "file/sstable/public/compression_codec.h",
                         "file/sstable/internal/merged_sstable.h",
                         "file/sstable/internal/sstable_extern.h"):
            self.assertIn(expected, headers)
        for header in headers:
            with self.subTest(header=header):
                path = write(os.path.join(SCRATCH, "headers"), header.replace("/", "_") + ".cc",
                             '#include "%s"\n' % header)
                run(["g++", "-std=c++17", "-Wall", "-Wextra", "-Werror", "-fsyntax-only",
                     "-I" + include, path], cwd=SCRATCH, env=environment())
        # The C interface, also under its former path, compiles as C.
        for header in ("file/sstable/public/sstable_c.h",
                       "file/sstable/internal/sstable_extern.h"):
            with self.subTest(c_header=header):
                path = write(os.path.join(SCRATCH, "headers"),
                             header.replace("/", "_") + ".c", '#include "%s"\n' % header)
                run(["gcc", "-std=c99", "-pedantic", "-Wall", "-Wextra", "-Werror",
                     "-fsyntax-only", "-I" + include, path], cwd=SCRATCH, env=environment())

    def test_c_program_with_pkg_config(self):
        directory = os.path.join(SCRATCH, "c")
        write(directory, "consumer.c", C_PROGRAM)
        flags = run(["pkg-config", "--cflags", "--libs", "sstable"], env=environment()).split()
        self.assertNotIn(ROOT, " ".join(flags))
        run(["gcc", "-std=c99", "-Wall", "-Wextra", "-Werror", "-o", "consumer", "consumer.c"] +
            flags, cwd=directory, env=environment())
        # The program runs on the installed library.
        self.assertIn(os.path.join(LIBDIR, "libsstable.so.1"),
                      run(["ldd", "./consumer"], cwd=directory, env=environment()))
        self.assertEqual("ok\n", run(["./consumer", "t.sst"], cwd=directory,
                                     env=environment(run_programs=True)))

    def test_cxx_program_with_find_package(self):
        directory = os.path.join(SCRATCH, "cxx")
        write(directory, "CMakeLists.txt", CMAKE_PROJECT.format(version="1.0"))
        write(directory, "consumer.cc", CXX_PROGRAM)
        run(["cmake", "-S", ".", "-B", "build", "-G", "Ninja"], cwd=directory,
            env=environment())
        run(["cmake", "--build", "build"], cwd=directory, env=environment())
        self.assertEqual("2 consumer consumer\n",
                         run(["./build/consumer", "t.sst"], cwd=directory,
                             env=environment(run_programs=True)))
        # Another major version is not this package.
        other = os.path.join(SCRATCH, "cxx2")
        write(other, "CMakeLists.txt", CMAKE_PROJECT.format(version="2"))
        write(other, "consumer.cc", CXX_PROGRAM)
        with self.assertRaisesRegex(AssertionError, "sstable"):
            run(["cmake", "-S", ".", "-B", "build", "-G", "Ninja"], cwd=other,
                env=environment())

    def test_installed_tool_runs_on_the_installed_library(self):
        tool = os.path.join(PREFIX, "bin", "sstable")
        # Found without the loader's search path: the program names its
        # prefix's library directory itself.
        env = environment(run_programs=True)
        del env["LD_LIBRARY_PATH"]
        ldd_env = environment()
        del ldd_env["LD_LIBRARY_PATH"]
        found = re.search(r"libsstable\.so\.1 => (\S+)", run(["ldd", tool], env=ldd_env))
        self.assertIsNotNone(found)
        self.assertEqual(os.path.realpath(os.path.join(LIBDIR, "libsstable.so.1")),
                         os.path.realpath(found.group(1)))
        directory = os.path.join(SCRATCH, "tool")
        # A key with an escaped tab, a value with an escaped zero byte.
        write(directory, "in.txt", "b\\tkey\tB\na\t\\x00\n")
        run([tool, "build", "t.sst", "in.txt"], cwd=directory, env=env)
        self.assertEqual("a\t\\x00\nb\\tkey\tB\n",
                         run([tool, "scan", "t.sst"], cwd=directory, env=env))

    def test_man_page_and_bash_completion_are_installed_where_debian_keeps_them(self):
        man_page = os.path.join(PREFIX, "share", "man", "man1", "sstable.1")
        completion = os.path.join(PREFIX, "share", "bash-completion", "completions", "sstable")
        with open(man_page, encoding="utf-8") as f:
            page = f.read()
        self.assertIn("\n.TH SSTABLE 1 ", page)
        self.assertIn("\n.SS \"count TABLE...\"\n", page)
        env = environment()
        if shutil.which("man"):
            text = run(["man", "-l", man_page], env=dict(env, MANWIDTH="100", MAN_KEEP_FORMATTING=""))
            self.assertIn("make table files, look into them and check them", text)
        # What bash-completion's loader does for a command named sstable.
        script = ("source %s; COMP_WORDS=(sstable build --co); COMP_CWORD=2; _sstable; "
                  "echo ${COMPREPLY[@]}; complete -p sstable" % completion)
        lines = run(["bash", "-c", script], env=env).splitlines()
        self.assertEqual(["--codec=", "complete -o bashdefault -o default -F _sstable sstable"],
                         lines)

    def test_python_package_installs_with_pip(self):
        # pip builds in the directory it is given: work on a copy.
        source = os.path.join(SCRATCH, "python-source")
        shutil.copytree(os.path.join(ROOT, "python"), source,
                        ignore=shutil.ignore_patterns("tests", "__pycache__", "*.egg-info",
                                                      "build"))
        site = os.path.join(SCRATCH, "site")
        run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index",
             "--quiet", "--target", site, source], env=environment())
        env = environment(run_programs=True)
        env["PYTHONPATH"] = site
        code = textwrap.dedent("""
            import sstable
            print(sstable.__file__.startswith(%r), sstable.library_path)
            sstable.build("t.sst", [(b"\\x00", b"\\xff")])
            with sstable.open("t.sst") as table:
                print(list(table))
            """ % site)
        self.assertEqual("True libsstable.so.1\n[(b'\\x00', b'\\xff')]\n",
                         run([sys.executable, "-c", code], cwd=SCRATCH, env=env))

    def test_installed_python_package_finds_the_installed_library(self):
        # The package's source as cmake --install left it, with the library
        # directory recorded; pip builds in the directory it is given.
        installed = os.path.join(PREFIX, "share", "sstable", "python")
        source = os.path.join(SCRATCH, "installed-python-source")
        shutil.copytree(installed, source)
        site = os.path.join(SCRATCH, "installed-site")
        run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index",
             "--quiet", "--target", site, source], env=environment())
        self.assertTrue(os.path.isfile(os.path.join(site, "sstable", "py.typed")))
        # Neither SSTABLE_LIBRARY nor the loader's search path names it.
        env = environment(run_programs=True)
        del env["LD_LIBRARY_PATH"]
        env["PYTHONPATH"] = site
        code = textwrap.dedent("""
            import os, sstable
            print(sstable.__file__.startswith(%r))
            print(os.path.realpath(sstable.library_path))
            sstable.build("found.sst", {b"k": b"v"})
            with sstable.open("found.sst") as table:
                print(dict(table))
            """ % site)
        self.assertEqual("True\n%s\n{b'k': b'v'}\n" %
                         os.path.realpath(os.path.join(LIBDIR, "libsstable.so.1")),
                         run([sys.executable, "-c", code], cwd=SCRATCH, env=env))


def readme_blocks(text):
    """The fenced blocks of |text| as (language, body, skipped, line), where
    skipped means that the line before the block is the marker
    <!-- readme-test: skip -->."""
    blocks = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        opening = re.match(r"^```(\w*)\s*$", lines[i])
        if not opening:
            i += 1
            continue
        start = i
        i += 1
        body = []
        while lines[i] != "```":
            body.append(lines[i])
            i += 1
        i += 1
        skipped = start > 0 and lines[start - 1].strip() == "<!-- readme-test: skip -->"
        blocks.append((opening.group(1), "\n".join(body) + "\n", skipped, start + 1))
    return blocks


FILE_LINE = re.compile(r"^(?://|#|/\*) file: (\S+)")


class ReadmeExamplesTest(unittest.TestCase):
    """Runs the README's examples in document order in one directory: a
    block whose first line names a file ("// file: example.c") is written to
    it; shell and Python blocks are run; a text block right after one of those
    is its expected standard output. Blocks after the skip marker are left
    alone (they build or install this repository, which the test harness has
    done)."""

    def test_readme_examples(self):
        self.assertEqual({"sh": 4, "python": 2, "files": 4},
                         self.run_examples("README.md", "readme"))

    def test_python_readme_examples(self):
        self.assertEqual({"sh": 0, "python": 1, "files": 0},
                         self.run_examples(os.path.join("python", "README.md"), "python-readme"))

    def run_examples(self, readme, name):
        """Runs the examples of |readme| in a directory of its own; returns
        how many blocks of each kind ran."""
        with open(os.path.join(ROOT, readme), encoding="utf-8") as f:
            blocks = readme_blocks(f.read())
        directory = os.path.join(SCRATCH, name)
        os.makedirs(directory)
        site = os.path.join(SCRATCH, name + "-site")
        shutil.copytree(os.path.join(ROOT, "python", "sstable"), os.path.join(site, "sstable"))
        env = environment(run_programs=True)
        env["PYTHONPATH"] = site
        ran = {"sh": 0, "python": 0, "files": 0}
        last_output = None
        for language, body, skipped, line in blocks:
            where = "%s line %d" % (readme, line)
            if skipped:
                last_output = None
                continue
            named = FILE_LINE.match(body)
            if named:
                write(directory, named.group(1), body)
                ran["files"] += 1
                last_output = None
            elif language == "sh":
                last_output = run(body, cwd=directory, env=env, shell=True)
                ran["sh"] += 1
            elif language == "python":
                last_output = run([sys.executable, "-c", body], cwd=directory, env=env)
                ran["python"] += 1
            elif language == "text":
                self.assertIsNotNone(last_output, where + ": output of nothing")
                self.assertEqual(body, last_output, where)
                last_output = None
            else:
                self.fail("%s: a %s block that names no file" % (where, language or "plain"))
        return ran


if __name__ == "__main__":
    unittest.main()
