"""Build of the Python package (the metadata is in pyproject.toml).

The package's build step compiles libTolvanex with CMake, from this tree's
own CMakeLists.txt and flags (Release; tests, examples and benchmarks off),
and puts in the package folder:

    tolvanex/libTolvanex.so   the library the package loads first
    tolvanex/libTolvanexModels.so   its companion (sparse solvers, models)
    tolvanex/_version.py      the CMake project's VERSION
    tolvanex/data/            the shipped alignments and structures, the alphabet table
    tolvanex/view/            the page's template, style and script, and the molecule
                              viewer it inlines (3Dmol-min.js from web/node_modules, after
                              npm ci there when npm is on the PATH) with its licences

The two libraries stay in the package root, not beside the binding module
that loads them: tolvanex/_bindings/library.py looks one folder up.

The CMake build lives under setuptools' build/ folder, so a build leaves
nothing else in the source tree. The wheel is platform-specific (the library
is compiled code) but independent of the Python ABI (it is loaded through
ctypes): py3-none-<platform>.
"""

from __future__ import annotations

import os
import pathlib
import re
import shutil
import subprocess

from setuptools import Distribution, find_packages, setup
from setuptools.command.build_py import build_py
from setuptools.command.egg_info import egg_info

ROOT = pathlib.Path(__file__).resolve().parent
PACKAGE = "tolvanex"
# The files of data/ that go into the package, for the demo and the examples.
DATA_PATTERNS = ("*.pdb", "*.fasta", "*.sto", "alphabets.tsv", "README.md")
# The page's own files beside tolvanex/view/page.py.
VIEW_FILES = ("page.html", "page.css", "viewer.js")
WEB = ROOT / "web"
# The npm packages whose code 3Dmol.js's minified build carries, 3dmol first
# (tolvanex/view/assets.py reads their licences under these names).
BUNDLED = ("3dmol", "iobuffer", "netcdfjs", "pako", "upng-js")


def cmake_version() -> str:
    """The VERSION of the project() call in CMakeLists.txt: the one place the
    version is written."""
    text = (ROOT / "CMakeLists.txt").read_text()
    found = re.search(r"project\(\s*Tolvanex\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)", text)
    if not found:
        raise RuntimeError("CMakeLists.txt: no project(Tolvanex VERSION x.y.z)")
    return found.group(1)


def run(command: list[str]) -> None:
    print(" ".join(command), flush=True)
    subprocess.run(command, check=True)


class BuildPy(build_py):
    """The Python modules, then the library, the version file and the data."""

    def run(self) -> None:
        super().run()
        package = pathlib.Path(self.build_lib) / PACKAGE
        package.mkdir(parents=True, exist_ok=True)
        self._extra = []
        for library in self.build_libraries():
            target = package / (library.name.split(".so")[0] + ".so")
            shutil.copyfile(library, target)  # the real file, not the soname links
            self._extra.append(target)
        version = package / "_version.py"
        version.write_text('"""Written by setup.py from CMakeLists.txt."""\n\n'
                           f'__version__ = "{cmake_version()}"\n')
        self._extra.append(version)
        data = package / "data"
        data.mkdir(exist_ok=True)
        for pattern in DATA_PATTERNS:
            for source in sorted((ROOT / "data").glob(pattern)):
                shutil.copyfile(source, data / source.name)
                self._extra.append(data / source.name)
        self.copy_viewer(package / "view")

    def copy_viewer(self, view: pathlib.Path) -> None:
        """The page's files, and 3Dmol.js with the licences of it and of
        what its build bundles; without npm the package builds without the
        viewer, and `tolvanex enm --html` says how to get it."""
        view.mkdir(parents=True, exist_ok=True)
        for name in VIEW_FILES:
            shutil.copyfile(ROOT / "python" / PACKAGE / "view" / name, view / name)
            self._extra.append(view / name)
        modules = WEB / "node_modules"
        script = modules / "3dmol" / "build" / "3Dmol-min.js"
        if not script.is_file() and shutil.which("npm"):
            run(["npm", "ci", "--prefix", str(WEB), "--no-audit", "--no-fund"])
        if not script.is_file():
            print(f"warning: {script} is missing (no npm?): the package has no page viewer",
                  flush=True)
            return
        shutil.copyfile(script, view / script.name)
        self._extra.append(view / script.name)
        licences = view / "licences"
        licences.mkdir(exist_ok=True)
        for package in BUNDLED:
            source = modules / package / "LICENSE"
            if source.is_file():
                shutil.copyfile(source, licences / f"{package}.txt")
                self._extra.append(licences / f"{package}.txt")
        import json
        version = json.loads((modules / "3dmol" / "package.json").read_text())["version"]
        (licences / "version.txt").write_text(f"{version}\n")
        self._extra.append(licences / "version.txt")

    def build_libraries(self) -> list[pathlib.Path]:
        """Configures (once) and builds the two library targets; their real
        files."""
        build_temp = pathlib.Path(self.get_finalized_command("build").build_temp)
        binary = (build_temp / "cmake").resolve()
        configure = ["cmake", "-S", str(ROOT), "-B", str(binary),
                     "-DCMAKE_BUILD_TYPE=Release", "-DTOLVANEX_BUILD_TESTS=OFF",
                     "-DTOLVANEX_BUILD_EXAMPLES=OFF", "-DTOLVANEX_BUILD_BENCH=OFF",
                     "-DTOLVANEX_INSTALL=OFF"]
        if not (binary / "CMakeCache.txt").exists() and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        run(configure)
        build = ["cmake", "--build", str(binary), "--target", "Tolvanex", "TolvanexModels"]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            build += ["--parallel", str(os.cpu_count() or 1)]
        run(build)
        libraries = [(binary / "src" / name).resolve()
                     for name in ("libTolvanex.so", "libTolvanexModels.so")]
        for library in libraries:
            if not library.is_file():
                raise RuntimeError(f"the CMake build gave no {library}")
        return libraries

    def get_outputs(self, include_bytecode: bool = True) -> list[str]:
        return super().get_outputs(include_bytecode) + [str(p) for p in getattr(self, "_extra", [])]


class EggInfo(egg_info):
    """The egg-info folder under build/, not beside the sources in python/."""

    def initialize_options(self) -> None:
        super().initialize_options()
        self.egg_base = "build"

    def finalize_options(self) -> None:
        os.makedirs(self.egg_base, exist_ok=True)
        super().finalize_options()


class BinaryDistribution(Distribution):
    """Compiled code inside: installed into platlib, a platform wheel."""

    def has_ext_modules(self) -> bool:
        return True


commands = {"build_py": BuildPy, "egg_info": EggInfo}

try:
    from wheel.bdist_wheel import bdist_wheel

    class BdistWheel(bdist_wheel):
        """A platform wheel (the library is compiled) for any Python 3: the
        library is loaded through ctypes, whatever the interpreter's ABI."""

        def get_tag(self) -> tuple[str, str, str]:
            _, _, platform = super().get_tag()
            return "py3", "none", platform

    commands["bdist_wheel"] = BdistWheel
except ImportError:  # no wheel package: pip builds through setuptools alone
    pass

setup(version=cmake_version(), package_dir={"": "python"},
      packages=find_packages("python", include=[PACKAGE, PACKAGE + ".*"]), zip_safe=False,
      cmdclass=commands, distclass=BinaryDistribution)
